// The frame words of views, windows and layers, said by name through a layout while the element is
// current: each resolves its value, sets one part of the frame (or the whole frame) and answers
// the part it set.
#include <gtest/gtest.h>

#include <span>

#include "platform/appkit/control.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/screen.h"
#include "words_fixture.h"

namespace {

using DR::dict;
using DR::sym;
using DR::Value;
using platform::Point;
using platform::Rect;
using platform::Size;
using platform::runtime::ArgumentError;
namespace appkit = platform::appkit;
using appkit::NSMakeRect;
using appkit::NSView;

// A word said with a value, the frame it leaves and what it answers.
struct WordCase {
    const char* word;
    Value value;
    Rect frame;
    // Kept apart from the frame because a word answers only the part it set, as a number, point,
    // size or rectangle.
    Value answer;
};

class FrameWordsTest : public dezize_riv_test::WordsTest {
protected:
    // Says each case to a fresh element from `fresh`, so that no case starts where another left off.
    template <class Fresh>
    void expect_word_cases(std::span<const WordCase> cases, Fresh fresh) {
        // A failed expectation does not stop the loop, so one run reports the failing cases
        // together.
        for (const WordCase& c : cases) {
            // Adds the word and its value to failure messages, which would otherwise all point at
            // the same two lines.
            SCOPED_TRACE(std::string(c.word) + " " + DR::inspect(c.value));
            auto element = fresh();
            // The word has to be said before the frame is compared, since saying it is what moves
            // the element.
            EXPECT_EQ(say_to(Value(element), c.word, c.value), c.answer);
            EXPECT_EQ(element->frame(), c.frame);
        }
    }

    // A view at (10, 10) sized 100 × 40 in a 400 × 300 superview of the given flipping.
    std::shared_ptr<NSView> view_in(bool flipped) {
        // The superview's type decides which way y grows; its size, 400 × 300, is what percentages
        // in the view tests are taken from.
        std::shared_ptr<NSView> superview = flipped ? std::make_shared<appkit::FlippedView>(NSMakeRect(0, 0, 400, 300))
                                                    : std::make_shared<NSView>(NSMakeRect(0, 0, 400, 300));
        auto view = std::make_shared<NSView>(NSMakeRect(10, 10, 100, 40));
        superview->addSubview(view);
        superviews_.push_back(superview);
        return view;
    }

private:
    // view_in hands back only the view, so the fixture holds the superviews until the test ends.
    // Without this a percentage could find no superview to measure.
    std::vector<std::shared_ptr<NSView>> superviews_;
};

// What the view sits in. With none there is no superview at all, and the cases show top and bottom
// then behaving as in a flipped one. Traces print the values as 0, 1 and 2.
enum class Super { y_up, flipped, none };

struct EdgeCase {
    const char* word;
    Super super;
    Value value;
    Rect frame;
    Value answer;
};

// Moving an edge keeps the size: right 300 gives x = 300 − 100 = 200, and center_x 50 gives x = 50
// − 50 = 0. With y upward, top 100 gives y = 100 − 40 = 60, while in a flipped superview it gives
// y = 100.
TEST_F(FrameWordsTest, ViewEdgeWordsSetOnePartAndAnswerIt) {
    // The element starts at (10, 10), 100 × 40; the superview is 400 × 300.
    const EdgeCase cases[] = {
        {"x", Super::y_up, 20, NSMakeRect(20, 10, 100, 40), Value(20.0)},
        {"left", Super::y_up, 20, NSMakeRect(20, 10, 100, 40), Value(20.0)},
        {"right", Super::y_up, 300, NSMakeRect(200, 10, 100, 40), Value(300.0)},
        {"center_x", Super::y_up, 50, NSMakeRect(0, 10, 100, 40), Value(50.0)},
        {"middle_x", Super::y_up, 50, NSMakeRect(0, 10, 100, 40), Value(50.0)},
        {"width", Super::y_up, 60, NSMakeRect(10, 10, 60, 40), Value(60.0)},
        {"w", Super::y_up, 60, NSMakeRect(10, 10, 60, 40), Value(60.0)},
        {"height", Super::y_up, 20, NSMakeRect(10, 10, 100, 20), Value(20.0)},
        {"h", Super::y_up, 20, NSMakeRect(10, 10, 100, 20), Value(20.0)},
        {"center_y", Super::flipped, 50, NSMakeRect(10, 30, 100, 40), Value(50.0)},
        {"middle_y", Super::y_up, 50, NSMakeRect(10, 30, 100, 40), Value(50.0)},
        // The top and bottom edges follow the superview's convention; y is always the minimum.
        {"top", Super::y_up, 100, NSMakeRect(10, 60, 100, 40), Value(100.0)},
        {"bottom", Super::y_up, 100, NSMakeRect(10, 100, 100, 40), Value(100.0)},
        {"y", Super::y_up, 100, NSMakeRect(10, 100, 100, 40), Value(100.0)},
        {"top", Super::flipped, 100, NSMakeRect(10, 100, 100, 40), Value(100.0)},
        {"bottom", Super::flipped, 100, NSMakeRect(10, 60, 100, 40), Value(100.0)},
        {"y", Super::flipped, 100, NSMakeRect(10, 100, 100, 40), Value(100.0)},
        {"top", Super::none, 100, NSMakeRect(10, 100, 100, 40), Value(100.0)},
        {"bottom", Super::none, 100, NSMakeRect(10, 60, 100, 40), Value(100.0)},
        // Percentages and full measure the superview; auto is the intrinsic size, 0 without one.
        {"x", Super::y_up, "50%", NSMakeRect(200, 10, 100, 40), Value(200.0)},
        {"width", Super::flipped, "100% - 40", NSMakeRect(10, 10, 360, 40), Value(360.0)},
        {"height", Super::y_up, "50%", NSMakeRect(10, 10, 100, 150), Value(150.0)},
        {"width", Super::y_up, sym("full"), NSMakeRect(10, 10, 400, 40), Value(400.0)},
        {"width", Super::y_up, sym("auto"), NSMakeRect(10, 10, 0, 40), Value(0.0)},
        // A negative width is kept; the answer measures the rectangle it covers.
        {"width", Super::y_up, -30, NSMakeRect(10, 10, -30, 40), Value(30.0)},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + DR::inspect(c.value) + " superview " + std::to_string(static_cast<int>(c.super)));
        // A view without a superview is made here directly, with the same starting frame that
        // view_in gives.
        auto view = c.super == Super::none ? std::make_shared<NSView>(NSMakeRect(10, 10, 100, 40)) : view_in(c.super == Super::flipped);
        // The answer is stored first so that both checks look at the state after the word has run.
        Value answer = say_to(Value(view), c.word, c.value);
        EXPECT_EQ(view->frame(), c.frame);
        EXPECT_EQ(answer, c.answer);
    }
}

// One view is carried through the whole test, so each expected frame depends on the words said
// before it.
TEST_F(FrameWordsTest, ViewPointSizeAndFrameWords) {
    auto view = view_in(false);
    // The value is an origin pair and a size pair; the percentage is taken of the superview's
    // width, 400 − 40 = 360.
    EXPECT_EQ(say_to(Value(view), "frame", Value::array({Value::array({20, 20}), Value::array({"100% - 40", 140})})),
              Value(NSMakeRect(20, 20, 360, 140)));
    EXPECT_EQ(view->frame(), NSMakeRect(20, 20, 360, 140));
    // Here 25% of 400 gives x = 100, and the size set above stays until the next word replaces it.
    EXPECT_EQ(say_to(Value(view), "origin", Value::array({"25%", 5})), Value(Point{100, 5}));
    EXPECT_EQ(say_to(Value(view), "size", sym("full")), Value(Size{400, 300}));
    EXPECT_EQ(view->frame(), NSMakeRect(100, 5, 400, 300));

    // The centre word answers the point it was given, not the frame's.
    view->setFrame(NSMakeRect(0, 0, 40, 20));
    // The second pass starts from the frame the first one left. Both spellings must give the
    // origin (100 − 20, 100 − 10), so the repeat moves nothing.
    for (const char* word : {"center", "middle"}) {
        EXPECT_EQ(say_to(Value(view), word, Value::array({100, 100})), Value(Point{100, 100})) << word;
        EXPECT_EQ(view->frame(), NSMakeRect(80, 90, 40, 20)) << word;
    }
    // The typed routing words reach the same words.
    layout->context(Value(view), [&] {
        EXPECT_EQ(layout->frame(appkit::NSMakeRect(1, 2, 3, 4)), Value(NSMakeRect(1, 2, 3, 4)));
        EXPECT_EQ(layout->left(7), Value(7.0));
        // Overrides the left edge just set: with a width of 3 the right edge at 50 gives x = 47,
        // which the read below shows.
        EXPECT_EQ(layout->right(50), Value(50.0));
        EXPECT_EQ(layout->frame(), Value(NSMakeRect(47, 2, 3, 4))) << "without a value the routing word reads the view";
    });
}

TEST_F(FrameWordsTest, RelativeDictionariesMoveDownOnTheScreenInEitherFlipping) {
    // `flipped` in a relative dictionary means the superview's y grows upward.
    struct Case {
        Super super;
        // Expected both as the answer to "flipped?" and as the entry the corrected dictionary
        // carries; it is none when the view has no superview.
        Value flipped;
        // Where 10 down from y = 50 ends: 40 when y grows upward, 60 when it grows downward or
        // there is no superview.
        Point origin;
    };
    const Case cases[] = {
        {Super::y_up, Value(true), Point{10, 40}},
        {Super::flipped, Value(false), Point{10, 60}},
        {Super::none, Value(), Point{10, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.super));
        auto view = c.super == Super::none ? std::make_shared<NSView>(NSMakeRect(10, 50, 100, 40)) : view_in(c.super == Super::flipped);
        // view_in starts its views at y = 10, so this gives all three cases the same start at y =
        // 50.
        view->setFrame(NSMakeRect(10, 50, 100, 40));
        EXPECT_EQ(say_to(Value(view), "flipped?"), c.flipped);
        // The caller's own `flipped` gives way to the view's answer, in a new dictionary.
        Value relative = dict({{"relative", true}, {"down", 10}, {"flipped", "caller's"}});
        Value fixed = say_to(Value(view), "_fix_frame_value", relative);
        // Tests identity, not equality: the correction has to be made on a copy so that a caller
        // can reuse its dictionary.
        EXPECT_FALSE(fixed.identical(relative));
        EXPECT_EQ(fixed.get("flipped"), c.flipped);
        EXPECT_EQ(relative.get("flipped"), Value("caller's"));
        // Says the uncorrected dictionary, which still holds the caller's text, so the right
        // origin shows that the word corrects its value by itself.
        EXPECT_EQ(say_to(Value(view), "origin", relative), Value(c.origin));
    }
    auto view = view_in(false);
    // Three values that need no correction: a dictionary without "relative", one where it is
    // false, and a plain number.
    for (const Value& plain : {dict({{"x", 1}}), dict({{"relative", false}, {"down", 10}}), Value(5)}) {
        Value fixed = say_to(Value(view), "_fix_frame_value", plain);
        // The very same object comes back, not an equal copy.
        EXPECT_TRUE(fixed.identical(plain)) << DR::inspect(plain);
        // Guarded because the plain number has no keys to look up.
        if (plain.is_dictionary()) EXPECT_FALSE(fixed.contains("flipped"));
    }
}

TEST_F(FrameWordsTest, AViewWordThatFailsLeavesTheFrameAsItWas) {
    // This view has a superview, so its cases fail because of the value itself; the other has
    // none, so there even a well-formed percentage or full fails.
    auto view = view_in(false);
    auto alone = std::make_shared<NSView>(NSMakeRect(10, 10, 100, 40));
    struct Case {
        // The cases share two views. That works only because a failing word must leave the frame
        // alone, and a case that broke this would show up in later ones too.
        std::shared_ptr<NSView> view;
        const char* word;
        Value value;
    };
    const Case cases[] = {
        {view, "x", "abc"},
        {view, "x", dict({{"relative", true}, {"down", 10}})},
        {view, "width", Value::array({1, 2})},
        {view, "center", 5},
        {view, "origin", sym("bogus")},
        {view, "size", 5},
        {view, "frame", Value::array({1, 2, 3})},
        {view, "frame", 7},
        {alone, "x", "50%"},
        {alone, "frame", sym("full")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + DR::inspect(c.value));
        // The kind of error differs from case to case, so only the fact that something is thrown
        // is checked here; the checks further down name the types.
        EXPECT_ANY_THROW(say_to(Value(c.view), c.word, c.value));
        EXPECT_EQ(c.view->frame(), NSMakeRect(10, 10, 100, 40));
    }
    try {
        say_to(Value(alone), "x", "50%");
        // Reached only if the word did not throw; without it the test would pass with the message
        // never compared.
        ADD_FAILURE();
    } catch (const DR::NoSuperviewError& e) {
        // The message speaks of :width although the word was x, because a horizontal percentage is
        // measured along the superview's width.
        EXPECT_EQ(std::string(e.what()), "Cannot calculate \"50%\" of :width because view " + alone->describe() + " has no superview.");
    }
    // A word takes exactly one value; the routing's own names read the view without one.
    EXPECT_THROW(say_to(Value(view), "x"), ArgumentError);
    EXPECT_THROW(say_to(Value(view), "width", 1, 2), ArgumentError);
    // On a view even "frame" takes a single value; a window accepts a second one, the autosave
    // name.
    EXPECT_THROW(say_to(Value(view), "frame", 1, 2), ArgumentError);
    EXPECT_EQ(say_to(Value(view), "frame"), Value(NSMakeRect(10, 10, 100, 40)));
    EXPECT_EQ(view->frame(), NSMakeRect(10, 10, 100, 40));
}

// The first attempt fails for want of a superview and the second says the same value after one has
// been added. It must succeed with 50% of 200 = 100, so the earlier failure may leave nothing
// behind that diverts the word.
TEST_F(FrameWordsTest, AFailedFrameWordLeavesLaterOnesWithTheHelper) {
    auto view = std::make_shared<NSView>(NSMakeRect(10, 10, 100, 40));
    EXPECT_THROW(say_to(Value(view), "frame", Value::array({Value::array({0, 0}), Value::array({"50%", 10})})), DR::NoSuperviewError);
    auto superview = std::make_shared<NSView>(NSMakeRect(0, 0, 200, 100));
    superview->addSubview(view);
    // Only the helper's word resolves a percentage; the view's own setter would refuse it.
    EXPECT_EQ(say_to(Value(view), "frame", Value::array({Value::array({0, 0}), Value::array({"50%", 10})})),
              Value(NSMakeRect(0, 0, 100, 10)));
}

// The order is: read the frame, run the closure, write the frame back with the one part replaced.
TEST_F(FrameWordsTest, AClosureValueRunsAfterTheFrameWasRead) {
    auto view = view_in(false);
    Value closure{platform::Closure([view](const DR::Args& args) -> Value {
        EXPECT_EQ(args.at(0), Value(view)) << "the closure runs with the element";
        // Changes the frame in the middle of the word, to show which frame the result is built
        // from.
        view->setFrame(NSMakeRect(1, 1, 1, 1));
        return 7;
    })};
    EXPECT_EQ(say_to(Value(view), "x", closure), Value(7.0));
    // y, width and height come from the frame read beforehand, so the closure's own change is
    // overwritten. Reading afterwards would give (7, 1, 1, 1).
    EXPECT_EQ(view->frame(), NSMakeRect(7, 10, 100, 40));
}

TEST_F(FrameWordsTest, WidthAutoIsTheTextsIntrinsicWidth) {
    auto superview = std::make_shared<NSView>(NSMakeRect(0, 0, 400, 300));
    auto label = std::make_shared<appkit::NSTextField>();
    label->setStringValue("Sold-To:");
    superview->addSubview(label);
    double intrinsic = label->intrinsicContentSize().width;
    // Stops the test if the text has no width: auto also gives 0 for a view without an intrinsic
    // size, so the comparison below would then prove nothing.
    ASSERT_GT(intrinsic, 0);
    EXPECT_EQ(say_to(Value(label), "width", sym("auto")), Value(intrinsic));
}

// ---------------------------------------------------------------- windows

class WindowFrameWordsTest : public FrameWordsTest {
protected:
    // Fixes the screen for each test so that percentages do not depend on the machine. For
    // example, x at 50% is 400, where counting the screen's origin would give 500.
    void SetUp() override {
        // A screen whose own origin is not (0, 0): percentages take its size alone.
        appkit::NSScreen::configure({{NSMakeRect(100, 50, 800, 600), std::nullopt, 1, "test"}});
    }

    std::shared_ptr<appkit::NSWindow> window_at(Rect frame) {
        auto w = window();
        // Uses the window's own setter, not a frame word, so the starting frame does not rely on
        // what is being tested. The false asks for no redraw.
        w->setFrame_display(frame, false);
        return w;
    }
};

// A window's top is its maximum y: top 500 on a window 100 high gives y = 400, while bottom and y
// both set the minimum. Percentages refer to the 800 × 600 screen, so "100% - 40" is 760 wide.
TEST_F(WindowFrameWordsTest, EdgeWordsUseScreenCoordinatesWithYUp) {
    // Every window starts at (100, 100), 200 × 100.
    const WordCase cases[] = {
        {"top", 500, NSMakeRect(100, 400, 200, 100), Value(500.0)},
        {"bottom", 100, NSMakeRect(100, 100, 200, 100), Value(100.0)},
        {"y", 150, NSMakeRect(100, 150, 200, 100), Value(150.0)},
        {"right", 700, NSMakeRect(500, 100, 200, 100), Value(700.0)},
        {"center_x", 400, NSMakeRect(300, 100, 200, 100), Value(400.0)},
        {"middle_y", 300, NSMakeRect(100, 250, 200, 100), Value(300.0)},
        {"height", 40, NSMakeRect(100, 100, 200, 40), Value(40.0)},
        {"w", 50, NSMakeRect(100, 100, 50, 100), Value(50.0)},
        {"x", "50%", NSMakeRect(400, 100, 200, 100), Value(400.0)},
        {"left", 3, NSMakeRect(3, 100, 200, 100), Value(3.0)},
        {"width", "100% - 40", NSMakeRect(100, 100, 760, 100), Value(760.0)},
    };
    // The lambda makes a new window for each case, so the cases can be reordered freely.
    expect_word_cases(cases, [&] { return window_at(NSMakeRect(100, 100, 200, 100)); });
    auto w = window_at(NSMakeRect(100, 100, 200, 100));
    // The centre at (400, 300) puts the origin at (400 − 100, 300 − 50). The words after it go on
    // with the same window.
    EXPECT_EQ(say_to(Value(w), "center", Value::array({400, 300})), Value(Point{400, 300}));
    EXPECT_EQ(w->frame(), NSMakeRect(300, 250, 200, 100));
    EXPECT_EQ(say_to(Value(w), "origin", Value::array({0, 0})), Value(Point{0, 0}));
    EXPECT_EQ(say_to(Value(w), "size", Value::array({"50%", "50%"})), Value(Size{400, 300}));
}

TEST_F(WindowFrameWordsTest, FrameAsTheApplicationsWindowsSayIt) {
    // Starts away from the origin so that the (0, 0) below has to be set and cannot merely be left
    // over.
    auto editor = window_at(NSMakeRect(30, 40, 100, 100));
    EXPECT_EQ(say_to(Value(editor), "frame", Value::array({Value::array({0, 0}), Value::array({610, 380})})),
              Value(NSMakeRect(0, 0, 610, 380)));
    EXPECT_EQ(editor->frame(), NSMakeRect(0, 0, 610, 380));
    EXPECT_EQ(editor->frameAutosaveName(), "") << "no name given, none set";

    auto main = window_at(NSMakeRect(30, 40, 100, 100));
    // A dictionary may leave parts out: x and y are missing here and keep their current values, 30
    // and 40.
    EXPECT_EQ(say_to(Value(main), "frame", dict({{"width", 691}, {"height", 450}})), Value(NSMakeRect(30, 40, 691, 450)));

    // The name is set after the frame, and the answer read after both.
    auto named = window_at(NSMakeRect(30, 40, 100, 100));
    // Four flat numbers are accepted as well as the nested pairs above, and the second argument is
    // the autosave name.
    EXPECT_EQ(say_to(Value(named), "frame", Value::array({1, 2, 3, 4}), "Editor"), Value(NSMakeRect(1, 2, 3, 4)));
    EXPECT_EQ(named->frameAutosaveName(), "Editor");
    say_to(Value(named), "frame", Value::array({5, 6, 7, 8}), Value());
    EXPECT_EQ(named->frameAutosaveName(), "Editor") << "none as the name leaves the name alone";
    // The name has to be checked before the frame is set. Otherwise the window would already be at
    // (9, 9) when the error is raised, and the read at the end of the test would differ.
    EXPECT_THROW(say_to(Value(named), "frame", Value::array({9, 9, 9, 9}), 42), platform::TypeError);
    EXPECT_EQ(named->frame(), NSMakeRect(5, 6, 7, 8)) << "a name that is no text changes nothing";
    EXPECT_THROW(say_to(Value(named), "frame", 1, "a", "b"), ArgumentError);
    EXPECT_EQ(say_to(Value(named), "frame"), Value(NSMakeRect(5, 6, 7, 8)));
}

// Screen coordinates grow upward whatever the caller says, so down 20 takes y from 100 to 80.
TEST_F(WindowFrameWordsTest, RelativeDictionariesAlwaysCountAsFlipped) {
    auto w = window_at(NSMakeRect(100, 100, 200, 100));
    EXPECT_EQ(say_to(Value(w), "origin", dict({{"relative", true}, {"down", 20}})), Value(Point{100, 80}));
    // The caller's false is ignored: up 20 still adds, taking y from 80 back to 100.
    EXPECT_EQ(say_to(Value(w), "origin", dict({{"relative", true}, {"up", 20}, {"flipped", false}})), Value(Point{100, 100}));
    // A horizontal move is unaffected by the correction, and y stays where the previous word left
    // it.
    EXPECT_EQ(say_to(Value(w), "origin", dict({{"relative", true}, {"right", 5}})), Value(Point{105, 100}));
    Value absolute = dict({{"x", 1}});
    // Without a true "relative" there is nothing to correct, so the same object is handed back, as
    // for views.
    EXPECT_TRUE(say_to(Value(w), "_fix_frame_value", absolute).identical(absolute));
    Value off = dict({{"relative", false}});
    EXPECT_TRUE(say_to(Value(w), "_fix_frame_value", off).identical(off));
}

TEST_F(WindowFrameWordsTest, ErrorsLeaveTheFrameAsItWas) {
    auto w = window_at(NSMakeRect(100, 100, 200, 100));
    try {
        // The symbol is refused while the amount is worked out, before anything is written to the
        // window.
        say_to(Value(w), "size", sym("bogus"));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unrecognized amount symbol :bogus in DezizeRiv#calculate_size");
    }
    EXPECT_THROW(say_to(Value(w), "top", "high"), platform::TypeError);
    EXPECT_THROW(say_to(Value(w), "top"), ArgumentError);
    EXPECT_EQ(w->frame(), NSMakeRect(100, 100, 200, 100));

    // Without any screen, numbers still work and percentages have nothing to measure.
    appkit::NSScreen::configure({});
    EXPECT_EQ(say_to(Value(w), "x", 5), Value(5.0));
    EXPECT_THROW(say_to(Value(w), "x", "50%"), DR::NoSuperviewError);
    // x is 5 from the number that succeeded; the percentage after it changed nothing.
    EXPECT_EQ(w->frame(), NSMakeRect(5, 100, 200, 100));
}

// ---------------------------------------------------------------- layers

class LayerFrameWordsTest : public FrameWordsTest {
protected:
    // A layer at (10, 20), 30 × 40, in a superlayer 200 × 100.
    std::shared_ptr<appkit::CALayer> sublayer() {
        auto superlayer = appkit::CALayer::layer();
        superlayer->setFrame(NSMakeRect(0, 0, 200, 100));
        auto layer = appkit::CALayer::layer();
        layer->setFrame(NSMakeRect(10, 20, 30, 40));
        superlayer->addSublayer(layer);
        superlayers_.push_back(superlayer);
        return layer;
    }

private:
    // sublayer() returns only the inner layer, so the outer ones are held here for the length of
    // the test.
    std::vector<std::shared_ptr<appkit::CALayer>> superlayers_;
};

// Unlike a window, a layer has its bottom edge at the larger y: bottom 100 on a layer 40 high
// gives y = 60, and top equals y. A centre of (100, 50) gives the origin (100 − 15, 50 − 20).
TEST_F(LayerFrameWordsTest, WordsReadYDownward) {
    const WordCase cases[] = {
        {"x", 5, NSMakeRect(5, 20, 30, 40), Value(5.0)},
        {"left", 5, NSMakeRect(5, 20, 30, 40), Value(5.0)},
        {"right", 100, NSMakeRect(70, 20, 30, 40), Value(100.0)},
        {"center_x", 50, NSMakeRect(35, 20, 30, 40), Value(50.0)},
        {"y", 8, NSMakeRect(10, 8, 30, 40), Value(8.0)},
        {"top", 8, NSMakeRect(10, 8, 30, 40), Value(8.0)},
        {"bottom", 100, NSMakeRect(10, 60, 30, 40), Value(100.0)},
        {"middle_y", 50, NSMakeRect(10, 30, 30, 40), Value(50.0)},
        {"width", "50%", NSMakeRect(10, 20, 100, 40), Value(100.0)},
        {"h", "100% - 40", NSMakeRect(10, 20, 30, 60), Value(60.0)},
        // Not corrected: the answer measures the rectangle the negative width covers.
        {"width", "100% - 250", NSMakeRect(10, 20, -50, 40), Value(50.0)},
        {"size", sym("full"), NSMakeRect(10, 20, 200, 100), Value(Size{200, 100})},
        {"frame", sym("full"), NSMakeRect(0, 0, 200, 100), Value(NSMakeRect(0, 0, 200, 100))},
        {"origin", Value::array({1, 2}), NSMakeRect(1, 2, 30, 40), Value(Point{1, 2})},
        {"center", Value::array({100, 50}), NSMakeRect(85, 30, 30, 40), Value(Point{100, 50})},
        // No `flipped` is added: down is toward larger y.
        {"origin", dict({{"relative", true}, {"down", 10}}), NSMakeRect(10, 30, 30, 40), Value(Point{10, 30})},
    };
    expect_word_cases(cases, [&] { return sublayer(); });
}

TEST_F(LayerFrameWordsTest, PercentagesOfTheEnclosingElementWithoutASuperlayer) {
    auto enclosing = std::make_shared<NSView>(NSMakeRect(0, 0, 300, 80));
    auto loose = appkit::CALayer::layer();
    loose->setFrame(NSMakeRect(10, 20, 30, 40));
    // The contexts are nested so that the view is the element around the layer. With no
    // superlayer, the percentage falls back to that view's width: 50% of 300 = 150.
    layout->context(Value(enclosing), [&] {
        layout->context(Value(loose), [&] { EXPECT_EQ(layout->say("width", "50%"), Value(150.0)); });
    });
    // Nothing encloses it, or what does has no frame: no reference at all.
    for (const Value& around : {Value(), Value(std::make_shared<DR::ConstraintsTarget>(Value()))}) {
        layout->context(around, [&] {
            layout->context(Value(loose), [&] { EXPECT_THROW(layout->say("x", "50%"), DR::NoSuperviewError); });
        });
    }
    // The width of 150 comes from the successful word at the start; the two failed ones left x at
    // 10.
    EXPECT_EQ(loose->frame(), NSMakeRect(10, 20, 150, 40));
}

TEST_F(LayerFrameWordsTest, AClosureRunsAfterTheReadAndErrorsLeaveTheFrame) {
    auto layer = sublayer();
    Value closure{platform::Closure([layer](const DR::Args&) -> Value {
        // As in the view test, the frame is changed midway; the result must keep the 20, 30 and 40
        // read before the closure ran.
        layer->setFrame(NSMakeRect(1, 1, 1, 1));
        return 7;
    })};
    EXPECT_EQ(say_to(Value(layer), "x", closure), Value(7.0));
    EXPECT_EQ(layer->frame(), NSMakeRect(7, 20, 30, 40));
    // The text is no amount, point, size or rectangle, so it fails for each of these kinds of
    // word, and the frame stays as the closure case left it.
    for (const char* word : {"x", "origin", "size", "frame"}) {
        EXPECT_ANY_THROW(say_to(Value(layer), word, "wide")) << word;
        EXPECT_EQ(layer->frame(), NSMakeRect(7, 20, 30, 40)) << word;
    }
    EXPECT_THROW(say_to(Value(layer), "y", 1, 2), ArgumentError);

    // On a layout class of layers the words are its own.
    auto layers = std::make_shared<DR::CALayerHelpers>();
    // layer() answers a general value, so it is converted to the typed pointer needed to read the
    // frame; the assertion below guards that conversion.
    auto root = platform::runtime::as<appkit::CALayer>(layers->layer());
    ASSERT_TRUE(root);
    layers->context(Value(root), [&] {
        EXPECT_EQ(layers->frame(appkit::NSMakeRect(1, 2, 3, 4)), Value(NSMakeRect(1, 2, 3, 4)));
        // Bottom 10 with a height of 4 gives y = 6, replacing the 2 set just before.
        EXPECT_EQ(layers->say("bottom", 10), Value(10.0));
    });
    EXPECT_EQ(root->frame(), NSMakeRect(1, 6, 3, 4));
}

TEST_F(LayerFrameWordsTest, NoWordReadsALayer) {
    // The geometry words that read a view or a window when said without a value (the routing's
    // own words among them) need their value on a layer, by name and through the typed words.
    auto layer = sublayer();
    // Some of these would read a view or a window. The frame is checked after each one, since a
    // refused word must not write anything either.
    for (const char* word : {"frame", "left", "right", "origin", "size", "center", "x", "y", "width", "middle"}) {
        EXPECT_THROW(say_to(Value(layer), word), ArgumentError) << word;
        EXPECT_EQ(layer->frame(), NSMakeRect(10, 20, 30, 40)) << word;
    }
    // The typed words called without a value must be refused in the same way as the words said by
    // name.
    layout->context(Value(layer), [&] {
        EXPECT_THROW(layout->frame(), ArgumentError);
        EXPECT_THROW(layout->left(), ArgumentError);
    });
    // Repeats the check on a layout class made for layers, whose words are its own, so the refusal
    // is not particular to the general layout.
    auto layers = std::make_shared<DR::CALayerHelpers>();
    layers->context(layers->layer(), [&] { EXPECT_THROW(layers->frame(), ArgumentError); });

    // A view is still read (a window: WindowFrameWordsTest).
    EXPECT_EQ(say_to(Value(view_in(true)), "frame"), Value(NSMakeRect(10, 10, 100, 40)));
}

}  // namespace
