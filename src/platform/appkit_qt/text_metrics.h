// The real fonts' metrics behind the window model's text measurer, so that a label sized to
// fit its text fits it on screen.
#pragma once

#include "platform/appkit/text_measure.h"

namespace platform::appkit_qt {

// Needs the QGuiApplication. Sizes are in points of the model, which are pixels of Qt.
class QtTextMeasurer final : public appkit::TextMeasurer {
public:
    appkit::CGSize measure(std::string_view text, const appkit::NSFont& font) const override;
    appkit::FontMetrics metrics(const appkit::NSFont& font) const override;
    // As a word-wrapping label breaks and sets the text.
    appkit::CGFloat wrapped_height(std::string_view text, const appkit::NSFont& font, appkit::CGFloat width) const override;
};

}  // namespace platform::appkit_qt
