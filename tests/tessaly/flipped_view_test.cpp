#include <gtest/gtest.h>

#include "platform/appkit/window.h"
#include "platform/runtime/object.h"
#include "tessaly/unholy/flipped_ns_view.h"

namespace {

using platform::appkit::CGPoint;
using platform::appkit::CGRect;
using platform::appkit::NSView;

// A subview framed at y 20 in the flipped root has its top edge 20 points below the root's top
// edge; in the root's unflipped superview that edge lies at 200 - 20.
TEST(FlippedNSView, CountsFramesFromTheTopEdge) {
    auto outer = platform::runtime::make<NSView>();
    outer->setFrame(CGRect{{0, 0}, {300, 200}});
    auto root = platform::runtime::make<tessaly::FlippedNSView>();
    root->setFrame(CGRect{{0, 0}, {300, 200}});
    outer->addSubview(root);
    auto child = platform::runtime::make<NSView>();
    child->setFrame(CGRect{{20, 20}, {50, 10}});
    root->addSubview(child);

    EXPECT_TRUE(root->isFlipped());
    EXPECT_TRUE(platform::runtime::send(platform::Value(root), "isFlipped").as_bool());
    // The child is not flipped: its own top-left corner is (0, height).
    CGPoint top_left = child->convertPoint_toView(CGPoint{0, 10}, outer.get());
    EXPECT_DOUBLE_EQ(top_left.x, 20);
    EXPECT_DOUBLE_EQ(top_left.y, 200 - 20);
    EXPECT_EQ(platform::runtime::Class::named("FlippedNSView"), &tessaly::FlippedNSView::runtime_class());
}

}  // namespace
