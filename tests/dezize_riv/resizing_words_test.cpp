// How a view follows its superview: the autoresizing mask from option names and numbers, and
// the content hugging and compression-resistance priorities per orientation.
#include <gtest/gtest.h>

#include "words_fixture.h"

namespace {

using DR::dict;
using DR::sym;
using DR::Value;
using platform::runtime::ArgumentError;
namespace appkit = platform::appkit;
using appkit::NSView;

// The mask and priority tests speak to the element without a tree layout of their own: say hands a
// word to the view held here, and the assertions then read that view directly.
class ResizingWordsTest : public dezize_riv_test::WordsTest {
protected:
    // Read afresh on each say, so a test that assigns a new view here sends its later words to
    // that one.
    std::shared_ptr<NSView> view = std::make_shared<NSView>();

    // Returns whatever the word returns, which lets the tests compare both the answer and the
    // state left on the view.
    Value say(std::string_view word, const DR::Args& args) { return call_to(Value(view), word, args); }
};

TEST_F(ResizingWordsTest, EachOptionByItself) {
    // The six flexible words carry one bit each: left 1, width 2, right 4, bottom 8, height 16,
    // top 32. The others are sums of them: fill is 2 + 16 = 18, fill_top is 2 + 8 = 10,
    // pin_to_center is 1 + 4 + 8 + 32 = 45.
    const std::pair<const char*, long long> options[] = {
        {"flexible_left", 1},    {"flexible_width", 2},   {"flexible_right", 4},    {"flexible_top", 32},
        {"flexible_height", 16}, {"flexible_bottom", 8},  {"rigid_left", 1},        {"rigid_width", 2},
        {"rigid_right", 4},      {"rigid_top", 32},       {"rigid_height", 16},     {"rigid_bottom", 8},
        {"fill", 18},            {"fill_top", 10},        {"fill_bottom", 34},      {"fill_width", 42},
        {"fill_left", 20},       {"fill_right", 17},      {"fill_height", 21},      {"pin_to_top_left", 12},
        {"pin_to_top", 13},      {"pin_to_top_right", 9}, {"pin_to_left", 44},      {"pin_to_center", 45},
        {"pin_to_middle", 45},   {"pin_to_right", 41},    {"pin_to_bottom_left", 36}, {"pin_to_bottom", 37},
        {"pin_to_bottom_right", 33},
    };
    for (const auto& [name, mask] : options) {
        // 63 is all six bits set, so a word that only added its bits to the old mask would leave
        // 63 and be noticed.
        view->setAutoresizingMask(63);
        EXPECT_EQ(say("autoresizing_mask", {sym(name)}), Value(mask)) << name;
        EXPECT_EQ(view->autoresizingMask(), static_cast<unsigned long>(mask)) << name << ": the mask is replaced";
    }
}

TEST_F(ResizingWordsTest, OptionsCombineLeftToRight) {
    struct Case {
        DR::Args options;
        long long mask;
    };
    // The options fold from 0, left to right. A flexible word adds its bit and a rigid word flips
    // it, so the order counts: flexible_left then rigid_left gives 1, then 0, while rigid_left
    // then flexible_left gives 1 and stays 1. A number adds its bits as they are: 34 with
    // flexible_left is 35.
    const Case cases[] = {
        {{}, 0},
        {{sym("fill"), sym("flexible_left")}, 19},
        {{sym("flexible_left"), sym("rigid_left")}, 0},
        {{sym("rigid_left"), sym("flexible_left")}, 1},
        {{sym("rigid_width"), sym("rigid_width")}, 0},
        {{sym("fill"), sym("rigid_height")}, 2},
        {{34}, 34},
        {{34, sym("flexible_left")}, 35},
    };
    for (const Case& c : cases) {
        view->setAutoresizingMask(63);
        EXPECT_EQ(say("autoresizingMask", c.options), Value(c.mask)) << c.options.size() << " options";
        EXPECT_EQ(view->autoresizingMask(), static_cast<unsigned long>(c.mask));
    }
    // Anything else is refused, and the view keeps its mask.
    for (const Value& bad : {sym("flexible"), Value(2.5), Value(-1), Value("fill"), Value(true)}) {
        // The valid fill comes first on purpose: its 18 must not reach the view when the second
        // option is refused. A string is no option name here, only a symbol is, and true does not
        // count as a number.
        EXPECT_THROW(say("autoresizing_mask", {sym("fill"), bad}), ArgumentError) << DR::inspect(bad);
        // 35 is what the last row of the table above left behind.
        EXPECT_EQ(view->autoresizingMask(), 35u);
    }
}

TEST_F(ResizingWordsTest, HuggingAndCompressionPriorities) {
    using O = appkit::NSLayoutConstraintOrientation;
    struct Case {
        const char* word;
        const char* label;
        Value priority;
        Value orientation;
        bool hugging;
        // The orientation that the label's value must resolve to; as numbers, 0 is horizontal and
        // 1 is vertical.
        O set;
    };
    const Case cases[] = {
        {"hugging_priority", "for_orientation", 750, sym("horizontal"), true, appkit::NSLayoutConstraintOrientationHorizontal},
        {"content_hugging_priority", "for_axis", 700, 1, true, appkit::NSLayoutConstraintOrientationVertical},
        {"compression_priority", "for_axis", 250, sym("vertical"), false, appkit::NSLayoutConstraintOrientationVertical},
        {"content_compression_resistance_priority", "for_orientation", 999.5, 0, false,
         appkit::NSLayoutConstraintOrientationHorizontal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + c.label);
        auto fresh = std::make_shared<NSView>();
        // A new view for each row, since the default checks below would otherwise see priorities
        // set by earlier rows.
        view = fresh;
        EXPECT_EQ(say(c.word, {c.priority, dict({{c.label, c.orientation}})}), Value());
        // The view answers in float, so the expected number is narrowed the same way before the
        // exact comparison; 999.5 survives that unchanged.
        float expected = static_cast<float>(c.priority.as_real());
        EXPECT_EQ(c.hugging ? view->contentHuggingPriorityForOrientation(c.set) : view->contentCompressionResistancePriorityForOrientation(c.set),
                  expected);
        // The other orientation and the other property keep their defaults.
        O other = c.set == appkit::NSLayoutConstraintOrientationVertical ? appkit::NSLayoutConstraintOrientationHorizontal
                                                                         : appkit::NSLayoutConstraintOrientationVertical;
        EXPECT_EQ(view->contentHuggingPriorityForOrientation(other), appkit::NSLayoutPriorityDefaultLow);
        EXPECT_EQ(view->contentCompressionResistancePriorityForOrientation(other), appkit::NSLayoutPriorityDefaultHigh);
    }
    // A priority must be a number, and an orientation one of the two names or 0 and 1. The view is
    // still the one of the last row, which set only its compression priority, so its horizontal
    // hugging must still be the default.
    for (const auto& [priority, orientation] : {std::pair{sym("high"), Value(sym("horizontal"))}, {Value(100), sym("diagonal")}, {Value(100), Value(2)}}) {
        EXPECT_THROW(say("hugging_priority", {priority, dict({{"for_orientation", orientation}})}), ArgumentError);
        EXPECT_EQ(view->contentHuggingPriorityForOrientation(appkit::NSLayoutConstraintOrientationHorizontal),
                  appkit::NSLayoutPriorityDefaultLow);
    }
}

}  // namespace
