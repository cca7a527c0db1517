// Fonts: a name, a size and the role the platform gives it (the system font, the user's
// font, ...), so that a presenter can pick the matching real font. Their metrics come from the
// text measurer (text_measure.h).
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/constants.h"
#include "platform/runtime/object.h"

namespace platform::appkit {

class NSFont : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    enum class Role { System, BoldSystem, User, UserFixedPitch, Label, Message, ControlContent, Named };

    // The system font at the system size.
    NSFont();
    NSFont(std::string name, CGFloat size, Role role);

    // A size of zero or less stands for the role's standard size; a size that is not a finite
    // number is refused (std::invalid_argument).
    static std::shared_ptr<NSFont> systemFontOfSize(CGFloat size);
    static std::shared_ptr<NSFont> boldSystemFontOfSize(CGFloat size);
    static std::shared_ptr<NSFont> userFontOfSize(CGFloat size);
    static std::shared_ptr<NSFont> userFixedPitchFontOfSize(CGFloat size);
    static std::shared_ptr<NSFont> labelFontOfSize(CGFloat size);
    static std::shared_ptr<NSFont> messageFontOfSize(CGFloat size);
    static std::shared_ptr<NSFont> controlContentFontOfSize(CGFloat size);
    static std::shared_ptr<NSFont> fontWithName_size(std::string name, CGFloat size);
    static CGFloat systemFontSize() { return kSystemFontSize; }
    static CGFloat smallSystemFontSize() { return kSmallSystemFontSize; }
    static CGFloat labelFontSize() { return kLabelFontSize; }

    const std::string& fontName() const { return name_; }
    CGFloat pointSize() const { return size_; }
    Role role() const { return role_; }
    // Through the text measurer: the height above the baseline, the depth below it (negative,
    // as the platform gives it) and the height of one line.
    CGFloat ascender() const;
    CGFloat descender() const;
    CGFloat lineHeight() const;

    bool isEqual(const std::shared_ptr<NSFont>& other) const;
    std::string describe() const override;

private:
    std::string name_;
    CGFloat size_;
    Role role_;
};

}  // namespace platform::appkit
