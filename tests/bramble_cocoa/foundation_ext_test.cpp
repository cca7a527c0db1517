/*
 * Checks the additions to the foundation types: index path access, user defaults by key, the text
 * form of URL requests and the test for a retina screen. The request texts contain an identity
 * that changes from run to run, so a helper masks it before whole texts are compared. Screen tests
 * configure a made-up screen list, which the fixture resets after each test.
 */
#include "bramble_cocoa/foundation_ext.h"

#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/runtime/object.h"

namespace Bramble {
namespace {

using platform::Value;
using namespace platform::appkit;
using namespace platform::services;

TEST(IndexPaths, IndexingAndIteration) {
    NSIndexPath path({1, 4, 2});
    EXPECT_EQ(NSIndexPathWrap::at(path, 1), 4u);
    // An index past the end, here 3 in a path of three, gives NSNotFound rather than an error.
    EXPECT_EQ(NSIndexPathWrap::at(path, 3), NSNotFound);
    // The index has to be an integer by type: 1.0 is refused although its value is whole, and so
    // is the text "1".
    EXPECT_THROW(NSIndexPathWrap::at(path, 1.0), platform::runtime::ArgumentError);
    EXPECT_THROW(NSIndexPathWrap::at(path, "1"), platform::runtime::ArgumentError);

    std::vector<NSUInteger> seen;
    // The addresses are compared because each() returns the very path it was given, not a copy;
    // the empty path below gives itself back too, without a call.
    EXPECT_EQ(&NSIndexPathWrap::each(path, [&](NSUInteger i) { seen.push_back(i); }), &path);
    EXPECT_EQ(seen, (std::vector<NSUInteger>{1, 4, 2}));
    NSIndexPath empty;
    EXPECT_EQ(&NSIndexPathWrap::each(empty, [&](NSUInteger) { ADD_FAILURE(); }), &empty);
    EXPECT_THROW(NSIndexPathWrap::each(path, nullptr), platform::runtime::ArgumentError);
}

TEST(UserDefaultsByKey, NamesAndTextsAreOneKeyAndWritesSynchronize) {
    cocoa_test::ScratchFolder dir;
    NSUserDefaults defaults(dir / "d.plist");
    EXPECT_TRUE(UserDefaults::set(defaults, Value::symbol("volume"), 5));
    EXPECT_EQ(UserDefaults::get(defaults, "volume"), Value(5));
    EXPECT_TRUE(UserDefaults::get(defaults, "absent").is_nil());
    // A second object on the same file sees the value although nothing asked the first to save, so
    // set() itself must have written it.
    NSUserDefaults reread(dir / "d.plist");
    EXPECT_EQ(reread.objectForKey("volume"), Value(5));
}

// Replaces what stands between the first colon and the first " - " with "ID", so
// "#<NSURLRequest:1234 - url: ..." becomes "#<NSURLRequest:ID - url: ...". It relies on the colon
// after the class name being the first one, ahead of those in the URL. A text lacking either mark
// comes back unchanged.
std::string without_identity(std::string text) {
    auto colon = text.find(':');
    auto dash = text.find(" - ");
    if (colon != std::string::npos && dash != std::string::npos) text.replace(colon + 1, dash - colon - 1, "ID");
    return text;
}

TEST(URLRequestText, ShowsEveryFieldInItsThreeLines) {
    auto bare = NSURLRequest::requestWithURL(platform::URL::with_string("https://example.com/a?b=1"));
    EXPECT_EQ(without_identity(to_s(*bare)),
              "#<NSURLRequest:ID - url: https://example.com/a?b=1,\n"
              "    headers: nil,\n"
              "    cache policy: 0, Pipelining: false, main doc url: ,    timeout: 60.0, network service type: 0 >");
    // The part masked above is checked here on its own: it is the request object's address,
    // written in decimal.
    std::string full = to_s(*bare);
    EXPECT_EQ(full.substr(full.find(':') + 1, full.find(" - ") - full.find(':') - 1),
              std::to_string(reinterpret_cast<std::uintptr_t>(bare.get())));

    auto request = NSMutableURLRequest::requestWithURL(platform::URL::with_string("https://example.com/"));
    request->setValue_forHTTPHeaderField("text/html", "Accept");
    // The inner quotes must appear escaped in the text form, or the end of the value could not be
    // told.
    request->setValue_forHTTPHeaderField("a \"quoted\" value", "X-Note");
    request->setCachePolicy(NSURLRequestReloadIgnoringLocalCacheData);
    request->setHTTPShouldUsePipelining(true);
    request->setMainDocumentURL(platform::URL::with_string("https://example.com/main"));
    request->setTimeoutInterval(2.5);
    request->setNetworkServiceType(NSURLNetworkServiceTypeBackground);
    EXPECT_EQ(without_identity(to_s(*request)),
              "#<NSMutableURLRequest:ID - url: https://example.com/,\n"
              "    headers: {\"Accept\"=>\"text/html\", \"X-Note\"=>\"a \\\"quoted\\\" value\"},\n"
              "    cache policy: 1, Pipelining: true, main doc url: https://example.com/main,    timeout: 2.5, "
              "network service type: 3 >");
}

class Screens : public testing::Test {
protected:
    ~Screens() override { NSScreen::reset(); }
    // Configures a single 1440 by 900 screen, so the scale is the only thing that varies between
    // cases.
    static void main_screen_scale(CGFloat scale) {
        ScreenDescription screen;
        screen.frame = CGRect{{0, 0}, {1440, 900}};
        screen.backing_scale_factor = scale;
        NSScreen::configure({screen});
    }
};

TEST_F(Screens, RetinaMeansExactlyTwiceTheDensity) {
    // A scale of 3.0 is not retina either, so the test is for equality with 2.0 and not for a
    // minimum. The three ways of asking must agree.
    for (auto [scale, retina] : {std::pair{2.0, true}, {1.0, false}, {3.0, false}, {1.5, false}}) {
        main_screen_scale(scale);
        EXPECT_EQ(Device::Screen::retina(NSScreen::mainScreen()), retina) << scale;
        EXPECT_EQ(Device::retina(), retina) << scale;
        EXPECT_EQ(Device::screen().retina(), retina) << scale;
    }
}

TEST_F(Screens, NoScreenIsNoRetinaScreen) {
    // With an empty screen list, and likewise with a null screen, the answer is false instead of
    // an error.
    NSScreen::configure({});
    EXPECT_FALSE(Device::retina());
    EXPECT_FALSE(Device::Screen::retina(nullptr));
}

}  // namespace
}  // namespace Bramble
