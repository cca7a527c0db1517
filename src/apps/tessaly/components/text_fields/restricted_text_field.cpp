/*
 * Looks up each replacement text in the deny-list that a subclass supplies, and lets the edit
 * happen when it is not there. The base class has no list and throws when asked for one.
 */
#include "tessaly/components/text_fields/restricted_text_field.h"

#include <algorithm>
#include <stdexcept>

#include "platform/runtime/binding.h"

namespace tessaly {

const platform::runtime::Class& RestrictedTextField::runtime_class() {
    static const platform::runtime::Class& cls =
        platform::runtime::ClassBuilder<RestrictedTextField>("RestrictedTextField", NSTextField::runtime_class())
            .method("disallowed_characters", &RestrictedTextField::disallowed_characters)
            .build();
    return cls;
}

std::vector<std::string> RestrictedTextField::disallowed_characters() const {
    throw std::runtime_error("Override the disallowed_characters method in a subclass.");
}

bool RestrictedTextField::textView_shouldChangeTextInRange_replacementString(
    const std::shared_ptr<platform::appkit::NSTextView>&, platform::appkit::NSRange, const std::string& replacement) {
    if (replacement.empty()) return true;
    const auto denied = disallowed_characters();
    // Only a whole match is refused: with "." denied, a typed "." is stopped, but a pasted "a.b"
    // equals no element and passes.
    return std::find(denied.begin(), denied.end(), replacement) == denied.end();
}

}  // namespace tessaly
