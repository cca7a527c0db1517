// A text field that refuses the insertions its class denies: a single insertion that equals
// one element of the deny-list does not happen. Anything else, deletions included, passes.
#pragma once

#include <string>
#include <vector>

#include "platform/appkit/control.h"

namespace tessaly {

class RestrictedTextField : public platform::appkit::NSTextField {
    TESSALY_RUNTIME_CLASS
public:
    using NSTextField::NSTextField;

    // The insertions refused, each a whole replacement text; a subclass must say them.
    virtual std::vector<std::string> disallowed_characters() const;

    bool textView_shouldChangeTextInRange_replacementString(const std::shared_ptr<platform::appkit::NSTextView>& text_view,
                                                            platform::appkit::NSRange range,
                                                            const std::string& replacement) override;
};

}  // namespace tessaly
