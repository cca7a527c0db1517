/*
 * Answers the field editor's question about each edit in a fixed order: deletion, length cap,
 * allow-list. Both limits are asked through virtual methods, so a subclass changes the filter by
 * overriding them and leaves the decision itself alone.
 */
#include "tessaly/components/text_fields/permissive_text_field.h"

#include <algorithm>
#include <stdexcept>

#include "platform/appkit/text_view.h"
#include "platform/runtime/binding.h"

namespace tessaly {

const platform::runtime::Class& PermissiveTextField::runtime_class() {
    static const platform::runtime::Class& cls =
        platform::runtime::ClassBuilder<PermissiveTextField>("PermissiveTextField", NSTextField::runtime_class())
            .method("allowed_characters", &PermissiveTextField::allowed_characters)
            .build();
    return cls;
}

std::vector<std::string> PermissiveTextField::allowed_characters() const {
    throw std::runtime_error("Override the allowed_characters method in a subclass.");
}

bool PermissiveTextField::textView_shouldChangeTextInRange_replacementString(
    const std::shared_ptr<platform::appkit::NSTextView>& text_view, platform::appkit::NSRange, const std::string& replacement) {
    // Comes before the cap, or a full field could not be emptied.
    if (replacement.empty()) return true;
    if (auto cap = max_characters()) {
        // The whole text counts, not what would be left after the replaced range: a full
        // field takes nothing new until something is deleted.
        std::size_t length = text_view ? text_view->textStorage()->length() : stringValue().size();
        if (length >= *cap) return false;
    }
    const auto allowed = allowed_characters();
    // The replacement is compared as a whole: with the ten digits allowed, "5" passes but a pasted
    // "55" is refused.
    return std::find(allowed.begin(), allowed.end(), replacement) != allowed.end();
}

}  // namespace tessaly
