// The value calculators: percent expressions, single dimensions, sizes, origins and frames.
#include <gtest/gtest.h>

#include "dezize_riv/toolkit.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/view.h"
#include "support/comma_locale.h"

namespace {

using DR::sym;
using DR::Value;
using platform::Point;
using platform::Rect;
using platform::Size;
namespace appkit = platform::appkit;
using appkit::NSMakeRect;

// A view whose intrinsic size a test sets directly, with no metric in either direction until it
// does. The symbols auto and scale are resolved from this size.
class IntrinsicView : public appkit::NSView {
public:
    Size intrinsic{appkit::NSViewNoInstrinsicMetric, appkit::NSViewNoInstrinsicMetric};
    Size intrinsicContentSize() const override { return intrinsic; }
};

// An element at (5, 6), 100 by 50, inside a superview of the given size.
struct CalcScene {
    // Both views are held for the length of a test. Shares such as "50%" are taken of the size of
    // super, unless a reference is passed.
    std::shared_ptr<appkit::NSView> super;
    std::shared_ptr<IntrinsicView> view = std::make_shared<IntrinsicView>();
    // The default intrinsic size has a height of 21 but no width metric, so auto shows both
    // outcomes: 21 for the height and 0 for the width.
    explicit CalcScene(double w = 300, double h = 200, Size intrinsic = {appkit::NSViewNoInstrinsicMetric, 21})
        : super(std::make_shared<appkit::NSView>(NSMakeRect(0, 0, w, h))) {
        view->setFrame(NSMakeRect(5, 6, 100, 50));
        view->intrinsic = intrinsic;
        super->addSubview(view);
    }
    Value element() const { return Value(view); }
    // Turns the name into a symbol, since a text is refused as a dimension. A nil reference means
    // that the element's superview is measured.
    Value calc(const char* dimension, const Value& value, const Value& reference = Value()) const {
        return DR::calculate(element(), sym(dimension), value, reference);
    }
};

// Gives the message of the exception that f throws, or "no error" if f returns, so a missing throw
// shows up as a text that does not match.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(PercentExpressions, ParseAShareAndAnOffset) {
    // A text splits into a share and an offset: "100% - 40" has the factor 100 / 100 = 1 and the
    // constant -40. Without a percent sign the factor is 0 and the whole number is the constant,
    // as with "20".
    struct Case {
        const char* text;
        double factor;
        double constant;
    };
    // What cannot be read counts as 0 and does not throw: "50%*2" has no offset after the percent
    // sign, and in "100% + -40" a second sign follows the first. A number ends where it stops
    // making sense, so "0x10" reads as 0 and "1__0" as 1, while the single underscore in "1_000"
    // is skipped. An exponent is understood: "1e2%" is 100%.
    const Case cases[] = {
        {"100%", 1.0, 0.0},      {"100% - 40", 1.0, -40.0}, {"50%+10", 0.5, 10.0}, {"20", 0, 20.0},
        {"12.5%", 0.125, 0.0},   {"%", 0.0, 0.0},           {"100%-40%", 1.0, -40.0}, {"50%*2", 0.5, 0.0},
        {"100% + -40", 1.0, 0.0}, {"abc%", 0.0, 0.0},        {"1_000", 0, 1000.0},    {"1e2%", 1.0, 0.0},
        {"0x10", 0, 0.0},        {"1__0", 0, 1.0},          {".5%", 0.005, 0.0},     {"\t20", 0, 20.0},
    };
    for (const auto& c : cases) {
        auto calculator = DR::Calculator::scan(c.text);
        EXPECT_DOUBLE_EQ(calculator->factor(), c.factor) << c.text;
        EXPECT_DOUBLE_EQ(calculator->constant(), c.constant) << c.text;
    }
    // scan drops spaces before it looks in the memo, so both spellings lead to one calculator. A
    // tab is kept and makes the text a different one.
    EXPECT_EQ(DR::Calculator::scan("100% - 40"), DR::Calculator::scan("100%-  40")) << "spaces do not count";
    EXPECT_NE(DR::Calculator::scan("100%-40"), DR::Calculator::scan("100%-\t40")) << "tabs do";
    // "100%" was scanned among the cases above, so this scan has to find it in the memo and add
    // nothing.
    auto size = DR::Calculator::memo().size();
    DR::Calculator::scan("100%");
    EXPECT_EQ(DR::Calculator::memo().size(), size);
    EXPECT_DOUBLE_EQ(DR::Calculator("100% - 40").constant(), 0.0) << "the constructor keeps the spaces";
    // The number is beyond the range of a double and reads as infinity, not as an error.
    EXPECT_TRUE(std::isinf(DR::read_number("1e400")));
}

// The desktop runs in its user's locale: "12.5" is twelve and a half in German too, and the
// toolkit's messages show it so.
TEST(PercentExpressions, ReadAndShownWithADecimalPointInEveryLocale) {
    // Puts a locale with a decimal comma in force. Where that cannot be done, failure gives the
    // reason and the test is skipped, not failed.
    testsupport::CommaLocale comma;
    if (!comma.failure().empty()) GTEST_SKIP() << comma.failure();
    EXPECT_DOUBLE_EQ(DR::read_number("12.5"), 12.5);
    // A reader that followed the locale would stop at the point and give an offset of 0.
    EXPECT_DOUBLE_EQ(DR::Calculator::scan("50% - 0.5")->constant(), -0.5);
    EXPECT_DOUBLE_EQ(DR::Calculator("12.5%").factor(), 0.125);
    EXPECT_EQ(DR::inspect(Value(0.25)), "0.25");
    EXPECT_EQ(DR::inspect(Value(1e-5)), "1.0e-05");
}

TEST(ValueResolution, SingleDimensions) {
    // These sides give fractions: 50% of 101 is 50.5, which becomes 51, and -50% becomes -51, so
    // halves round away from zero. The full height of 380.4 becomes 380.
    CalcScene wide(101, 380.4);
    struct Case {
        const char* dimension;
        Value value;
        Value expected;
    };
    // A plain number, a text without a percent sign and an array come back unchanged, and so does
    // the text "full". Only the symbol full means the side of the superview. The symbol auto means
    // the intrinsic side, with 0 where there is no metric.
    const Case cases[] = {
        {"width", Value(12.5), Value(12.5)},
        {"width", Value("50%"), Value(51)},
        {"width", Value("-50%"), Value(-51)},
        {"height", sym("full"), Value(380)},
        {"width", Value("20"), Value("20")},
        {"width", Value("full"), Value("full")},
        {"width", sym("auto"), Value(0.0)},
        {"height", sym("auto"), Value(21.0)},
        {"width", Value::array({1, 2}), Value::array({1, 2})},
    };
    for (const auto& c : cases) EXPECT_EQ(wide.calc(c.dimension, c.value), c.expected) << c.value.describe();
    CalcScene even(100, 100);
    // 50% of 100 less 0.5 is 49.5, and the result is 50: rounding comes after the offset has been
    // applied, not before.
    EXPECT_EQ(even.calc("width", Value("50% - 0.5")), Value(50));
    CalcScene app(610, 380);
    EXPECT_EQ(app.calc("width", Value("100% - 40")), Value(570));
    // A closure runs with the element and its result is taken as it is.
    Value closure(DR::Block([](const DR::Args& args) { return Value(args.at(0).is_object() ? "50%" : "?"); }));
    EXPECT_EQ(app.calc("frame", closure), Value("50%"));
    // A reference replaces the superview.
    auto reference = std::make_shared<appkit::NSView>(NSMakeRect(0, 0, 40, 40));
    EXPECT_EQ(app.calc("width", Value("50%"), Value(reference)), Value(20));
    // A Parent around a view is accepted as the reference in place of the view, so 100% is its
    // height of 40.
    auto parent = std::make_shared<DR::Parent>(Value(reference));
    EXPECT_EQ(app.calc("height", Value("100%"), Value(parent)), Value(40));
}

TEST(ValueResolution, ErrorsAndTheirTexts) {
    // With no superview and no reference there is nothing to take a share of. The error names the
    // value, the dimension and the view.
    auto lone = std::make_shared<appkit::NSView>();
    Value view(lone);
    EXPECT_EQ(error_of([&] { DR::calculate(view, sym("width"), Value("50%")); }),
              "Cannot calculate \"50%\" of :width because view " + lone->describe() + " has no superview.");
    EXPECT_THROW(DR::calculate(view, sym("width"), Value("50%")), DR::NoSuperviewError);
    auto layer = appkit::CALayer::layer();
    EXPECT_THROW(DR::calculate(Value(layer), sym("width"), sym("full")), DR::NoSuperviewError) << "a layer has no superview";
    CalcScene s;
    EXPECT_EQ(error_of([&] { s.calc("x", Value("50%")); }), "Unknown dimension x");
    EXPECT_EQ(error_of([&] { DR::calculate(s.element(), Value("width"), Value("50%")); }), "Unknown dimension width")
        << "a string is no dimension";
    EXPECT_THROW(s.calc("width", Value("1e400%")), std::runtime_error) << "an infinite share reaches no frame";
}

TEST(SizeValues, Forms) {
    // The superview is 610 by 380, the element 100 by 50 and its intrinsic size 40 by 20, so an
    // expected pair shows which of the three it was taken from.
    CalcScene s(610, 380, {40, 20});
    struct Case {
        Value value;
        Size expected;
    };
    // A side missing from a dictionary stays the element's own, and "w" wins over "width" unless
    // it is nil. The symbol scale derives one side from the other by the intrinsic ratio, 40 / 20
    // = 2: a height of 100 gives a width of 200, and a width of 100 gives a height of 50. A share
    // is resolved first, so "50%" of 380 is 190 high and 380 wide.
    const Case cases[] = {
        {Value::array({"100%", 50}), {610, 50}},
        {Value::array({"100% - 40", "50%"}), {570, 190}},
        {DR::dict({{"width", 200}}), {200, 50}},
        {Value::dictionary(), {100, 50}},
        {DR::dict({{"w", 10}, {"width", 20}}), {10, 50}},
        {DR::dict({{"w", Value()}, {"width", 20}}), {20, 50}},
        {Value::array({sym("scale"), 100}), {200, 100}},
        {Value::array({100, sym("scale")}), {100, 50}},
        {Value::array({sym("scale"), "50%"}), {380, 190}},
        {sym("auto"), {40, 20}},
        {sym("full"), {610, 380}},
    };
    for (const auto& c : cases) EXPECT_EQ(s.calc("size", c.value), Value(c.expected)) << c.value.describe();
    // The full size is rounded side by side to the nearest whole number: 333.4 to 333 and 200.6 to
    // 201.
    CalcScene odd(333.4, 200.6);
    EXPECT_EQ(odd.calc("size", sym("full")), Value(Size{333, 201}));
    // A finished size, and a plain number that is no form of a size, come back unchanged.
    EXPECT_EQ(s.calc("size", Value(Size{1, 2})), Value(Size{1, 2}));
    EXPECT_EQ(s.calc("size", Value(7)), Value(7));
    // A scaled side needs the other side as its base, so two of them leave nothing to start from.
    EXPECT_EQ(error_of([&] { s.calc("size", Value::array({sym("scale"), sym("scale")})); }),
              "Either width or height can be :scale, but not both");
    EXPECT_EQ(error_of([&] { s.calc("size", sym("center")); }), "Unrecognized amount symbol :center in DezizeRiv#calculate_size");
    // A height missing from a list is refused; it is not filled in from the element as one missing
    // from a dictionary is.
    EXPECT_THROW(s.calc("size", Value::array({1})), platform::TypeError);
    // Without an intrinsic height there is no ratio to scale by.
    CalcScene flat(300, 200, {appkit::NSViewNoInstrinsicMetric, appkit::NSViewNoInstrinsicMetric});
    EXPECT_THROW(flat.calc("size", Value::array({sym("scale"), 10})), std::runtime_error);
}

TEST(OriginValues, Forms) {
    CalcScene s(300, 200);  // the element: (5, 6), 100 by 50
    struct Case {
        // Says whether the result is the element's origin or its middle. With right at 300 the
        // origin is 300 - 100 = 200, but the center is 300 - 50 = 250, since the middle lies half
        // a width from the edge.
        const char* dimension;
        // With relative true, the direction keys move the element and no longer name its edges:
        // right 10 gives 5 + 10 = 15 and down 5 gives 6 + 5 = 11, or 6 - 5 = 1 when flipped. If
        // both left and right are there, left counts: 5 - 4 = 1. An x replaces the starting point,
        // so x 100 with left 10 gives 90. With relative false, right is an edge again: 10 - 100 =
        // -90.
        Value value;
        Point expected;
    };
    // Among absolute keys right wins over x, and x wins over left unless x is nil. An axis that is
    // not mentioned keeps the element's own coordinate. A bottom of 300 puts the origin at 300 -
    // 50 = 250.
    const Case cases[] = {
        {"origin", Value::array({20, 20}), {20, 20}},
        {"origin", Value::array({"50%", 10}), {150, 10}},
        {"origin", sym("center"), {100, 75}},
        {"center", sym("center"), {150, 100}},
        {"origin", DR::dict({{"x", 10}}), {10, 6}},
        {"origin", DR::dict({{"right", 300}}), {200, 6}},
        {"origin", DR::dict({{"right", 300}, {"x", 5}}), {200, 6}},
        {"origin", DR::dict({{"x", 5}, {"left", 9}}), {5, 6}},
        {"origin", DR::dict({{"x", Value()}, {"left", 9}}), {9, 6}},
        {"origin", DR::dict({{"top", 40}}), {5, 40}},
        {"origin", DR::dict({{"bottom", 300}}), {5, 250}},
        {"origin", Value::dictionary(), {5, 6}},
        {"center", DR::dict({{"x", 10}}), {10, 31}},
        {"center", DR::dict({{"right", 300}}), {250, 31}},
        {"origin", DR::dict({{"relative", true}, {"right", 10}}), {15, 6}},
        {"origin", DR::dict({{"relative", true}, {"right", 10}, {"left", 4}}), {1, 6}},
        {"origin", DR::dict({{"relative", true}, {"down", 5}}), {5, 11}},
        {"origin", DR::dict({{"relative", true}, {"down", 5}, {"flipped", true}}), {5, 1}},
        {"origin", DR::dict({{"relative", true}, {"x", 100}, {"left", 10}}), {90, 6}},
        {"origin", DR::dict({{"relative", true}, {"x", "50%"}}), {150, 6}},
        {"center", DR::dict({{"relative", true}}), {55, 31}},
        {"origin", DR::dict({{"relative", false}, {"right", 10}}), {-90, 6}},
    };
    for (const auto& c : cases) EXPECT_EQ(s.calc(c.dimension, c.value), Value(c.expected)) << c.dimension << " " << c.value.describe();
    EXPECT_EQ(s.calc("origin", Value(Point{1, 2})), Value(Point{1, 2}));
    EXPECT_TRUE(s.calc("origin", Value()).is_nil());
    // The size and the view to center in are passed directly here. The result is the same as
    // through calculate: (300 - 100) / 2 = 100 and (200 - 50) / 2 = 75.
    EXPECT_EQ(DR::OriginCalculator::calculate_origin(s.element(), sym("origin"), sym("center"), Value(Size{100, 50}),
                                                     Value(std::make_shared<appkit::NSView>(NSMakeRect(0, 0, 300, 200)))),
              Value(Point{100, 75}));
    EXPECT_THROW(s.calc("origin", Value::array({1})), platform::TypeError);
    // An absolute reading passes over a nil x, but a relative move by nil has no amount and
    // throws.
    EXPECT_THROW(s.calc("origin", DR::dict({{"relative", true}, {"left", Value()}})), platform::TypeError);
}

TEST(FrameValues, Forms) {
    CalcScene s(300, 200);
    struct Case {
        Value value;
        Rect expected;
    };
    // A list holds either an origin and a size or four numbers in the order x, y, width, height.
    // In a dictionary center wins over origin and is turned into an origin by the resolved size:
    // the middle (150, 100) with a size of 20 by 10 gives (140, 95). A size of false counts as
    // left out, so width is read instead. As for origins, right wins over x: 150 - 100 = 50.
    const Case cases[] = {
        {Value::array({Value::array({0, 0}), Value::array({"100%", "100%"})}), {{0, 0}, {300, 200}}},
        {Value::array({Value::array({20, 20}), Value::array({"100% - 40", 140})}), {{20, 20}, {260, 140}}},
        {Value::array({1, 2, 3, 4}), {{1, 2}, {3, 4}}},
        {DR::dict({{"width", 691}, {"height", 450}}), {{5, 6}, {691, 450}}},
        {DR::dict({{"x", 20}, {"y", 160}, {"width", 650}, {"height", 185}}), {{20, 160}, {650, 185}}},
        {sym("full"), {{0, 0}, {300, 200}}},
        {sym("auto"), {{0, 0}, {0, 21}}},  // the intrinsic size, no metric as 0
        {sym("center"), {{100, 75}, {100, 50}}},
        {DR::dict({{"center", Value::array({150, 100})}, {"origin", Value::array({0, 0})}}), {{100, 75}, {100, 50}}},
        {DR::dict({{"center", sym("center")}, {"size", Value::array({20, 10})}}), {{140, 95}, {20, 10}}},
        {DR::dict({{"size", Value(false)}, {"width", 10}}), {{5, 6}, {10, 50}}},
        {Value::dictionary(), {{5, 6}, {100, 50}}},
        {Value::array({DR::dict({{"relative", true}, {"right", 10}}), Value::array({50, 50})}), {{15, 6}, {50, 50}}},
        // Dictionaries of numbers: what they leave out is the element's own, decimals keep their
        // fractions; any other key or value takes the general road.
        {DR::dict({{"x", 20}, {"y", 160}}), {{20, 160}, {100, 50}}},
        {DR::dict({{"height", 7.5}, {"x", -3}}), {{-3, 6}, {100, 7.5}}},
        {DR::dict({{"y", 0}, {"width", 0.25}, {"x", 1.5}, {"height", 0}}), {{1.5, 0}, {0.25, 0}}},
        {DR::dict({{"x", 20}, {"w", 30}}), {{20, 6}, {30, 50}}},
        {DR::dict({{"x", "50%"}, {"width", 10}}), {{150, 6}, {10, 50}}},
        {DR::dict({{"x", 20}, {"right", 150}}), {{50, 6}, {100, 50}}},
    };
    for (const auto& c : cases) EXPECT_EQ(s.calc("frame", c.value), Value(c.expected)) << c.value.describe();
    CalcScene centred(300, 200);
    // An odd width in a superview of 300 gives an x of 150 - 50.5 = 99.5.
    centred.view->setFrame(NSMakeRect(0, 0, 101, 10));
    EXPECT_EQ(centred.calc("frame", sym("center")).as_rect().origin.x, 99.5) << "the half-size shift keeps its fraction";
    EXPECT_EQ(s.calc("frame", Value(Rect{{1, 2}, {3, 4}})), Value(Rect{{1, 2}, {3, 4}}));
    // A text passes through untouched, but a list of three entries or of none is refused and shown
    // in the message, whole decimals with their ".0".
    EXPECT_EQ(s.calc("frame", Value("x")), Value("x"));
    EXPECT_EQ(error_of([&] { s.calc("frame", Value::array({1, 2, 3})); }), "Don't know what to do with frame value [1, 2, 3]");
    EXPECT_EQ(error_of([&] { s.calc("frame", Value::array()); }), "Don't know what to do with frame value []");
    EXPECT_EQ(error_of([&] { s.calc("frame", Value::array({10.0, 20.0, 30.0})); }),
              "Don't know what to do with frame value [10.0, 20.0, 30.0]");
    // scale is good for one side in a size list; on its own it describes no frame.
    EXPECT_EQ(error_of([&] { s.calc("frame", sym("scale")); }), "Unrecognized amount symbol :scale in DezizeRiv#calculate_frame");
    // An element without a frame is refused by the same words whichever part is left out.
    const Value frameless("text");
    // Each of these dictionaries leaves out at least one part, which has to come from the frame of
    // the element, and a text has none.
    for (const Value& value : {DR::dict({{"x", 1}, {"y", 2}, {"width", 3}}), DR::dict({{"height", 4}}), Value::dictionary()})
        EXPECT_EQ(error_of([&] { DR::calculate(frameless, sym("frame"), value); }), "undefined method `frame' for \"text\"")
            << value.describe();
    // With all four parts given nothing is read from the element, so even a text passes as one.
    EXPECT_EQ(DR::calculate(frameless, sym("frame"), DR::dict({{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}})),
              Value(Rect{{1, 2}, {3, 4}}));
}

// A list of two pairs of numbers and texts: the size resolves before the origin, each side or
// coordinate is refused by its own name, and a pair of anything else takes the general road.
TEST(FrameValues, PairsOfNumbersAndTexts) {
    CalcScene s(300, 200);
    auto frame = [](Value origin, Value size) { return Value::array({std::move(origin), std::move(size)}); };
    // 50% of 300 less 10 is 140, and 25% of 200 plus 1 is 51. The plain 2.5 is no share and keeps
    // its fraction.
    EXPECT_EQ(s.calc("frame", frame(Value::array({"50% - 10", 2.5}), Value::array({"100%", "25% + 1"}))),
              Value(Rect{{140, 2.5}, {300, 51}}));
    struct Case {
        Value value;
        std::string error;
    };
    // The first two cases have a bad text in the origin as well as in the size, and the message
    // names the size, which shows the order. "7" is refused although it looks like a number: a
    // text without a percent sign is not converted.
    const Case cases[] = {
        {frame(Value::array({"a", 0}), Value::array({"b", 0})), "a width must be a number, not \"b\""},
        {frame(Value::array({"a", 0}), Value::array({0, "b"})), "a height must be a number, not \"b\""},
        {frame(Value::array({"a", 0}), Value::array({0, 0})), "x must be a number, not \"a\""},
        {frame(Value::array({0, "a"}), Value::array({0, 0})), "y must be a number, not \"a\""},
        {frame(Value::array({"7", 0}), Value::array({1, 1})), "x must be a number, not \"7\""},
        {frame(Value::array({0, Value()}), Value::array({0, 0})), "y must be a number, not nil"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { s.calc("frame", c.value); }), c.error) << c.value.describe();
}

}  // namespace
