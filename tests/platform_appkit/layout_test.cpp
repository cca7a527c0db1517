// Constraints and the layout pass: from constraints held by views to the frames they give.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "model_fixture.h"
#include "platform/appkit/box.h"
#include "platform/appkit/control.h"
#include "platform/appkit/layout_constraint.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit/text_view.h"

namespace platform {
// Frames print as numbers when a comparison fails.
inline void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{{" << r.origin.x << ", " << r.origin.y << "}, {" << r.size.width << ", " << r.size.height << "}}";
}
}  // namespace platform

namespace platform::appkit {

using namespace platform::services;
namespace {

using Constraint = std::shared_ptr<NSLayoutConstraint>;
using View = std::shared_ptr<NSView>;

constexpr NSLayoutAttribute Left = NSLayoutAttributeLeft, Right = NSLayoutAttributeRight, Top = NSLayoutAttributeTop,
                            Bottom = NSLayoutAttributeBottom, Width = NSLayoutAttributeWidth, Height = NSLayoutAttributeHeight,
                            Leading = NSLayoutAttributeLeading, Trailing = NSLayoutAttributeTrailing,
                            CenterX = NSLayoutAttributeCenterX, CenterY = NSLayoutAttributeCenterY,
                            Baseline = NSLayoutAttributeBaseline;
constexpr NSLayoutRelation Eq = NSLayoutRelationEqual, Le = NSLayoutRelationLessThanOrEqual, Ge = NSLayoutRelationGreaterThanOrEqual;

// Builds a constraint without installing it, so a test can choose the holder itself. The factory
// checks its arguments before the priority is set, which is why the refusal test can pass a null
// first view through here and still see the factory's exception.
Constraint make(const View& a, NSLayoutAttribute a1, NSLayoutRelation r, const View& b, NSLayoutAttribute a2, double m, double c,
                float priority = NSLayoutPriorityRequired) {
    auto constraint = NSLayoutConstraint::constraintWithItem(a, a1, r, b, a2, m, c);
    constraint->setPriority(priority);
    return constraint;
}

// Installs a constraint where the layout toolkit does: on the nearest common ancestor of its
// two views, or on its one view.
Constraint install(const Constraint& c) {
    // Climbs from the first view until the second lies at or below the holder. For a child tied to
    // its container the climb stops at the container, because a view counts as its own descendant.
    // With no second view the holder stays the first one. The views must already be in their tree,
    // since the climb follows superviews.
    View holder = c->firstItem();
    if (auto second = c->secondItem()) {
        while (holder && !second->isDescendantOf(*holder)) holder = holder->superview();
    }
    // The climb has run off the top: the two views share no ancestor. Throwing here makes a badly
    // built test fail at its cause and not in the frames it expects.
    if (!holder) throw std::logic_error("no common ancestor in the test's tree");
    holder->addConstraint(c);
    return c;
}

// A label as the application's styles make one: sized to its text, no bezel, no background.
std::shared_ptr<NSTextField> label(const std::string& text) {
    // The text goes in before sizeToFit so that there is something to measure. The frame set here
    // matters little once translation is off, because the layout pass measures the text again.
    auto field = std::make_shared<NSTextField>();
    field->setStringValue(text);
    field->sizeToFit();
    field->setBezeled(false);
    field->setDrawsBackground(false);
    field->setEditable(false);
    field->setSelectable(false);
    return field;
}

// Collects what the window model logs.
struct LogLines {
    std::vector<std::string> lines;
    LogLines() {
        // The sink keeps a pointer to this object, so it must not be copied or moved afterwards.
        // Each line is copied into a string because a string_view does not own its characters.
        // Tests create this before they build constraints, so that early warnings are caught too.
        set_log_sink([this](std::string_view line) { lines.emplace_back(line); });
    }
    std::size_t count(const std::string& part) const {
        std::size_t n = 0;
        // Counts lines and not occurrences: the comparison adds 0 or 1, so a line that contains
        // the part twice still counts once.
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
};

class LayoutTest : public ModelTest {};

// A rectangle given in the container's y-down layout space, in the container's own convention.
CGRect in_convention(const NSView& container, CGRect r) {
    if (container.isFlipped()) return r;
    // Measures from the other edge: in a container 100 high, a rectangle at y 10 and 30 high goes
    // to 100 - 10 - 30 = 60. Applying it twice gives the first value back. The container's height
    // is read at the time of the call, so it must have its final size by then.
    return CGRect{{r.origin.x, container.frame().size.height - r.origin.y - r.size.height}, r.size};
}

TEST_F(LayoutTest, TheFactoryRefusesConstraintsItCannotSolve) {
    auto v = std::make_shared<NSView>();
    auto w = std::make_shared<NSView>();
    struct Row {
        const char* what;
        std::function<void()> make;
    };
    // Each row spoils one thing and leaves the rest valid. The first seven are turned away by the
    // factory; the last three start from something valid and are turned away by a setter. The
    // views share no tree here, which shows that building a constraint does not need a common
    // ancestor.
    const Row refused[] = {
        {"no first item", [&] { make(nullptr, Width, Eq, nullptr, Width, 1, 10); }},
        {"a location with no second item", [&] { make(v, Left, Eq, nullptr, NSLayoutAttributeNotAnAttribute, 1, 10); }},
        {"no attribute of the first item", [&] { make(v, NSLayoutAttributeNotAnAttribute, Eq, w, Left, 1, 0); }},
        {"no attribute of the second item", [&] { make(v, Left, Eq, w, NSLayoutAttributeNotAnAttribute, 1, 0); }},
        {"an unknown relation", [&] { make(v, Width, static_cast<NSLayoutRelation>(5), nullptr, Width, 1, 0); }},
        {"an infinite constant", [&] { make(v, Width, Eq, nullptr, Width, 1, INFINITY); }},
        {"a NaN multiplier", [&] { make(v, Width, Eq, w, Width, std::nan(""), 0); }},
        {"a NaN constant later", [&] { make(v, Width, Eq, nullptr, Width, 1, 10)->setConstant(std::nan("")); }},
        {"a NaN priority", [&] { make(v, Width, Eq, nullptr, Width, 1, 10)->setPriority(std::nanf("")); }},
        {"a NaN hugging priority", [&] { v->setContentHuggingPriority_forOrientation(std::nanf(""), NSLayoutConstraintOrientationVertical); }},
    };
    for (const Row& row : refused) EXPECT_THROW(row.make(), std::invalid_argument) << row.what;
    // The refused NaN must leave the earlier priority in place, so a failed setter changes
    // nothing.
    EXPECT_EQ(v->contentHuggingPriorityForOrientation(NSLayoutConstraintOrientationVertical), NSLayoutPriorityDefaultLow);

    // A size with no second item is a plain number; by name the factory reaches the same code.
    auto width = runtime::send(NSLayoutConstraint::runtime_class().value(),
                               "constraintWithItem:attribute:relatedBy:toItem:attribute:multiplier:constant:",
                               {Value(v), 7, 0, Value(), 0, 1, 180});
    auto c = runtime::as<NSLayoutConstraint>(width);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->secondItem(), nullptr);
    EXPECT_EQ(c->constant(), 180);
    EXPECT_EQ(c->priority(), NSLayoutPriorityRequired);
    // A finite priority above the top of the range is brought down to required, unlike NaN, which
    // throws.
    c->setPriority(5000);
    EXPECT_EQ(c->priority(), NSLayoutPriorityRequired);
}

TEST_F(LayoutTest, ChangesToConstraintsMarkTheViewsThatSolveThem) {
    auto container = std::make_shared<NSView>(NSMakeRect(0, 0, 200, 100));
    auto child = std::make_shared<NSView>();
    container->addSubview(child);
    // The two constraints differ in their holder: this one ties the child to the container and is
    // added to the container, while the width concerns the child alone and is added to the child.
    auto between = make(child, Left, Eq, container, Left, 1, 10);
    auto own_width = make(child, Width, Eq, nullptr, Width, 1, 50);
    struct Row {
        const char* what;
        std::function<void()> change;
        bool container_marked, child_marked;
    };
    // The rows form one sequence and cannot be reordered: each starts from what the earlier ones
    // left behind. "The same constant" sets the 10 that the constraint was made with, and
    // "removing it again" needs the removal just before it. Calls that change nothing must mark
    // nothing, or layout would be run again for no reason.
    const Row rows[] = {
        {"adding to the container", [&] { container->addConstraint(between); }, true, false},
        {"adding it again", [&] { container->addConstraint(between); }, false, false},
        {"the same constant", [&] { between->setConstant(10); }, false, false},
        {"a new constant", [&] { between->setConstant(12); }, true, false},
        {"a new priority", [&] { between->setPriority(750); }, true, false},
        {"removing it", [&] { container->removeConstraint(between); }, true, false},
        {"removing it again", [&] { container->removeConstraint(between); }, false, false},
        {"a view's own width: its superview solves it", [&] { child->addConstraint(own_width); }, true, true},
        {"its constant", [&] { own_width->setConstant(60); }, true, true},
        {"translation switched off", [&] { child->setTranslatesAutoresizingMaskIntoConstraints(false); }, true, false},
        {"hugging", [&] { child->setContentHuggingPriority_forOrientation(300, NSLayoutConstraintOrientationHorizontal); }, true, false},
    };
    for (const Row& row : rows) {
        // Both marks are cleared first, so what is read after the change comes from that change
        // alone.
        container->setNeedsLayout(false);
        child->setNeedsLayout(false);
        row.change();
        EXPECT_EQ(container->needsLayout(), row.container_marked) << row.what;
        EXPECT_EQ(child->needsLayout(), row.child_marked) << row.what;
    }
    // The tie was removed in the sequence, while the child's own width is still installed and
    // serves the next check.
    EXPECT_EQ(container->constraints().size(), 0u);
    EXPECT_EQ(child->constraints().size(), 1u);

    // A constraint added to a second view moves there.
    container->addConstraint(own_width);
    // A constraint has one holder at a time, so adding it elsewhere also takes it out of the old
    // holder's list.
    EXPECT_TRUE(child->constraints().empty());
    EXPECT_EQ(own_width->holder(), container);
}

// One constraint as a table row writes it: `first.attribute relation second.attribute * m + c`,
// where 'v' is the view being placed, 'a' a sibling that keeps its frame and 'c' the container.
struct Spec {
    char first;
    NSLayoutAttribute attribute;
    NSLayoutRelation relation;
    char second;  // 0: none, the constant alone
    NSLayoutAttribute attribute2;
    double multiplier;
    double constant;
    float priority;
};
// An equality between two views. The constant comes before the multiplier here, the reverse of the
// order in Spec and make, because most rows give an offset and few a factor; the two are swapped
// back in the body.
Spec rel(char a, NSLayoutAttribute x, char b, NSLayoutAttribute y, double c = 0, double m = 1, float p = NSLayoutPriorityRequired) {
    return {a, x, Eq, b, y, m, c, p};
}
// A size of the placed view against a plain number. The second letter is 0, which the test's
// lookup turns into a null view, and the multiplier of 1 has nothing to act on.
Spec size(NSLayoutAttribute x, NSLayoutRelation r, double c, float p = NSLayoutPriorityRequired) {
    return {'v', x, r, 0, NSLayoutAttributeNotAnAttribute, 1, c, p};
}

TEST_F(LayoutTest, SolvesEveryAttributeInFlippedAndUnflippedContainers) {
    struct Row {
        const char* what;
        std::vector<Spec> specs;
        CGRect expected;  // the placed view's frame in the container's y-down layout space
    };
    // Some rows traced in the 200 by 100 container: edges at 10 and 200 - 10 give a width of 180.
    // Against the sibling at (20, 10, 50, 30), left is 20 + 50 + 8 = 78, top is 10 + 30 = 40 and
    // the width is twice 50. A lone right edge at 190 moves a view 3 wide to 187. A baseline at 50
    // with a height of 20 puts the top at 30. A required maximum of 60 cuts down a preferred 100.
    const Row rows[] = {
        {"edges to the container",
         {rel('v', Left, 'c', Left, 10), rel('v', Right, 'c', Right, -10), rel('v', Top, 'c', Top, 5), rel('v', Bottom, 'c', Bottom, -5)},
         NSMakeRect(10, 5, 180, 90)},
        {"leading and trailing are left and right",
         {rel('v', Leading, 'c', Leading, 10), rel('v', Trailing, 'c', Trailing, -10), rel('v', Top, 'c', Top), size(Height, Eq, 20)},
         NSMakeRect(10, 0, 180, 20)},
        {"centres", {rel('v', CenterX, 'c', CenterX), rel('v', CenterY, 'c', CenterY), size(Width, Eq, 40), size(Height, Eq, 20)},
         NSMakeRect(80, 40, 40, 20)},
        {"against a sibling that keeps its frame",
         {rel('v', Left, 'a', Right, 8), rel('v', Top, 'a', Bottom), rel('v', Width, 'a', Width, 0, 2), rel('v', Height, 'a', Height, 0, 0.5)},
         NSMakeRect(78, 40, 100, 15)},
        {"shares of the container", {rel('v', Width, 'c', Width, 0, 0.5), rel('v', Height, 'c', Height, 0, 0.25)},
         NSMakeRect(1, 2, 100, 25)},
        {"a position alone keeps the size", {rel('v', Left, 'c', Left, 10), rel('v', Top, 'c', Top, 10)}, NSMakeRect(10, 10, 3, 4)},
        {"a size alone keeps the position", {size(Width, Eq, 50), size(Height, Eq, 60)}, NSMakeRect(1, 2, 50, 60)},
        {"a right edge alone moves the view, keeping its size", {rel('v', Right, 'c', Right, -10)}, NSMakeRect(187, 2, 3, 4)},
        {"required bounds", {size(Width, Ge, 50), size(Height, Le, 2)}, NSMakeRect(1, 2, 50, 2)},
        {"a required bound over a preferred size", {size(Width, Eq, 100, 750), size(Width, Le, 60)}, NSMakeRect(1, 2, 60, 4)},
        {"the stronger of two preferred sizes", {size(Width, Eq, 30, 250), size(Width, Eq, 70, 500)}, NSMakeRect(1, 2, 70, 4)},
        {"a bound that the preferred size meets", {size(Width, Eq, 30, 250), size(Width, Ge, 20, 500)}, NSMakeRect(1, 2, 30, 4)},
        {"a view without text has its baseline at its bottom", {rel('v', Baseline, 'c', Top, 50), size(Height, Eq, 20)},
         NSMakeRect(1, 30, 3, 20)},
        {"the view's own aspect", {size(Height, Eq, 30), rel('v', Width, 'v', Height, 0, 2)}, NSMakeRect(1, 2, 60, 30)},
        {"the weakest priority still beats the kept frame", {size(Width, Eq, 50, 1)}, NSMakeRect(1, 2, 50, 4)},
        {"a preferred place that the bounds allow",
         {{'v', Right, Ge, 'c', Left, 1, 10, NSLayoutPriorityRequired}, size(Width, Ge, 20), rel('v', Left, 'c', Left, 0, 1, 250)},
         NSMakeRect(0, 2, 20, 4)},
    };
    // The same table runs in both conventions. Constraints speak of top and bottom, so the outcome
    // in layout space must not depend on which way the container's y axis points.
    for (bool flipped : {true, false}) {
        for (const Row& row : rows) {
            View container = flipped ? View(std::make_shared<FlippedView>(NSMakeRect(0, 0, 200, 100)))
                                     : std::make_shared<NSView>(NSMakeRect(0, 0, 200, 100));
            auto a = std::make_shared<NSView>(in_convention(*container, NSMakeRect(20, 10, 50, 30)));
            // The starting frame uses four different small numbers, so a coordinate that no
            // constraint touches is easy to recognise in the expected frame: x 1, y 2, width 3,
            // height 4.
            auto v = std::make_shared<NSView>(in_convention(*container, NSMakeRect(1, 2, 3, 4)));
            container->addSubview(a);
            container->addSubview(v);
            // This switch decides the roles: the view is solved from its constraints, while the
            // sibling, left as it is, keeps its frame and acts as a given.
            v->setTranslatesAutoresizingMaskIntoConstraints(false);
            // Turns a row's letter into a view. Any letter other than the three, and so the 0 of a
            // plain size, becomes null, which the factory takes as "no second item".
            auto item = [&](char c) -> View { return c == 'v' ? v : c == 'a' ? View(a) : c == 'c' ? container : nullptr; };
            for (const Spec& s : row.specs)
                install(make(item(s.first), s.attribute, s.relation, item(s.second), s.attribute2, s.multiplier, s.constant, s.priority));
            container->layoutSubtreeIfNeeded();
            std::string what = std::string(row.what) + (flipped ? " (flipped)" : " (unflipped)");
            // The expectation goes through the same conversion as the starting frames. For
            // example, a result at y 2 and 2 high is expected at 100 - 2 - 2 = 96 when the
            // container is unflipped.
            EXPECT_EQ(v->frame(), in_convention(*container, row.expected)) << what;
            EXPECT_EQ(a->frame(), in_convention(*container, NSMakeRect(20, 10, 50, 30))) << what << ": the sibling keeps its frame";
            // The pass has to clear the mark it answered, or each later call would solve again.
            EXPECT_FALSE(container->needsLayout()) << what;
        }
    }
}

TEST_F(LayoutTest, IntrinsicSizesGiveWayByHuggingAndCompressionResistance) {
    // Eight characters at 6.5 each plus 2 on both sides make 56, the width that the rows below
    // push against.
    const double text_width = 8 * kSystemFontSize * kFixedAdvancePerPoint + 2 * kTextCellHorizontalPadding;  // "Sold-To:"
    const double line = kSystemFontSize * kFixedLineHeightPerPoint;
    constexpr auto H = NSLayoutConstraintOrientationHorizontal;
    struct Row {
        const char* what;
        std::vector<Spec> specs;
        float hugging, compression;  // horizontal
        double width;
    };
    // Compression resistance defends the 56 against being narrower, hugging against being wider,
    // each at its own priority. A maximum of 40 at 500 loses to a resistance of 750 and wins over
    // one of 250. A minimum of 80 at 500 wins over hugging at 250 and loses to 750. A required 120
    // beats both, even at 999, one below required.
    const Row rows[] = {
        {"nothing but a position: the text's size", {}, 250, 750, text_width},
        {"a weaker maximum loses to compression resistance", {size(Width, Le, 40, 500)}, 250, 750, text_width},
        {"compression resistance below the maximum", {size(Width, Le, 40, 500)}, 250, 250, 40},
        {"a stronger minimum wins over hugging", {size(Width, Ge, 80, 500)}, 250, 750, 80},
        {"hugging above the minimum", {size(Width, Ge, 80, 500)}, 750, 750, text_width},
        {"a required width wins over both", {size(Width, Eq, 120)}, 1000 - 1, 1000 - 1, 120},
    };
    for (const Row& row : rows) {
        auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 300, 100));
        auto field = label("Sold-To:");
        field->setFrame(NSMakeRect(0, 0, 1, 1));  // a stale size: the text decides
        container->addSubview(field);
        field->setTranslatesAutoresizingMaskIntoConstraints(false);
        field->setContentHuggingPriority_forOrientation(row.hugging, H);
        field->setContentCompressionResistancePriority_forOrientation(row.compression, H);
        install(make(field, Left, Eq, container, Left, 1, 10));
        install(make(field, Top, Eq, container, Top, 1, 10));
        for (const Spec& s : row.specs) install(make(field, s.attribute, s.relation, nullptr, s.attribute2, 1, s.constant, s.priority));
        container->layoutSubtreeIfNeeded();
        // No row constrains the height, so the text's line height fills it in, in place of the
        // stale height of 1.
        EXPECT_EQ(field->frame(), NSMakeRect(10, 10, row.width, line)) << row.what;
    }

    // A text that grows is measured again on the next pass.
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 300, 100));
    auto field = label("Sold-To:");
    container->addSubview(field);
    field->setTranslatesAutoresizingMaskIntoConstraints(false);
    install(make(field, Left, Eq, container, Left, 1, 10));
    container->layoutSubtreeIfNeeded();
    field->setStringValue("Sold-To number:");
    // Nobody marks the container here: the new text changes the label's own size, and that alone
    // must reach the view that solves it.
    EXPECT_TRUE(container->needsLayout());
    container->layoutSubtreeIfNeeded();
    // Fifteen characters give 15 * 6.5 + 4 = 101.5, up from 56 for the eight before.
    EXPECT_EQ(field->frame().size.width, 15 * kSystemFontSize * kFixedAdvancePerPoint + 2 * kTextCellHorizontalPadding);
}

TEST_F(LayoutTest, ABaselineSitsAtTheTextsAscender) {
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 300, 100));
    auto field = label("Key's Password:");
    auto button = std::make_shared<NSButton>();
    container->addSubview(field);
    container->addSubview(button);
    // The button keeps automatic translation, so this frame is a given that the label is placed
    // against.
    button->setFrame(NSMakeRect(150, 40, 80, kRoundedButtonHeight));
    field->setTranslatesAutoresizingMaskIntoConstraints(false);
    install(make(field, Baseline, Eq, button, Baseline, 1, 0));
    install(make(field, Right, Eq, button, Left, 1, -4));
    container->layoutSubtreeIfNeeded();
    // Both baselines at the same height: the field's top is the button's baseline less the
    // field's ascender (the point size, with no bezel).
    EXPECT_DOUBLE_EQ(field->frame().origin.y, 40 + button->baselineOffsetFromTop() - kSystemFontSize);
    EXPECT_DOUBLE_EQ(NSMaxX(field->frame()), 146);
}

// Two views of equal width with minimums of 80 and 100: both are 100 wide, and nothing is
// dropped.
TEST_F(LayoutTest, AnEqualSizeAboveTwoMinimumsIsKept) {
    LogLines log;
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 300, 100));
    auto a = std::make_shared<NSView>(), b = std::make_shared<NSView>();
    for (const View& v : {View(a), View(b)}) {
        container->addSubview(v);
        v->setTranslatesAutoresizingMaskIntoConstraints(false);
        install(make(v, Top, Eq, container, Top, 1, 10));
        install(make(v, Height, Eq, nullptr, Height, 1, 20));
    }
    // The chain runs left to right: the first view covers 10 to 110 once it is 100 wide, and the
    // gap of 8 puts the second at 118. A first view stuck at its own minimum of 80 would shift the
    // second one as well.
    install(make(a, Left, Eq, container, Left, 1, 10));
    install(make(b, Left, Eq, a, Right, 1, 8));
    install(make(a, Width, Ge, nullptr, Width, 1, 80));
    install(make(b, Width, Ge, nullptr, Width, 1, 100));
    // The equality comes after both minimums. It has to lift the first view from 80 to 100, which
    // still meets its minimum, instead of being dropped as a contradiction.
    install(make(a, Width, Eq, b, Width, 1, 0));
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(a->frame(), NSMakeRect(10, 10, 100, 20));
    EXPECT_EQ(b->frame(), NSMakeRect(118, 10, 100, 20));
    // Reading the first line of an empty list is not a concern here: the message is evaluated only
    // when the expectation fails, and then there is a line.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();
}

// Two rows of a label and a field that fills the rest of the row, the second row below the
// first.
struct Form {
    View container;
    std::vector<std::shared_ptr<NSTextField>> labels, fields;
    Constraint gap;  // between the rows
};

Form form() {
    Form f;
    f.container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 300, 200));
    for (const char* text : {"Name:", "Sold-To:"}) {
        auto l = label(text);
        auto field = std::make_shared<NSTextField>();
        for (const View& v : {View(l), View(field)}) {
            f.container->addSubview(v);
            v->setTranslatesAutoresizingMaskIntoConstraints(false);
        }
        install(make(l, Left, Eq, f.container, Left, 1, 20));
        // The first label hangs from the container and the next from the label above it. With a
        // line height of 16.25 the tops are 20 and 20 + 16.25 + 8 = 44.25.
        if (f.labels.empty())
            install(make(l, Top, Eq, f.container, Top, 1, 20));
        else
            f.gap = install(make(l, Top, Eq, f.labels.back(), Bottom, 1, 8));
        install(make(field, Left, Eq, l, Right, 1, 8));
        install(make(field, Top, Eq, l, Top, 1, 0));
        // With both edges tied, the width follows from the container: "Name:" is 36.5 wide, so its
        // field runs from 64.5 to 280 and is 215.5 wide at the first size.
        install(make(field, Right, Eq, f.container, Right, 1, -20));
        // A wish and not a requirement. In a container 200 wide the first field has just 180 -
        // 64.5 = 115.5 left; a required minimum would contradict the edges there, while this one
        // gives way.
        install(make(field, Width, Ge, nullptr, Width, 1, 150, 500));
        // Added after the constraints are made, because until then back() has to mean the label of
        // the row above.
        f.labels.push_back(l);
        f.fields.push_back(field);
    }
    return f;
}

// The order is set, labels first and then fields, so the lists of two forms can be compared
// element by element.
std::vector<CGRect> frames(const Form& f) {
    std::vector<CGRect> out;
    for (const auto& v : f.labels) out.push_back(v->frame());
    for (const auto& v : f.fields) out.push_back(v->frame());
    return out;
}

// A pass after a change goes on from the last one's solve where only numbers changed (a size,
// a constant, a text) and starts over where the constraints changed; either way the frames are
// those of a first pass over the changed form.
TEST_F(LayoutTest, ALaterPassGivesTheFramesOfAFirstOne) {
    struct Row {
        const char* what;
        std::vector<std::function<void(Form&)>> changes;  // a pass after each
    };
    // The width is captured by value, since the returned function runs long after this call has
    // ended.
    auto resize = [](double width) { return [width](Form& f) { f.container->setFrameSize(CGSize{width, 200}); }; };
    // The third row ends at the size it began with, so anything left over from the wider and
    // narrower passes would show. The last one mixes both kinds of change: a new constraint first,
    // then a pass in which nothing but a size differs.
    const Row rows[] = {
        {"wider", {resize(360)}},
        {"narrower than the fields want", {resize(200)}},
        {"wider, narrower and back", {resize(360), resize(200), resize(300)}},
        {"a constraint's constant", {[](Form& f) { f.gap->setConstant(16); }}},
        {"a label's text", {[](Form& f) { f.labels[1]->setStringValue("Sold-To number:"); }}},
        {"a constraint added, then a resize",
         {[](Form& f) { install(make(f.fields[1], Height, Eq, nullptr, Height, 1, 40)); }, resize(320)}},
    };
    for (const Row& row : rows) {
        Form later = form();
        // This pass is what makes the form "later": it leaves a solve behind that the changes then
        // build on.
        later.container->layoutSubtreeIfNeeded();
        for (const auto& change : row.changes) {
            change(later);
            later.container->layoutSubtreeIfNeeded();
        }
        Form first = form();
        // The second form takes all changes before its only pass, so it has no earlier solve to go
        // on from.
        for (const auto& change : row.changes) change(first);
        first.container->layoutSubtreeIfNeeded();
        // Compared exactly and not within a tolerance: going on from an earlier solve must not let
        // small differences build up.
        EXPECT_EQ(frames(later), frames(first)) << row.what;
    }
}

TEST_F(LayoutTest, ContradictionsAreLoggedOnceAndDroppedWithoutGarbageFrames) {
    LogLines log;
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 200, 100));
    // Translation stays on for this view, so its frame acts as a requirement, and a constraint
    // that would move it is the one to give way.
    auto kept = std::make_shared<NSView>(NSMakeRect(20, 10, 50, 30));  // keeps its frame
    auto v = std::make_shared<NSView>(NSMakeRect(1, 2, 3, 4));
    container->addSubview(kept);
    container->addSubview(v);
    v->setTranslatesAutoresizingMaskIntoConstraints(false);
    install(make(v, Left, Eq, container, Left, 1, 10));
    install(make(v, Width, Eq, nullptr, Width, 1, 50));
    // Conflicts with the width of 50 installed just before. The earlier one holds and this one is
    // dropped.
    auto second_width = install(make(v, Width, Eq, nullptr, Width, 1, 60));
    auto moves_kept = install(make(kept, Left, Eq, container, Left, 1, 99));
    auto right = install(make(v, Right, Eq, container, Right, 1, -10));  // 190 - 10 = 180 wide: contradicts the width
    // The identifier shows up in the warning, which is how the log check below finds this
    // constraint among the three.
    right->setIdentifier("v right");

    container->layoutSubtreeIfNeeded();
    // What was kept can be read off the frame: left edge 10 and width 50, with y 2 and height 4
    // untouched. Dropping a constraint must leave the others in force and not fall back to the old
    // frame.
    EXPECT_EQ(v->frame(), NSMakeRect(10, 2, 50, 4));
    EXPECT_EQ(kept->frame(), NSMakeRect(20, 10, 50, 30));
    ASSERT_EQ(log.count("WARN layout: required constraint contradicts the ones before it; dropped"), 3u) << log.lines.size();
    EXPECT_EQ(log.count(".width == 60 @1000"), 1u);
    // Two constraints set a left edge to a container's left, but a single such line is logged: the
    // solved view's is accepted and the one that would move the kept view is not.
    EXPECT_EQ(log.count(".left == "), 1u);
    EXPECT_EQ(log.count(".right - 10 @1000 (v right)"), 1u);

    // The same contradictions on the next pass are not logged again; a changed one is.
    container->setNeedsLayout(true);
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(log.lines.size(), 3u);
    // 70 still contradicts 50, but it is a different contradiction from the logged one, so one
    // more line is due and the frame stays as it was.
    second_width->setConstant(70);
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(v->frame(), NSMakeRect(10, 2, 50, 4));

    // Once they agree, everything holds and nothing more is logged.
    second_width->setConstant(50);
    // 200 - 140 = 60, which is the left edge of 10 plus the width of 50. The kept view's 20
    // likewise equals the x it already has.
    right->setConstant(-140);
    moves_kept->setConstant(20);
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(log.lines.size(), 4u);
    EXPECT_EQ(v->frame(), NSMakeRect(10, 2, 50, 4));
}

TEST_F(LayoutTest, ImpossibleSizesAndConstraintsOutsideTheirViewAreSkippedWithAWarning) {
    LogLines log;
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 200, 100));
    auto group = std::make_shared<FlippedView>(NSMakeRect(0, 0, 100, 100));
    auto inner = std::make_shared<NSView>(NSMakeRect(5, 5, 10, 10));
    auto squeezed = std::make_shared<NSView>(NSMakeRect(1, 2, 3, 4));
    container->addSubview(group);
    group->addSubview(inner);
    container->addSubview(squeezed);
    // Both views are open to solving, so a frame that stays put below is due to the skipped
    // constraint and not to automatic translation.
    inner->setTranslatesAutoresizingMaskIntoConstraints(false);
    squeezed->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Held by the group, but joining a view outside it: not the group's to solve.
    group->addConstraint(make(inner, Left, Eq, squeezed, Left, 1, 50));
    // Edges 300 apart in a container 200 wide: the width would be negative.
    install(make(squeezed, Left, Eq, container, Left, 1, 10));
    // The right edge falls at 200 - 300 = -100 and the left at 10, which makes a width of -110.
    // The result keeps the left edge and sets the width to 0.
    install(make(squeezed, Right, Eq, container, Right, 1, -300));

    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(inner->frame(), NSMakeRect(5, 5, 10, 10));
    EXPECT_EQ(squeezed->frame(), NSMakeRect(10, 2, 0, 4));
    EXPECT_EQ(log.count("WARN layout: only constraints among <NSView: 0x"), 1u);
    EXPECT_EQ(log.count("a negative size; it is made empty"), 1u);
    // Both containers are marked, so the misplaced constraint is met again and its warning must
    // not be repeated.
    container->setNeedsLayout(true);
    group->setNeedsLayout(true);
    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(log.count("only constraints among"), 1u);
}

// A constraint lives on the nearest common ancestor of its views, however deep they are: a
// view inside an unflipped box is tied to a sibling of the box and back.
TEST_F(LayoutTest, ConstraintsJoinViewsAtAnyDepth) {
    LogLines log;
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 400, 300));
    auto box = std::make_shared<NSView>(NSMakeRect(1, 1, 1, 1));
    auto inner = std::make_shared<NSView>(NSMakeRect(1, 1, 1, 1));
    auto deep = std::make_shared<NSView>(NSMakeRect(1, 1, 1, 1));
    // In the box, which is to be 100 high, y 5 and height 10 in y-up put this view's bottom edge
    // 95 below the top. The solve has to make that conversion for a view it does not move.
    auto fixed = std::make_shared<NSView>(NSMakeRect(150, 5, 20, 10));  // keeps its frame, in y-up
    auto side = std::make_shared<NSView>(NSMakeRect(1, 1, 1, 1));
    container->addSubview(box);
    box->addSubview(inner);
    box->addSubview(deep);
    box->addSubview(fixed);
    container->addSubview(side);
    // All but the fixed view are solved; their frames of ones are placeholders that must not
    // survive.
    for (const View& v : {box, inner, deep, side}) v->setTranslatesAutoresizingMaskIntoConstraints(false);
    install(make(box, Left, Eq, container, Left, 1, 20));
    install(make(box, Top, Eq, container, Top, 1, 30));
    install(make(box, Width, Eq, nullptr, Width, 1, 200));
    install(make(box, Height, Eq, nullptr, Height, 1, 100));
    // Kept in a variable because the last part of the test moves it to see what follows.
    auto inner_left = install(make(inner, Left, Eq, box, Left, 1, 10));
    install(make(inner, Top, Eq, box, Top, 1, 10));
    install(make(inner, Width, Eq, nullptr, Width, 1, 50));
    install(make(inner, Height, Eq, nullptr, Height, 1, 20));
    // Across the box's edge, both ways: on the container.
    install(make(side, Left, Eq, inner, Right, 1, 8));
    install(make(side, Top, Eq, inner, Bottom, 1, 5));
    install(make(side, Width, Eq, nullptr, Width, 1, 40));
    install(make(side, Height, Eq, nullptr, Height, 1, 10));
    // The way back into the box: the view's x depends on a view outside, which in turn depends on
    // one inside. Solving the box apart from the container could not settle this chain.
    install(make(deep, Left, Eq, side, Left, 1, 0));
    install(make(deep, Top, Eq, fixed, Bottom, 1, 2));
    install(make(deep, Width, Eq, nullptr, Width, 1, 30));
    install(make(deep, Height, Eq, nullptr, Height, 1, 10));
    // The two edges of the box, the two of the side view and this last tie across the border.
    // Plain sizes sit on their own views, and ties within the box sit on the box.
    ASSERT_EQ(container->constraints().size(), 5u);

    container->layoutSubtreeIfNeeded();
    EXPECT_EQ(box->frame(), NSMakeRect(20, 30, 200, 100));
    // In the box's y-up coordinates: 10 from its top is 100 - 10 - 20.
    EXPECT_EQ(inner->frame(), NSMakeRect(10, 70, 50, 20));
    // Left is 20 for the box, 10 for the inner view, 50 for its width and 8 for the gap: 88. Top
    // is 30 + 10 + 20 + 5 = 65.
    EXPECT_EQ(side->frame(), NSMakeRect(88, 65, 40, 10));
    // 88 in the container is 68 in the box; the fixed view's bottom is 100 - 5 from the box's top.
    EXPECT_EQ(deep->frame(), NSMakeRect(68, 100 - 95 - 2 - 10, 30, 10));
    EXPECT_EQ(fixed->frame(), NSMakeRect(150, 5, 20, 10));
    EXPECT_EQ(log.count("WARN layout"), 0u);
    EXPECT_FALSE(box->needsLayout()) << "the box's subviews were placed in the container's solve";

    // A change inside the box carries across it.
    inner_left->setConstant(20);
    container->layoutSubtreeIfNeeded();
    // Ten more on the inner view's left edge moves the side view from 88 to 98 and the deep one
    // from 68 to 78, all in one pass.
    EXPECT_EQ(inner->frame(), NSMakeRect(20, 70, 50, 20));
    EXPECT_EQ(side->frame(), NSMakeRect(98, 65, 40, 10));
    EXPECT_EQ(deep->frame().origin.x, 78);
}

// A view whose content reports a size that is no size.
class BrokenIntrinsicView : public NSView {
public:
    using NSView::NSView;
    CGSize intrinsicContentSize() const override { return CGSize{std::nan(""), INFINITY}; }
};

TEST_F(LayoutTest, AnIntrinsicSizeThatIsNoNumberNeverReachesAFrame) {
    LogLines log;
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 200, 100));
    auto broken = std::make_shared<BrokenIntrinsicView>(NSMakeRect(1, 2, 3, 4));
    container->addSubview(broken);
    broken->setTranslatesAutoresizingMaskIntoConstraints(false);
    install(make(broken, Left, Eq, container, Left, 1, 10));
    container->layoutSubtreeIfNeeded();
    // The left edge is still solved, and the kept size of 3 by 4 takes the place of the unusable
    // one. A NaN let into the solve would spread to whatever is tied to this view.
    EXPECT_EQ(broken->frame(), NSMakeRect(10, 2, 3, 4));
    // One line for the NaN width and one for the infinite height, as each dimension is judged by
    // itself.
    EXPECT_EQ(log.count("is not a size and is left out"), 2u);
}

TEST_F(LayoutTest, RemovingAViewDropsTheConstraintsThatTiedItToTheRest) {
    auto container = std::make_shared<FlippedView>(NSMakeRect(0, 0, 200, 100));
    auto a = std::make_shared<NSView>(NSMakeRect(20, 10, 50, 30));
    auto group = std::make_shared<FlippedView>(NSMakeRect(0, 50, 100, 50));
    auto b = std::make_shared<NSView>();
    container->addSubview(a);
    container->addSubview(group);
    group->addSubview(b);
    // The three differ in where they end up: the tie to the sibling on the container, the width
    // and the subview's edge on the group. Removing the group must tell them apart by holder.
    auto tie = install(make(group, Left, Eq, a, Right, 1, 8));
    auto own = install(make(group, Width, Eq, nullptr, Width, 1, 80));
    auto inside = install(make(b, Left, Eq, group, Left, 1, 4));
    group->removeFromSuperview();
    EXPECT_TRUE(container->constraints().empty());
    // The test still owns the constraint, so it outlives its removal; its holder has to be empty
    // and not point at the old container.
    EXPECT_EQ(tie->holder(), nullptr);
    // What the group holds about itself and its own subviews goes with it.
    EXPECT_EQ(group->constraints(), (std::vector<Constraint>{own, inside}));
    // The sibling that stays may be placed differently without the tie, so removal counts as a
    // change to the layout.
    EXPECT_TRUE(container->needsLayout());
}

TEST_F(LayoutTest, ContainersAreSolvedTopDownInTheirFinalSizes) {
    auto window = ModelTest::window(NSMakeRect(100, 100, 400, 300));
    auto content = window->contentView();
    auto panel = std::make_shared<NSView>();  // unflipped, placed by constraints
    auto button = std::make_shared<NSButton>();
    content->addSubview(panel);
    panel->addSubview(button);
    panel->setTranslatesAutoresizingMaskIntoConstraints(false);
    button->setTranslatesAutoresizingMaskIntoConstraints(false);
    // Insets of 20 on all sides of a content view 400 by 300 leave a panel of 360 by 260.
    install(make(panel, Left, Eq, content, Left, 1, 20));
    install(make(panel, Right, Eq, content, Right, 1, -20));
    install(make(panel, Top, Eq, content, Top, 1, 20));
    install(make(panel, Bottom, Eq, content, Bottom, 1, -20));
    // The button hangs on the panel's right and bottom edges, so its place comes out wrong if the
    // panel is not given its new size first.
    install(make(button, Right, Eq, panel, Right, 1, -10));
    install(make(button, Bottom, Eq, panel, Bottom, 1, -10));

    // Showing lays the window out first; by name as the toolkit would.
    window->send("makeKeyAndOrderFront:", {Value()});
    // The button has no size constraint and takes its intrinsic one. Reading it here keeps the
    // expected frames free of the button's exact metrics.
    CGSize b = button->intrinsicContentSize();
    EXPECT_EQ(panel->frame(), NSMakeRect(20, 20, 360, 260));
    // The right edge lies at 360 - 10 = 350 in the panel. The panel is unflipped, so 10 above its
    // bottom is simply y 10.
    EXPECT_EQ(button->frame(), NSMakeRect(350 - b.width, 10, b.width, b.height));

    // A larger window moves the button with the panel's new right edge on the next pass.
    window->setContentSize(NSMakeSize(500, 300));
    // Resizing by itself is not relied on to place the views; this call runs the pass.
    window->send("layoutIfNeeded");
    EXPECT_EQ(panel->frame(), NSMakeRect(20, 20, 460, 260));
    EXPECT_EQ(button->frame(), NSMakeRect(450 - b.width, 10, b.width, b.height));
    // In window coordinates the panel's own offset of 20 is added on both axes: 450 becomes 470
    // and 10 becomes 30.
    EXPECT_EQ(button->convertRect_toView(button->bounds(), nullptr), NSMakeRect(470 - b.width, 30, b.width, b.height));
}

// The company editor's window, built as its layout builds it: a flipped container filling the
// content view, a titled box whose content view holds six labels sized by their text and six
// fields and buttons, the table's scroll view, and the bottom row with Cancel placed against
// OK, which is made after it. Every frame below is worked out by hand from the constraints and
// the fixed text metrics (13-point text: 6.5 per character plus 2 on each side, 16.25 high).
TEST_F(LayoutTest, AnEditorShapedWindowGetsTheFramesWorkedOutByHand) {
    LogLines log;
    auto window = std::make_shared<NSWindow>();
    window->initWithContentRect(NSZeroRect, NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask | NSResizableWindowMask,
                                NSBackingStoreBuffered, false);
    window->setFrame_display(NSMakeRect(0, 0, 610, 380), true);
    window->setStyleMask(NSTitledWindowMask | NSClosableWindowMask);
    window->setReleasedWhenClosed(false);
    auto content = window->contentView();
    auto box_container = std::make_shared<FlippedView>();
    content->addSubview(box_container);
    // The container is given its frame by hand and appears in no constraint block with translation
    // off, so it is the given from which all other frames follow.
    box_container->setFrame(NSMakeRect(0, 0, 610, 358));

    auto top_box = std::make_shared<NSBox>();
    box_container->addSubview(top_box);
    top_box->setTitle("GSX Settings");
    auto sold_to_label = label("Sold-To:"), ship_to_label = label("Ship-To:"), apple_id_label = label("Apple ID:");
    auto cert_label = label("SSL Certificate:"), key_file_label = label("SSL Private Key:"), key_label = label("Key's Password:");
    auto sold_to = std::make_shared<NSTextField>(), ship_to = std::make_shared<NSTextField>(),
         apple_id = std::make_shared<NSTextField>(), key = std::make_shared<NSTextField>();
    auto cert = std::make_shared<NSButton>(), key_file = std::make_shared<NSButton>();
    // In the order the layout makes them, the key field before its label.
    for (View v : std::vector<View>{sold_to_label, sold_to, ship_to_label, ship_to, apple_id_label, apple_id, cert_label, cert,
                                    key_file_label, key_file, key, key_label})
        top_box->addSubview(v);
    auto scroll = std::make_shared<NSScrollView>();
    box_container->addSubview(scroll);
    auto table = std::make_shared<NSTableView>();
    scroll->addSubview(table);
    scroll->setDocumentView(table);
    scroll->setHasVerticalScroller(true);
    auto add = std::make_shared<NSButton>(), remove = std::make_shared<NSButton>();
    auto help = std::make_shared<NSTextView>();
    auto cancel = std::make_shared<NSButton>(), ok = std::make_shared<NSButton>();
    auto errors = label("");
    for (View v : std::vector<View>{add, remove, help, cancel, ok, errors}) box_container->addSubview(v);

    // The constraints, style by style, as the styles declare them; "superview" is the view
    // that holds the element (for the box's children, the box's content view).
    auto sup = [](const View& v) { return v->superview(); };
    struct Block {
        View view;
        // One entry reads: attribute, other view, its attribute, constant. The relation is
        // equality and the multiplier 1 throughout, so neither is stored.
        std::vector<std::tuple<NSLayoutAttribute, View, NSLayoutAttribute, double>> edges;  // null view: a size
    };
    // The superviews are looked up while this table is being built, so all views must have been
    // added above. Blocks may name views that are listed later, as the certificate label does with
    // its button: solving does not go by reading order.
    const std::vector<Block> blocks = {
        {top_box, {{Top, sup(top_box), Top, 10}, {Left, sup(top_box), Left, 10}, {Right, sup(top_box), Right, -10}, {Height, nullptr, Height, 105}}},
        {sold_to_label, {{Top, sup(sold_to_label), Top, 10}, {Left, sup(sold_to_label), Left, 10}}},
        {sold_to, {{Top, sold_to_label, Top, 0}, {Left, sup(sold_to), Left, 75}, {Width, nullptr, Width, 180}, {Height, nullptr, Height, 20}}},
        {ship_to_label, {{Top, sold_to_label, Bottom, 10}, {Left, sold_to_label, Left, 0}}},
        {ship_to, {{Top, ship_to_label, Top, 0}, {Left, sold_to, Left, 0}, {Width, nullptr, Width, 180}, {Height, nullptr, Height, 20}}},
        {apple_id_label, {{Top, ship_to_label, Bottom, 10}, {Left, ship_to_label, Left, 0}}},
        {apple_id, {{Top, apple_id_label, Top, 0}, {Left, ship_to, Left, 0}, {Width, nullptr, Width, 180}, {Height, nullptr, Height, 20}}},
        {cert_label, {{Top, cert, Top, 0}, {Right, cert, Left, -4}}},
        {cert, {{Right, sup(cert), Right, -10}, {Top, sold_to, Top, 0}, {Width, nullptr, Width, 170}, {Height, nullptr, Height, 20}}},
        {key_file_label, {{Top, key_file, Top, 0}, {Right, key_file, Left, -4}}},
        {key_file, {{Right, sup(key_file), Right, -10}, {Top, cert, Bottom, 4}, {Width, nullptr, Width, 170}, {Height, nullptr, Height, 20}}},
        {key, {{Top, key_file, Bottom, 6}, {Left, key_file, Left, 0}, {Width, nullptr, Width, 170}, {Height, nullptr, Height, 20}}},
        {key_label, {{Top, key, Top, 2}, {Right, key, Left, -4}}},
        {scroll, {{Top, top_box, Bottom, 20}, {Left, top_box, Left, 0}, {Right, top_box, Right, 0}, {Height, nullptr, Height, 150}}},
        {add, {{Top, scroll, Bottom, 10}, {Left, scroll, Left, 0}, {Height, nullptr, Height, 22}, {Width, nullptr, Width, 22}}},
        {remove, {{Top, scroll, Bottom, 10}, {Left, add, Right, 4}, {Height, nullptr, Height, 22}, {Width, nullptr, Width, 22}}},
        {help, {{Top, scroll, Bottom, 15}, {Height, nullptr, Height, 22}, {Left, remove, Right, 5}, {Right, sup(help), Right, -10}}},
        {cancel, {{Bottom, ok, Bottom, 0}, {Right, ok, Left, -10}, {Width, nullptr, Width, 80}, {Height, nullptr, Height, 25}}},
        {ok, {{Bottom, sup(ok), Bottom, -10}, {Right, sup(ok), Right, -10}, {Width, nullptr, Width, 80}, {Height, nullptr, Height, 25}}},
        {errors, {{Bottom, ok, Bottom, 0}, {Top, help, Bottom, 10}, {Left, sup(errors), Left, 12}, {Right, cancel, Left, -10}}},
    };
    // Done in a pass of its own, so that no view still counts as having a given frame when
    // constraints that name it are installed.
    for (const Block& block : blocks) block.view->setTranslatesAutoresizingMaskIntoConstraints(false);
    for (const Block& block : blocks)
        for (const auto& [attribute, other, attribute2, constant] : block.edges)
            install(make(block.view, attribute, Eq, other, attribute2, 1, constant));

    window->makeKeyAndOrderFront();
    // The constraints fit together, so a single line here means that one was dropped or skipped
    // and that the frames below cannot be relied on.
    EXPECT_TRUE(log.lines.empty()) << log.lines.front();

    // The box: 10 inside box_container's left, top and right edges, 105 high; its content view
    // lies within the margins below the title line.
    EXPECT_EQ(top_box->frame(), NSMakeRect(10, 10, 590, 105));
    // What is left of the height of 105 once the title line and the margins above and below are
    // taken off. It is derived from the constants because the unflipped frames below are all
    // measured from it.
    const double inner_h = 105 - kBoxTitleHeight - 2 * kBoxContentMargin;
    EXPECT_EQ(top_box->contentView()->frame(), NSMakeRect(kBoxContentMargin, kBoxContentMargin, 580, inner_h));

    // Inside the box's content view (unflipped, 580 wide): top-down offsets t turn into
    // y = inner_h - t - height.
    auto in_box = [&](double x, double t, double w, double h) { return NSMakeRect(x, inner_h - t - h, w, h); };
    const double line = 16.25;
    struct Row {
        const char* what;
        View view;
        CGRect frame;
    };
    // Labels step down by line height and gap: 10, then 10 + 16.25 + 10 = 36.25, then 62.5. The
    // buttons start at 580 - 10 - 170 = 400. Below the box the table starts at 10 + 105 + 20 = 135
    // and the small buttons at 135 + 150 + 10 = 295. The help text spans 63 to 600. The validation
    // line lies between 322 + 10 = 332 and OK's bottom at 348, so its edges give 16 and overrule
    // the text's 16.25.
    const Row rows[] = {
        {"Sold-To label: 8 characters", sold_to_label, in_box(10, 10, 56, line)},
        {"Sold-To field", sold_to, in_box(75, 10, 180, 20)},
        {"Ship-To label: 10 below the label above", ship_to_label, in_box(10, 36.25, 56, line)},
        {"Ship-To field", ship_to, in_box(75, 36.25, 180, 20)},
        {"Apple ID label: 9 characters", apple_id_label, in_box(10, 62.5, 62.5, line)},
        {"Apple ID field", apple_id, in_box(75, 62.5, 180, 20)},
        {"certificate button: 10 inside the right edge", cert, in_box(400, 10, 170, 20)},
        {"its label, ending 4 before it", cert_label, in_box(400 - 4 - 108, 10, 108, line)},
        {"private-key button, 4 below", key_file, in_box(400, 34, 170, 20)},
        {"its label", key_file_label, in_box(400 - 4 - 108, 34, 108, line)},
        {"pass-phrase field, 6 below", key, in_box(400, 60, 170, 20)},
        {"its label, 2 lower than the field's top", key_label, in_box(400 - 4 - 101.5, 62, 101.5, line)},
        // In box_container (flipped): frames read top-down as they stand.
        {"table: 20 below the box, as wide", scroll, NSMakeRect(10, 135, 590, 150)},
        {"+ button", add, NSMakeRect(10, 295, 22, 22)},
        {"- button, 4 to its right", remove, NSMakeRect(36, 295, 22, 22)},
        {"help text", help, NSMakeRect(63, 300, 537, 22)},
        {"OK: 10 inside the right and bottom edges", ok, NSMakeRect(520, 323, 80, 25)},
        {"Cancel: 10 before OK, bottoms level", cancel, NSMakeRect(430, 323, 80, 25)},
        {"validation line: from 12 to 10 before Cancel", errors, NSMakeRect(12, 332, 408, 16)},
    };
    // Exact comparison works because the sizes are multiples of a quarter, which doubles hold
    // without rounding.
    for (const Row& row : rows) EXPECT_EQ(row.view->frame(), row.frame) << row.what;

    // OK's corner sits 10 inside the content area, whatever the title bar.
    EXPECT_EQ(ok->convertRect_toView(ok->bounds(), nullptr), NSMakeRect(520, 10, 80, 25));
    // The table follows its scroll view through the clip view.
    EXPECT_EQ(scroll->contentView()->frame().size.width, 590 - kScrollerWidth);

    // Shown again after an order-out, nothing moves and nothing is logged.
    window->orderOut();
    // The text changes while the window is hidden, so the next showing has to solve again. The new
    // text would be 26 * 6.5 + 4 = 173 wide, but the line's edges are all tied and its frame must
    // not move.
    errors->setStringValue("Sold-To must be 10 digits.");
    window->makeKeyAndOrderFront();
    for (const Row& row : rows) EXPECT_EQ(row.view->frame(), row.frame) << row.what << " (shown again)";
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace platform::appkit
