/*
 * Builds small view trees and checks how links, coordinates and sizes follow from a view's place
 * in its tree. A superview owns its children, and attaching or removing a view updates the window
 * and responder links of the views beneath it. Point conversion goes through the window's base
 * coordinates, where flipped and unflipped views meet. Resizing a superview changes its children's
 * frames according to their masks. Calls made by selector name must act on the same state as
 * direct calls.
 */
#include <gtest/gtest.h>

#include "model_fixture.h"

namespace platform::appkit {
namespace {

// After the inner scope ends, the superview alone keeps the child alive. Moving it to b must
// therefore hand over ownership without a gap, and removing it from b must destroy it.
TEST(ViewTree, ReparentingMovesTheViewAndKeepsItAlive) {
    auto a = std::make_shared<NSView>();
    auto b = std::make_shared<NSView>();
    std::weak_ptr<NSView> weak;
    {
        auto child = std::make_shared<NSView>(NSMakeRect(1, 2, 3, 4));
        weak = child;
        a->addSubview(child);
        b->addSubview(child);  // taken from a first
    }
    EXPECT_TRUE(a->subviews().empty());
    ASSERT_EQ(b->subviews().size(), 1u);
    EXPECT_EQ(b->subviews()[0]->superview(), b);
    // b is already the child's superview, so this would close a cycle and is refused.
    EXPECT_THROW(b->subviews()[0]->addSubview(b), std::invalid_argument);
    b->subviews()[0]->removeFromSuperview();
    EXPECT_TRUE(b->subviews().empty());
    EXPECT_TRUE(weak.expired());
}

TEST(ViewTree, RemovalUnlinksTheWholeSubtreeFromItsWindow) {
    auto window = std::make_shared<NSWindow>();
    window->initWithContentRect(NSMakeRect(0, 0, 200, 100), NSTitledWindowMask, NSBackingStoreBuffered, false);
    auto outer = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 100));
    auto inner = std::make_shared<NSView>(NSMakeRect(0, 0, 10, 10));
    outer->addSubview(inner);
    window->contentView()->send("addSubview:", {Value(outer)});
    // inner was added before outer had a window, so attaching outer has to pass the window down to
    // its descendants.
    EXPECT_EQ(inner->window(), window);
    // The responder chain climbs from a view to its superview, and from the content view to the
    // window.
    EXPECT_EQ(outer->nextResponder(), window->contentView());
    EXPECT_EQ(window->contentView()->nextResponder(), window);

    // Cleared first, so the flag found set below must come from the removal.
    window->contentView()->setNeedsLayout(false);
    outer->send("removeFromSuperview");
    EXPECT_EQ(outer->superview(), nullptr);
    EXPECT_EQ(outer->window(), nullptr);
    EXPECT_EQ(inner->window(), nullptr);
    EXPECT_EQ(outer->nextResponder(), nullptr);
    EXPECT_TRUE(window->contentView()->needsLayout());
    EXPECT_TRUE(window->contentView()->subviews().empty());
    outer->removeFromSuperview();  // a second removal changes nothing
    EXPECT_EQ(inner->superview(), outer);

    EXPECT_THROW(outer->addSubview(nullptr), std::invalid_argument);
    // Neither an ancestor nor the view itself can become a subview, since both would make a loop
    // in the tree.
    EXPECT_THROW(inner->addSubview(outer), std::invalid_argument);
    EXPECT_THROW(outer->addSubview(outer), std::invalid_argument);
    // The search starts with the receiver, and an untouched tag is 0, so outer finds itself before
    // inner.
    EXPECT_EQ(outer->viewWithTag(0), outer);
    inner->setTag(7);
    EXPECT_EQ(outer->send("viewWithTag:", {7}).as_object(), inner);
}

TEST(ViewTree, RefusesNonFiniteFrames) {
    auto v = std::make_shared<NSView>();
    EXPECT_THROW(v->setFrame(NSMakeRect(0, 0, std::nan(""), 1)), std::invalid_argument);
    EXPECT_THROW(v->setFrameSize(NSMakeSize(1, INFINITY)), std::invalid_argument);
    // A refused frame leaves the earlier one in place, here the empty frame of a new view.
    EXPECT_EQ(v->frame(), NSZeroRect);
}

// A window 200 × 122 (content 200 × 100) whose content view holds an unflipped and a flipped
// view, each holding a child at (10, 10) 20 × 20.
struct ConversionFixture {
    std::shared_ptr<NSWindow> window = std::make_shared<NSWindow>();
    std::shared_ptr<NSView> up = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 100));
    std::shared_ptr<NSView> down = std::make_shared<FlippedView>(NSMakeRect(100, 0, 100, 100));
    std::shared_ptr<NSView> up_child = std::make_shared<NSView>(NSMakeRect(10, 10, 20, 20));
    std::shared_ptr<NSView> down_child = std::make_shared<NSView>(NSMakeRect(10, 10, 20, 20));
    ConversionFixture() {
        window->initWithContentRect(NSMakeRect(0, 0, 200, 100), NSTitledWindowMask, NSBackingStoreBuffered, false);
        window->contentView()->addSubview(up);
        window->contentView()->addSubview(down);
        up->addSubview(up_child);
        down->addSubview(down_child);
    }
};

TEST(ViewTree, ConvertsPointsThroughFlippedAndUnflippedViews) {
    ConversionFixture f;
    EXPECT_EQ(f.window->frame(), NSMakeRect(0, 0, 200, 122));
    EXPECT_EQ(f.window->contentView()->frame(), NSMakeRect(0, 0, 200, 100));
    // A null target stands for the window's base coordinates, which start at the bottom left. The
    // content view sits at (0, 0), so its coordinates are the same numbers.
    struct Row {
        const char* what;
        NSView* from;
        NSView* to;
        CGPoint in, out;
    };
    // The flipped view's child starts 10 below the top of a 100 high view and is 20 high, so it
    // spans y 70 to 90 in the base and its own origin is at (110, 70). Across the subtrees, (0, 0)
    // becomes (10, 10) in the base, and taking away (110, 70) gives (-100, -60). Into the flipped
    // view, (5, 5) becomes (15, 15), then x is 15 - 100 = -85 and y is 100 - 15 = 85.
    const Row rows[] = {
        {"unflipped child to base", f.up_child.get(), nullptr, {0, 0}, {10, 10}},
        {"child of a flipped parent: its bottom-left corner", f.down_child.get(), nullptr, {0, 0}, {110, 70}},
        {"child of a flipped parent: its top-left corner, 10 below the top", f.down_child.get(), nullptr, {0, 20}, {110, 90}},
        {"flipped view's top-left corner", f.down.get(), nullptr, {0, 0}, {100, 100}},
        {"across the two subtrees", f.up_child.get(), f.down_child.get(), {0, 0}, {-100, -60}},
        {"into the flipped view", f.up_child.get(), f.down.get(), {5, 5}, {-85, 85}},
    };
    for (const Row& row : rows) {
        CGPoint p = row.from->convertPoint_toView(row.in, row.to);
        EXPECT_DOUBLE_EQ(p.x, row.out.x) << row.what;
        EXPECT_DOUBLE_EQ(p.y, row.out.y) << row.what;
        // Converting back must return the starting point, so the two directions cannot drift
        // apart.
        CGPoint back = row.from->convertPoint_fromView(p, row.to);
        EXPECT_DOUBLE_EQ(back.x, row.in.x) << row.what;
        EXPECT_DOUBLE_EQ(back.y, row.in.y) << row.what;
    }
    // A rectangle through a flip stays a rectangle with a positive size.
    EXPECT_EQ(f.down_child->convertRect_toView(NSMakeRect(0, 0, 20, 20), nullptr), NSMakeRect(110, 70, 20, 20));
}

TEST(ViewTree, AutoresizingMasksShareTheSuperviewsChange) {
    auto parent = std::make_shared<NSView>(NSMakeRect(0, 0, 100, 100));
    struct Row {
        NSUInteger mask;
        CGRect after;
    };
    // The parent grows by 100 across and 50 up. A sizable child takes it all, 20 + 100 by 20 + 50;
    // flexible lower margins move the origin to 110, 60. With both side margins flexible, the 100
    // is split in proportion to the old margins of 10 and 70, so the left one gets 100 * 10 / 80 =
    // 12.5 and x becomes 22.5.
    const Row rows[] = {
        {NSViewNotSizable, NSMakeRect(10, 10, 20, 20)},
        {NSViewWidthSizable | NSViewHeightSizable, NSMakeRect(10, 10, 120, 70)},
        {NSViewMinXMargin | NSViewMinYMargin, NSMakeRect(110, 60, 20, 20)},
        {NSViewMinXMargin | NSViewMaxXMargin, NSMakeRect(10 + 100 * 10.0 / 80, 10, 20, 20)},
    };
    std::vector<std::shared_ptr<NSView>> children;
    for (const Row& row : rows) {
        auto child = std::make_shared<NSView>(NSMakeRect(10, 10, 20, 20));
        child->setAutoresizingMask(row.mask);
        parent->addSubview(child);
        children.push_back(child);
    }
    parent->setFrameSize(NSMakeSize(200, 150));
    for (std::size_t i = 0; i < children.size(); ++i) EXPECT_EQ(children[i]->frame(), rows[i].after) << "mask " << rows[i].mask;

    // Shrinking below a sizable child's size leaves it empty, not negative.
    parent->setFrameSize(NSMakeSize(10, 10));
    // The parent shrinks by 190 and 140 while this child measures 120 by 70, so both sides would
    // fall to -70 and are held at 0.
    EXPECT_EQ(children[1]->frame().size, NSMakeSize(0, 0));
}

TEST(ViewTree, ReachableByName) {
    auto v = std::make_shared<NSView>();
    // The names here have no trailing colon although the methods take an argument; other tests
    // send the form with the colon.
    v->send("setToolTip", {"tip"});
    v->send("setFrame", {Value(NSMakeRect(1, 2, 3, 4))});
    v->send("setHidden", {true});
    EXPECT_EQ(v->toolTip(), "tip");
    EXPECT_EQ(v->frame(), NSMakeRect(1, 2, 3, 4));
    EXPECT_TRUE(v->send("isHidden").as_bool());
    EXPECT_EQ(v->class_name(), "NSView");
}

}  // namespace
}  // namespace platform::appkit
