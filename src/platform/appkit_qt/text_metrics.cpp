/*
 * Answers the model's text size queries from Qt font metrics, building a metrics object from the
 * converted font on each call and keeping no state between calls.
 */
#include "platform/appkit_qt/text_metrics.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <algorithm>
#include <cmath>

#include "platform/appkit_qt/convert.h"

namespace platform::appkit_qt {

appkit::CGSize QtTextMeasurer::measure(std::string_view text, const appkit::NSFont& font) const {
    QFontMetricsF metrics(qt_font(font));
    double widest = 0;
    int lines = 0;
    // Empty text still counts as one line, and a trailing newline adds an empty one: "a\n" is two
    // lines high.
    for (std::size_t start = 0;;) {
        std::size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        widest = std::max(widest, metrics.horizontalAdvance(qstring(line)));
        ++lines;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Only the width is rounded up, so 41.2 becomes 42.
    return appkit::CGSize{std::ceil(widest), lines * metrics.lineSpacing()};
}

appkit::CGFloat QtTextMeasurer::wrapped_height(std::string_view text, const appkit::NSFont& font, appkit::CGFloat width) const {
    QFontMetrics metrics(qt_font(font));
    // Flooring makes 80.7 wrap at 80, not past the given width; zero or negative widths become 1.
    QRect room(0, 0, std::max(1, static_cast<int>(std::floor(width))), 1 << 20);
    return metrics.boundingRect(room, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, qstring(text)).height();
}

appkit::FontMetrics QtTextMeasurer::metrics(const appkit::NSFont& font) const {
    QFontMetricsF metrics(qt_font(font));
    return appkit::FontMetrics{metrics.ascent(), metrics.descent(), metrics.lineSpacing()};
}

}  // namespace platform::appkit_qt
