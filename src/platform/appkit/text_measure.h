// How big a text is when set in a font. Intrinsic sizes, sizeToFit and baselines all ask
// here, so frames follow the text. Headless, the fixed metrics answer (exact numbers for
// tests: every character advances half the point size, a line is 1.25 times the point size
// high); the presenter installs a measurer with the real fonts' metrics before it shows a
// window, so that labels fit their text on screen.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/constants.h"
#include "platform/appkit/geometry.h"

namespace platform::appkit {

class NSFont;

struct FontMetrics {
    CGFloat ascender = 0;    // above the baseline
    CGFloat descender = 0;   // below the baseline, as a positive distance
    CGFloat line_height = 0; // from one baseline to the next
};

class TextMeasurer {
public:
    virtual ~TextMeasurer() = default;
    // The size of the text set in the font with a line break at every "\n": the widest line's
    // width and the height of all lines. An empty text is one empty line.
    virtual CGSize measure(std::string_view text, const NSFont& font) const = 0;
    virtual FontMetrics metrics(const NSFont& font) const = 0;
    // The height of the text set in the font and broken into lines no wider than `width`, as
    // wrapped_lines breaks it; a measurer for a real display answers as its display breaks it.
    virtual CGFloat wrapped_height(std::string_view text, const NSFont& font, CGFloat width) const;
};

// Fixed metrics, proportional to the point size (constants.h): kFixedAdvancePerPoint per
// character (a code point), kFixedLineHeightPerPoint per line, the point size as ascender.
class FixedTextMeasurer final : public TextMeasurer {
public:
    CGSize measure(std::string_view text, const NSFont& font) const override;
    FontMetrics metrics(const NSFont& font) const override;
};

// The text broken into lines no wider than `width` when set in the font: at every "\n", and
// between words (after a run of spaces) where a line would grow too wide. A word wider than
// the whole width is broken between characters. An empty text is one empty line.
std::vector<std::string> wrapped_lines(std::string_view text, const NSFont& font, CGFloat width);

// The measurer in use (the fixed one unless another was installed).
const TextMeasurer& text_measurer();
// Installs a measurer and returns the one it replaces; nullptr goes back to the fixed one.
std::shared_ptr<const TextMeasurer> set_text_measurer(std::shared_ptr<const TextMeasurer> measurer);

}  // namespace platform::appkit
