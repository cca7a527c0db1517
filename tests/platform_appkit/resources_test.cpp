// Colours, fonts, layers, the bundle and the system log.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "model_fixture.h"
#include "platform/appkit/color.h"
#include "platform/appkit/font.h"
#include "platform/appkit/layer.h"
#include "platform/foundation/plist.h"
#include "platform/appkit/cell.h"
#include "platform/runtime/binding.h"
#include "support/comma_locale.h"

namespace platform::appkit {

using namespace platform::services;
namespace {

using ResourceModel = ModelTest;

// Builds each method name from a layout word and sends it to the class found by name. For example,
// light_gray becomes lightGray and then lightGrayColor.
TEST(Color, NamedColoursAnswerTheirComputedClassMethodNames) {
    Value cls = runtime::Class::named("NSColor")->value();
    struct Row {
        std::string word;  // as a layout writes it
        RGBA rgba;
    };
    const Row rows[] = {
        {"red", {1, 0, 0, 1}},
        {"light_gray", {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}},
        {"clear", {0, 0, 0, 0}},
        {"control_text", {0, 0, 0, 1}},
    };
    for (const Row& row : rows) {
        // The name is computed at run time: lower camel case of the word, then "Color".
        std::string name;
        // Carries an underscore over to the next character: the underscore itself is dropped and
        // the letter after it is raised.
        bool upper = false;
        for (char c : row.word) {
            if (c == '_') {
                upper = true;
                continue;
            }
            // The cast to unsigned char is needed because toupper is undefined for negative char
            // values.
            name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
            upper = false;
        }
        name += "Color";
        ASSERT_TRUE(runtime::responds_to(cls, name)) << name;
        auto color = runtime::as<NSColor>(runtime::send(cls, name));
        ASSERT_TRUE(color) << name;
        EXPECT_EQ(color->components(), row.rgba) << name;
        EXPECT_EQ(color->colorName(), name);
    }
    // A name without a colour must fail both ways: the query denies it and the send throws.
    EXPECT_FALSE(runtime::responds_to(cls, "chartreuseColor"));
    EXPECT_THROW(runtime::send(cls, "chartreuseColor"), runtime::NoMethodError);
}

// Device colours keep channels outside 0 to 1, so 1.5 and -0.5 come back unchanged, while
// calibrated ones are clamped to 1 and 0. An alpha of 2 becomes 1 in both.
TEST(Color, DeviceColoursKeepTheirChannelsClampTheAlphaAndRefuseNonFiniteComponents) {
    Value cls = NSColor::runtime_class().value();
    auto c = runtime::as<NSColor>(runtime::send(cls, "colorWithDeviceRed:green:blue:alpha:", {128.0 / 255, 1, 0, 1}));
    EXPECT_EQ(c->components(), (RGBA{128.0 / 255, 1, 0, 1}));
    EXPECT_EQ(c->colorSpaceName(), "NSDeviceRGBColorSpace");
    EXPECT_EQ(NSColor::colorWithDeviceRed(1.5, -0.5, 0, 2)->components(), (RGBA{1.5, -0.5, 0, 1}));
    EXPECT_EQ(NSColor::colorWithCalibratedRed(1.5, -0.5, 0, 2)->components(), (RGBA{1, 0, 0, 1}));
    // Tried once as a channel and once as the alpha, since clamping the alpha must not let a
    // non-finite value slip through.
    for (double bad : {double(NAN), double(INFINITY)}) {
        EXPECT_THROW(NSColor::colorWithDeviceRed(bad, 0, 0, 1), std::invalid_argument);
        EXPECT_THROW(NSColor::colorWithDeviceRed(0, 0, 0, bad), std::invalid_argument);
    }

    // One colour reference per colour, equal to another made from the same components.
    auto cg = c->CGColor();
    // Asking again yields the same reference, while a separate colour with the same components
    // yields an equal one.
    EXPECT_EQ(c->CGColor(), cg);
    EXPECT_TRUE(cg->isEqual(NSColor::colorWithDeviceRed(128.0 / 255, 1, 0, 1)->CGColor()));
    EXPECT_EQ(c->colorWithAlphaComponent(0.5)->alphaComponent(), 0.5);
}

// Zero and negative sizes are requests for the default, and each role has its own. Infinity is not
// such a request and throws.
TEST(Font, SizesOfZeroOrLessStandForTheRolesStandardSize) {
    Value cls = NSFont::runtime_class().value();
    EXPECT_EQ(runtime::as<NSFont>(runtime::send(cls, "userFontOfSize:", {13}))->pointSize(), 13);
    EXPECT_EQ(NSFont::userFontOfSize(0)->pointSize(), kUserFontSize);
    EXPECT_EQ(NSFont::systemFontOfSize(-1)->pointSize(), kSystemFontSize);
    EXPECT_EQ(NSFont::userFontOfSize(13)->role(), NSFont::Role::User);
    EXPECT_THROW(NSFont::userFontOfSize(INFINITY), std::invalid_argument);
    EXPECT_TRUE(NSFont::userFontOfSize(13)->isEqual(NSFont::userFontOfSize(13)));
    // Equality takes in the role as well as the size, so two fonts of 13 points in different roles
    // differ.
    EXPECT_FALSE(NSFont::userFontOfSize(13)->isEqual(NSFont::systemFontOfSize(13)));
}

// The desktop runs in its user's locale; descriptions, which logs show, and numbers read from
// a cell's text keep a decimal point in German too.
TEST(Color, DescriptionsAndCellNumbersKeepADecimalPointInEveryLocale) {
    testsupport::CommaLocale comma;
    // Without a locale that writes a decimal comma the checks would prove nothing, so the test is
    // skipped and gives the reason.
    if (!comma.failure().empty()) GTEST_SKIP() << comma.failure();
    EXPECT_EQ(NSColor::colorWithDeviceRed(0.5, 0.25, 1.0 / 3, 1)->describe(),
              "<NSColor: NSDeviceRGBColorSpace 0.5 0.25 0.333333 1>");
    EXPECT_EQ(NSFont::userFontOfSize(12.5)->describe(), "<NSFont: " + NSFont::userFontOfSize(12.5)->fontName() + " 12.5pt>");
    // Both directions count: text with a point must be read in full, not cut off at 1, and a
    // number must be written as 0.25, not with a comma.
    NSCell cell;
    cell.setStringValue("1.5");
    EXPECT_EQ(cell.doubleValue(), 1.5);
    cell.setDoubleValue(0.25);
    EXPECT_EQ(cell.stringValue(), "0.25");
}

// Layers are driven partly by selector and partly by direct call, and both must act on the same
// tree. Point conversion is checked by adding up frame origins along the path between two layers.
TEST(Layer, SublayersAreNoneUntilTheFirstAndConvertThroughOrigins) {
    Value cls = CAGradientLayer::runtime_class().value();
    auto root = runtime::as<CALayer>(runtime::send(CALayer::runtime_class().value(), "layer"));
    auto gradient = runtime::as<CAGradientLayer>(runtime::send(cls, "layer"));
    ASSERT_TRUE(root);
    ASSERT_TRUE(gradient) << "the factory makes an instance of the class it is sent to";
    // Nil and an empty list are different answers here: nil means no sublayer was ever added.
    EXPECT_TRUE(root->send("sublayers").is_nil());

    root->setFrame(NSMakeRect(0, 0, 400, 300));
    root->send("addSublayer:", {Value(gradient)});
    gradient->setFrame(NSMakeRect(10, 20, 30, 40));
    auto inner = CALayer::layer();
    gradient->addSublayer(inner);
    inner->setFrame(NSMakeRect(5, 5, 10, 10));
    auto sibling = CALayer::layer();
    root->addSublayer(sibling);
    sibling->setFrame(NSMakeRect(50, 60, 80, 20));
    EXPECT_EQ(root->send("sublayers").size(), 2u);
    // The inner layer sits at (5, 5) in a gradient at (10, 20), so its origin is (15, 25) in the
    // root.
    EXPECT_EQ(inner->convertPoint_toLayer(NSMakePoint(0, 0), root.get()), NSMakePoint(15, 25));
    // These two layers sit in different branches, so the path goes up to the root and down again:
    // (50, 60) - (15, 25) = (35, 35).
    EXPECT_EQ(sibling->convertPoint_toLayer(NSMakePoint(0, 0), inner.get()), NSMakePoint(35, 35));
    EXPECT_EQ(inner->convertPoint_fromLayer(NSMakePoint(15, 25), root.get()), NSMakePoint(0, 0));
    // The root is already an ancestor of inner, so adding it below would close a cycle.
    EXPECT_THROW(inner->addSublayer(root), std::invalid_argument);

    sibling->removeFromSuperlayer();
    gradient->removeFromSuperlayer();
    EXPECT_EQ(gradient->superlayer(), nullptr);
    ASSERT_FALSE(root->send("sublayers").is_nil()) << "once made, the list stays, empty";
    EXPECT_TRUE(root->send("sublayers").empty());

    // A layer keeps a negative size as given; non-finite numbers are refused.
    root->setFrame(NSMakeRect(0, 0, -50, 10));
    // CGRectGetWidth gives the standardised width, which is 50 for a stored width of -50.
    EXPECT_EQ(CGRectGetWidth(root->frame()), 50);
    EXPECT_THROW(root->setFrame(NSMakeRect(0, 0, NAN, 10)), std::invalid_argument);

    // Gradient colours are colour references; a platform colour must be converted first.
    auto red = NSColor::named("redColor");
    gradient->send("setColors:", {Value::array({Value(red->CGColor()), Value(NSColor::named("blueColor")->CGColor())})});
    EXPECT_EQ(gradient->colors().size(), 2u);
    EXPECT_EQ(gradient->colors()[0], red->CGColor());
    EXPECT_THROW(gradient->send("setColors:", {Value::array({Value(red)})}), platform::TypeError);
    EXPECT_THROW(gradient->send("setColors:", {Value::array({Value()})}), std::invalid_argument);
    // The two refused arrays must leave the earlier colours in place, so the list is checked
    // before it replaces anything.
    EXPECT_EQ(gradient->colors().size(), 2u);
}

// Gives each test a bundle directory on disk. The process id in its name keeps test processes
// running at the same time apart.
class BundleTest : public ResourceModel {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tessaly-bundle-" + std::to_string(getpid()));
    // Creates the folders but no Info.plist, so a test starts with the bare case and writes the
    // file itself.
    void SetUp() override { std::filesystem::create_directories(dir / "Contents" / "Resources"); }
    // The base part still has to run, since it puts back the log sink and the main bundle that the
    // test replaces.
    void TearDown() override {
        std::filesystem::remove_all(dir);
        ResourceModel::TearDown();
    }
};

// Takes one directory through three states: no Info.plist, a good one and a damaged one. A new
// bundle object is made for each state, so every answer comes from the file as it is then.
TEST_F(BundleTest, InfoDictionaryComesFromInfoPlistOrFromDefaults) {
    std::vector<std::string> logged;
    set_log_sink([&](std::string_view line) { logged.emplace_back(line); });

    // No Info.plist: an empty dictionary for a bundle by path, the defaults for the main one.
    auto bare = NSBundle::bundleWithPath(dir.string());
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->infoDictionary().empty());
    EXPECT_TRUE(bare->bundleIdentifier().is_nil());
    auto main = runtime::as<NSBundle>(runtime::send(NSBundle::runtime_class().value(), "mainBundle"));
    ASSERT_TRUE(main);
    EXPECT_EQ(main->objectForInfoDictionaryKey("CFBundleName"), Value("Tessaly"));
    EXPECT_EQ(main->bundleIdentifier(), NSBundle::default_info_dictionary().get("CFBundleIdentifier"));

    auto info = (dir / "Contents" / "Info.plist").string();
    ASSERT_TRUE(plist::write_file(info, Value::dictionary({{"CFBundleName", "Other"}, {"CFBundleIdentifier", "org.example.other"}})));
    // The file has no extension, which is why it is looked up below with no type.
    std::ofstream(dir / "Contents" / "Resources" / "curl") << "#!";
    auto bundle = NSBundle::bundleWithPath(dir.string());
    EXPECT_EQ(bundle->send("bundleIdentifier"), Value("org.example.other"));
    EXPECT_EQ(bundle->infoDictionary().get("CFBundleName"), Value("Other"));
    EXPECT_EQ(bundle->resourcePath(), (dir / "Contents" / "Resources").string());
    EXPECT_EQ(bundle->pathForResource_ofType("curl", std::nullopt), Value((dir / "Contents" / "Resources" / "curl").string()));
    EXPECT_TRUE(bundle->pathForResource_ofType("missing", "txt").is_nil());
    // With no strings to look in, the given value is the answer, and without a value the key
    // itself is.
    EXPECT_EQ(bundle->localizedStringForKey_value_table("key", "Value", Value()), "Value");
    EXPECT_EQ(bundle->localizedStringForKey_value_table("key", std::nullopt, Value()), "key");
    // A missing Info.plist or resource is normal and stays silent; only the damaged file below is
    // worth a log line.
    EXPECT_TRUE(logged.empty());

    // A damaged Info.plist is logged and read as empty.
    std::ofstream(info) << "<plist><dict><key>broken";
    auto damaged = NSBundle::bundleWithPath(dir.string());
    EXPECT_TRUE(damaged->infoDictionary().empty());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(info), std::string::npos);

    // A directory that does not exist gives no bundle at all, unlike one that merely lacks an
    // Info.plist.
    EXPECT_EQ(NSBundle::bundleWithPath((dir / "missing").string()), nullptr);
    NSBundle::set_main_bundle(bundle);
    EXPECT_EQ(NSBundle::mainBundle(), bundle);
}

// NSLog does no formatting of its own, so percent signs in a message are harmless. Formatting is
// the separate job of format_objects.
TEST_F(ResourceModel, NSLogWritesTheTextAsItIsToTheSink) {
    std::vector<std::string> lines;
    auto previous = set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
    // set_log_sink hands back the sink it replaces, and none was installed before this test.
    EXPECT_FALSE(previous);
    NSLog("100% done, %s %d %@");
    // Two objects fill the first two %@ places and %% becomes a single percent sign. The %d, and
    // the %@ left over once the objects run out, stay in the text as they are.
    NSLog(format_objects("Sorry!  %@ is now %@.  100%% sure, %d %@", {"Old", "New"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"100% done, %s %d %@", "Sorry!  Old is now New.  100% sure, %d %@"}));
}

}  // namespace
}  // namespace platform::appkit
