// The relative placement words: a frame computed against another element (at one of its nine
// anchors, beside it, or at its origin), for views in either flipping, windows and layers.
// They answer a rectangle and leave the element where it was.
#include <gtest/gtest.h>

#include "platform/appkit/layer.h"
#include "platform/appkit/screen.h"
#include "words_fixture.h"

namespace {

using DR::dict;
using DR::sym;
using DR::Value;
using platform::Rect;
using platform::runtime::ArgumentError;
namespace appkit = platform::appkit;
using appkit::NSMakeRect;
using appkit::NSView;

using PlacementTest = dezize_riv_test::WordsTest;

// A 400 × 300 superview of either flipping holding the target at `at` and a sibling S at
// (50, 60, 80, 20), whose own coordinates are not flipped; S is recorded as :s.
struct PlacementScene {
    std::shared_ptr<NSView> superview;
    std::shared_ptr<NSView> target;
    std::shared_ptr<NSView> s;

    // Registers the sibling in the layout passed in, so that layout has to be the one the words
    // consult when they resolve :s.
    PlacementScene(DR::Layout& layout, bool flipped, Rect at) {
        superview = flipped ? std::make_shared<appkit::FlippedView>(NSMakeRect(0, 0, 400, 300))
                            : std::make_shared<NSView>(NSMakeRect(0, 0, 400, 300));
        target = std::make_shared<NSView>(at);
        s = std::make_shared<NSView>(NSMakeRect(50, 60, 80, 20));
        superview->addSubview(target);
        superview->addSubview(s);
        layout.name_element(Value(s), sym("s"));
    }
};

// Each row is worked out from the 400 × 300 superview or from S. Unflipped, from_top_left puts a
// box 40 high at y = 300 - 40 = 260; flipped, the same word gives 0. Centring gives (400 - 100) /
// 2 = 150 and (300 - 40) / 2 = 130 in both.
TEST_F(PlacementTest, ViewsInEitherFlipping) {
    Value box = dict({{"width", 100}, {"height", 40}});
    // As wide as S, so above and below line up with both of its sides.
    Value beside = dict({{"width", 80}, {"height", 30}});
    Value small = dict({{"width", 40}, {"height", 20}});
    struct Case {
        const char* word;
        bool flipped;
        std::vector<Value> args;  // :s stands for the sibling
        Rect placed;
        // Starts at the origin, so a row that leaves out x and y gains no offset from the target.
        // The last row overrides it to show that the target's own origin does count for views: x =
        // 400 - 50 + 30 = 380 and y = 0 + 30 = 30.
        Rect at = NSMakeRect(0, 0, 50, 50);  // the target's frame
    };
    // A reference that is nil or left out means the superview. Beside S, unflipped: above is 60 +
    // 20 = 80, below is 60 - 30 = 30, before is 50 - 40 = 10, and after is 50 + 80 = 130, or 138
    // with 8 to the right. In the percentage row the width is half of S's 80, the height stays at
    // the target's 50, and y is 60 - 50 = 10.
    const Case cases[] = {
        {"from_top_left", false, {box}, NSMakeRect(0, 260, 100, 40)},
        {"from_top_left", true, {box}, NSMakeRect(0, 0, 100, 40)},
        {"from_bottom_right", false, {Value(), box}, NSMakeRect(300, 0, 100, 40)},
        {"from_bottom_right", true, {box}, NSMakeRect(300, 260, 100, 40)},
        {"from_center", false, {box}, NSMakeRect(150, 130, 100, 40)},
        {"from_center", true, {box}, NSMakeRect(150, 130, 100, 40)},
        {"from_top", false, {box}, NSMakeRect(150, 260, 100, 40)},
        {"from_left", true, {box}, NSMakeRect(0, 130, 100, 40)},
        {"from_bottom", false, {box}, NSMakeRect(150, 0, 100, 40)},
        {"from_right", false, {box}, NSMakeRect(300, 130, 100, 40)},
        {"from_top_right", true, {box}, NSMakeRect(300, 0, 100, 40)},
        {"from_bottom_left", false, {box}, NSMakeRect(0, 0, 100, 40)},
        // `down` moves down the screen in either flipping.
        {"from_top_left", false, {dict({{"width", 100}, {"height", 40}, {"down", 10}})}, NSMakeRect(0, 250, 100, 40)},
        {"from_top_left", true, {dict({{"width", 100}, {"height", 40}, {"down", 10}})}, NSMakeRect(0, 10, 100, 40)},
        {"above", false, {sym("s"), beside}, NSMakeRect(50, 80, 80, 30)},
        {"below", false, {sym("s"), beside}, NSMakeRect(50, 30, 80, 30)},
        {"before", false, {sym("s"), small}, NSMakeRect(10, 60, 40, 20)},
        {"left_of", false, {sym("s"), small}, NSMakeRect(10, 60, 40, 20)},
        {"after", false, {sym("s"), small}, NSMakeRect(130, 60, 40, 20)},
        {"right_of", false, {sym("s"), small}, NSMakeRect(130, 60, 40, 20)},
        {"after", false, {sym("s"), dict({{"width", 40}, {"height", 20}, {"right", 8}})}, NSMakeRect(138, 60, 40, 20)},
        {"relative_to", false, {sym("s"), dict({{"x", 5}, {"y", 5}, {"width", 10}, {"height", 10}})}, NSMakeRect(55, 65, 10, 10)},
        // In a flipped superview S's point (0, 0) is (50, 80); the rules stand as they are.
        {"above", true, {sym("s"), beside}, NSMakeRect(50, 30, 80, 30)},
        {"below", true, {sym("s"), beside}, NSMakeRect(50, 80, 80, 30)},
        {"from_top_left", true, {sym("s"), box}, NSMakeRect(50, 80, 100, 40)},
        // Percentages are of the reference; a side left out keeps the target's size.
        {"below", false, {sym("s"), dict({{"width", "50%"}})}, NSMakeRect(50, 10, 40, 50)},
        {"from_bottom_right", false, {Value::dictionary()}, NSMakeRect(380, 30, 50, 50), NSMakeRect(30, 30, 50, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + (c.flipped ? " in a flipped superview" : ""));
        // A layout of its own, where :s names this scene's sibling.
        layout = std::make_shared<DR::Layout>();
        // The layout is replaced before the scene is built, because the constructor records :s in
        // the layout it is given. In the other order the id would be lost with the old layout.
        PlacementScene scene(*layout, c.flipped, c.at);
        Rect before = scene.target->frame();
        EXPECT_EQ(call_to(Value(scene.target), c.word, c.args), Value(c.placed));
        EXPECT_EQ(scene.target->frame(), before) << "the words change nothing";
    }
}

// The dictionary gives only a width, so the word has to supply the other values itself. Writing
// them back into the argument would make this comparison fail.
TEST_F(PlacementTest, TheCallersDictionaryStaysAsItWas) {
    PlacementScene scene(*layout, false, NSMakeRect(0, 0, 50, 50));
    Value value = dict({{"width", 10}});
    say_to(Value(scene.target), "from_center", value);
    EXPECT_EQ(value, dict({{"width", 10}}));
}

// Covers a view with no superview, a nil reference, an unknown id, a dictionary where the
// reference belongs, a layer as the reference for a view, a nil frame, and symbols for x and y
// that cannot be combined in this way. All of them raise ArgumentError rather than fall back to a
// default.
TEST_F(PlacementTest, WithoutAReferenceNothingIsPlaced) {
    PlacementScene scene(*layout, false, NSMakeRect(0, 0, 50, 50));
    auto alone = std::make_shared<NSView>(NSMakeRect(0, 0, 50, 50));
    struct Case {
        std::shared_ptr<NSView> target;
        const char* word;
        std::vector<Value> args;
    };
    const Case cases[] = {
        {alone, "from_center", {}},
        {scene.target, "above", {Value()}},
        {scene.target, "below", {sym("missing")}},
        {scene.target, "after", {dict({{"width", 5}})}},
        {scene.target, "before", {Value(appkit::CALayer::layer())}},
        {scene.target, "relative_to", {sym("s"), Value()}},
        {scene.target, "_calculate_frame", {Value::dictionary(), sym("s"), dict({{"x", sym("min")}})}},
        {scene.target, "_calculate_frame", {Value::dictionary(), sym("s"), dict({{"x", sym("above")}, {"y", sym("min")}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_THROW(call_to(Value(c.target), c.word, c.args), ArgumentError);
    }
    // Written as a try block because the exact message is checked, which EXPECT_THROW cannot do.
    // ADD_FAILURE reports the case where nothing is thrown.
    try {
        say_to(Value(scene.target), "below", sym("missing"));
        ADD_FAILURE();
    } catch (const ArgumentError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot place " + scene.target->describe() + " relative to :missing: no element has that id");
    }
    // Leaving the argument out fails just as passing nil does in the table.
    EXPECT_THROW(say_to(Value(scene.target), "above"), ArgumentError);
    EXPECT_THROW(say_to(Value(scene.target), "relative_to", sym("s")), ArgumentError);
}

// Here y grows downward, so above is 60 - 30 = 30 and below is 60 + 20 = 80, the reverse of an
// unflipped view.
TEST_F(PlacementTest, LayersPlaceDownward) {
    auto superlayer = appkit::CALayer::layer();
    superlayer->setFrame(NSMakeRect(0, 0, 400, 300));
    auto target = appkit::CALayer::layer();
    target->setFrame(NSMakeRect(30, 30, 50, 50));
    auto l = appkit::CALayer::layer();
    l->setFrame(NSMakeRect(50, 60, 80, 20));
    superlayer->addSublayer(target);
    superlayer->addSublayer(l);
    layout->name_element(Value(l), sym("l"));
    Value beside = dict({{"width", 80}, {"height", 30}});
    EXPECT_EQ(say_to(Value(target), "above", sym("l"), beside), Value(NSMakeRect(50, 30, 80, 30)));
    // The reference may be the element itself as well as its id.
    EXPECT_EQ(say_to(Value(target), "below", Value(l), beside), Value(NSMakeRect(50, 80, 80, 30)));
    // Always from a layer at (0, 0): the target's own origin does not count.
    EXPECT_EQ(say_to(Value(target), "from_bottom_right", Value::dictionary()), Value(NSMakeRect(350, 250, 50, 50)));
    EXPECT_EQ(say_to(Value(target), "from_top_left"), Value(NSMakeRect(0, 0, 50, 50)));
    // Percentages are of the superlayer, whatever the reference.
    EXPECT_EQ(say_to(Value(target), "after", sym("l"), dict({{"width", "50%"}})), Value(NSMakeRect(130, 60, 200, 50)));
    EXPECT_EQ(target->frame(), NSMakeRect(30, 30, 50, 50));
}

// The expected origin (420, 250) for a window of 600 × 400 fits a screen of 1440 × 900 at (0, 0):
// (1440 - 600) / 2 and (900 - 400) / 2.
TEST_F(PlacementTest, WindowsPlaceOnTheScreenWithYUp) {
    auto w = window();
    w->setFrame_display(NSMakeRect(0, 0, 100, 100), false);
    EXPECT_EQ(say_to(Value(w), "from_center", dict({{"width", 600}, {"height", 400}})), Value(NSMakeRect(420, 250, 600, 400)));
    auto other = window();
    other->setFrame_display(NSMakeRect(100, 500, 400, 300), false);
    // With y up, below subtracts the new height from the other window's origin: 500 - 200 = 300.
    EXPECT_EQ(say_to(Value(w), "below", Value(other), dict({{"width", 300}, {"height", 200}})), Value(NSMakeRect(100, 300, 300, 200)));
    // Above adds the other window's height, 500 + 300 = 800. The width is half of its 400, and the
    // height left out stays at 100.
    EXPECT_EQ(say_to(Value(w), "above", Value(other), dict({{"width", "50%"}})), Value(NSMakeRect(100, 800, 200, 100)));
    // A screen as the reference adds nothing for its own origin.
    appkit::NSScreen::configure({{NSMakeRect(100, 50, 800, 600), std::nullopt, 1, "offset"}});
    // The y is 600 - 10 = 590 and x is 0; adding the screen's origin (100, 50) would have given
    // (100, 640).
    EXPECT_EQ(say_to(Value(w), "from_top_left", Value(appkit::NSScreen::mainScreen()), dict({{"width", 10}, {"height", 10}})),
              Value(NSMakeRect(0, 590, 10, 10)));
    EXPECT_EQ(w->frame(), NSMakeRect(0, 0, 100, 100));
    // A view is no valid reference for a window.
    EXPECT_THROW(say_to(Value(w), "below", Value(std::make_shared<NSView>())), ArgumentError);
    // An empty list leaves no screen, so a word called without a reference has nothing to fall
    // back on.
    appkit::NSScreen::configure({});
    EXPECT_THROW(say_to(Value(w), "from_center"), ArgumentError) << "no screen to place against";
}

}  // namespace
