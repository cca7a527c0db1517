// The real fonts behind the model's fonts, and their metrics behind its text measurer.
#include "platform/appkit_qt/text_metrics.h"

#include <gtest/gtest.h>

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>

#include "platform/appkit/font.h"
#include "platform/appkit_qt/convert.h"
#include "qt_environment.h"

namespace {

using namespace platform::appkit;
using platform::appkit_qt::qt_font;
using platform::appkit_qt::QtTextMeasurer;

// QFontInfo reports the font Qt actually chose, not the one requested, so a silent substitution
// shows up as a mismatch. The expected families are asked of Qt, which keeps the test free of the
// host's font names.
TEST(TextMetrics, ModelFontsMapToRealFontsAtTheirSizeInPixels) {
    QString general = QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family();
    QString fixed = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
    ASSERT_NE(general, fixed) << "the test needs a fixed-pitch font apart from the general one";
    struct Case {
        std::shared_ptr<NSFont> font;
        QString family;
        bool bold;
        bool italic;
        int pixels;
    };
    // A size of 0 asks for the default: 13 for the system font, 10 for a label. The last row
    // expects the fixed family, with bold and italic both taken from the font's name.
    const std::vector<Case> cases = {
        {NSFont::systemFontOfSize(0), general, false, false, 13},
        {NSFont::boldSystemFontOfSize(15), general, true, false, 15},
        {NSFont::labelFontOfSize(0), general, false, false, 10},
        {NSFont::userFixedPitchFontOfSize(11), fixed, false, false, 11},
        {NSFont::fontWithName_size("Menlo-BoldItalic", 12), fixed, true, true, 12},
    };
    for (const auto& c : cases) {
        QFont font = qt_font(*c.font);
        QFontInfo shown(font);
        EXPECT_EQ(shown.family(), c.family) << c.font->describe();
        EXPECT_EQ(shown.bold(), c.bold) << c.font->describe();
        EXPECT_EQ(shown.italic(), c.italic) << c.font->describe();
        // Sizes are pixels, not points: at the 96 dpi set for the tests, 13 points would come out
        // near 17 pixels and fail here.
        EXPECT_EQ(shown.pixelSize(), c.pixels) << c.font->describe();
    }
}

TEST(TextMetrics, TheMeasurerAnswersWithTheRealFontsMetrics) {
    QtTextMeasurer measurer;
    auto font = NSFont::systemFontOfSize(13);
    QFontMetricsF real(qt_font(*font));
    CGSize one = measurer.measure("Coverage: 2 years", *font);
    // Widths are rounded up to whole units, so an advance of 101.2 is answered as 102; heights
    // keep their fraction.
    EXPECT_EQ(one.width, std::ceil(real.horizontalAdvance("Coverage: 2 years")));
    EXPECT_EQ(one.height, real.lineSpacing());
    // Lines break at every newline: the widest line, every line's height.
    CGSize two = measurer.measure("short\na much longer line", *font);
    EXPECT_EQ(two.width, std::ceil(real.horizontalAdvance("a much longer line")));
    EXPECT_EQ(two.height, 2 * real.lineSpacing());
    EXPECT_EQ(measurer.measure("", *font).height, real.lineSpacing()) << "an empty text is one empty line";
    EXPECT_GT(measurer.measure("Ünïcödé", *font).width, 0);
    FontMetrics metrics = measurer.metrics(*font);
    EXPECT_EQ(metrics.ascender, real.ascent());
    // Qt gives the descent as a positive distance below the baseline, and the measurer passes it
    // on with that sign.
    EXPECT_EQ(metrics.descender, real.descent());
    EXPECT_EQ(metrics.line_height, real.lineSpacing());
}

}  // namespace
