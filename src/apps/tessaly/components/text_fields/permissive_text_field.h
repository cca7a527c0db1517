// A text field that lets a person type only what its class allows: each single insertion must
// be one element of the allow-list, and a class with a length cap refuses every insertion once
// the field holds that many characters. Deletions always pass. The decision is made per edit
// as the field editor asks; the finished value is checked elsewhere, when it is saved.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/control.h"

namespace tessaly {

class PermissiveTextField : public platform::appkit::NSTextField {
    TESSALY_RUNTIME_CLASS
public:
    using NSTextField::NSTextField;

    // The insertions accepted, each a whole replacement text; a subclass must say them.
    virtual std::vector<std::string> allowed_characters() const;
    // The most characters the field takes while editing; none unless a subclass sets one.
    virtual std::optional<std::size_t> max_characters() const { return std::nullopt; }

    bool textView_shouldChangeTextInRange_replacementString(const std::shared_ptr<platform::appkit::NSTextView>& text_view,
                                                            platform::appkit::NSRange range,
                                                            const std::string& replacement) override;
};

}  // namespace tessaly
