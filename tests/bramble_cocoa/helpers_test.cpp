/*
 * Checks the small free helpers: colours from byte-scale channels, localized strings with
 * fallbacks, inspection output to the system log, and UUID creation. Colour results are compared
 * component by component, logged output through a capture, and UUIDs by pattern, since their value
 * differs at each call.
 */
#include "bramble_cocoa/helpers.h"

#include <gtest/gtest.h>

#include <regex>

#include "fixtures.h"

namespace Bramble {
namespace {

using platform::Value;
using platform::appkit::RGBA;

TEST(Helpers, ChannelsAreAlwaysOnTheByteScaleAndAlphaOnlyAboveOne) {
    struct Case {
        double r, g, b, a;
        RGBA expected;
    };
    const Case cases[] = {
        {255, 255, 255, 1, {1, 1, 1, 1}},
        {255, 0, 0, 0.5, {1, 0, 0, 0.5}},
        {255, 0, 0, 128, {1, 0, 0, 128 / 255.0}},
        {255, 0, 0, 1.0, {1, 0, 0, 1}},  // exactly 1 is opaque, never 1/255
        {255, 0, 0, 255, {1, 0, 0, 1}},
        {1, 128, 0, 0, {1 / 255.0, 128 / 255.0, 0, 0}},  // a channel of 1 is 1/255, not full
        {300, 0, 255, 1, {300 / 255.0, 0, 1, 1}},          // nothing is clamped: above 1.0
    };
    for (const Case& c : cases) {
        auto color = rgba_color(c.r, c.g, c.b, c.a);
        EXPECT_EQ(color->components(), c.expected) << c.r << " " << c.g << " " << c.b << " " << c.a;
        EXPECT_EQ(color->colorSpaceName(), "NSDeviceRGBColorSpace");
    }
    // Without an alpha argument the colour is opaque; 51 / 255 gives the 0.2.
    EXPECT_EQ(rgb_color(0, 51, 255)->components(), (RGBA{0, 0.2, 1, 1}));
}

TEST(Helpers, LocalizedStringFallsBackToTheValueThenTheKey) {
    EXPECT_EQ(localized_string("Update Now"), "Update Now");
    EXPECT_EQ(localized_string("update.now", std::string("Update Now")), "Update Now");
    // An empty value counts as no value, so the key itself is returned.
    EXPECT_EQ(localized_string("update.now", std::string()), "update.now");
}

TEST(Helpers, PrintWritesTheInspectionFormAsItIs) {
    cocoa_test::SystemLogCapture log;
    // The "%d" inside the text must reach the log unchanged, which shows that the line is not
    // treated as a format string.
    p(Value::dictionary({{"rate", "100%d"}, {"n", 1}}));
    EXPECT_EQ(log.lines(), std::vector<std::string>{R"({"rate" => "100%d", "n" => 1})"});
}

TEST(Helpers, UUIDsAreFreshAndInTheirTextForm) {
    std::string a = create_uuid(), b = create_uuid();
    EXPECT_NE(a, b);
    // The fixed 4 is the version digit of a random UUID, and 8, 9, A or B marks its variant;
    // lower-case digits would not match.
    static const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_TRUE(std::regex_match(b, form)) << b;
}

}  // namespace
}  // namespace Bramble
