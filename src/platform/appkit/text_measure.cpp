#include "platform/appkit/text_measure.h"

#include <algorithm>

#include "platform/appkit/font.h"

namespace platform::appkit {

namespace {

std::shared_ptr<const TextMeasurer>& installed() {
    static std::shared_ptr<const TextMeasurer> measurer = std::make_shared<FixedTextMeasurer>();
    return measurer;
}

// Code points of a UTF-8 text: every byte that does not continue a sequence starts one.
std::size_t code_points(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

CGSize FixedTextMeasurer::measure(std::string_view text, const NSFont& font) const {
    double advance = font.pointSize() * kFixedAdvancePerPoint;
    std::size_t widest = 0, lines = 0;
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        widest = std::max(widest, code_points(line));
        ++lines;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return CGSize{static_cast<double>(widest) * advance, static_cast<double>(lines) * metrics(font).line_height};
}

FontMetrics FixedTextMeasurer::metrics(const NSFont& font) const {
    double size = font.pointSize();
    double line = size * kFixedLineHeightPerPoint;
    return FontMetrics{size, line - size, line};
}

const TextMeasurer& text_measurer() { return *installed(); }

std::shared_ptr<const TextMeasurer> set_text_measurer(std::shared_ptr<const TextMeasurer> measurer) {
    auto previous = installed();
    installed() = measurer ? std::move(measurer) : std::make_shared<FixedTextMeasurer>();
    return previous;
}

}  // namespace platform::appkit
