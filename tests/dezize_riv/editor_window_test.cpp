// The editor-shaped layout from declaration to frames: the constraints its style methods
// declare are installed where their views meet, and the layout pass places every element.
// The frames below are worked out by hand from the constraints and the fixed text metrics (a
// character of the 13-point system font advances 6.5 points, a line is 16.25 high; an
// unbezeled label adds 2 points on either side).
#include <gtest/gtest.h>

#include "editor_shaped_layout.h"
#include "platform/appkit/box.h"
#include "platform/appkit/control.h"
#include "platform_appkit/model_fixture.h"

namespace dezize_riv_test {
namespace {

using namespace platform::appkit;

class EditorWindowTest : public ModelTest {};

TEST_F(EditorWindowTest, EveryElementLandsWhereItsConstraintsPutIt) {
    auto layout = std::make_shared<EditorShapedLayout>();
    auto window = layout->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->frame(), NSMakeRect(0, 0, 610, 380));
    EXPECT_EQ(window->title(), "Edit");
    window->layoutIfNeeded();

    // The container fills the 610 × 358 content area and is flipped: below the box, frames
    // are measured from its top-left corner.
    auto container = layout->get<NSView>("box_container");
    ASSERT_TRUE(container);
    EXPECT_EQ(container->frame(), NSMakeRect(0, 0, 610, 358));
    EXPECT_TRUE(container->translatesAutoresizingMaskIntoConstraints()) << "placed by its frame, not by constraints";

    auto box = layout->get<NSBox>("top_box");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title(), "GSX Settings");
    // top = 10, left = 10, right = superview.right − 10, height = 105.
    EXPECT_EQ(box->frame(), NSMakeRect(10, 10, 590, 105));
    // Inside the box: below its 12-point title line, within 5-point margins, y growing upward.
    auto inside = box->contentView();
    EXPECT_EQ(inside->frame(), NSMakeRect(5, 5, 580, 83));

    struct Placed {
        const char* id;
        CGRect frame;
    };
    // In the box's content view (83 high, y up): y = 83 − top − height.
    const Placed in_box[] = {
        // top 10, left 10; "Sold-To:" is 8 characters: 8 × 6.5 + 4 wide.
        {"sold_to_label", NSMakeRect(10, 56.75, 56, 16.25)},
        // top = the label's top, left 75, 180 × 20.
        {"sold_to", NSMakeRect(75, 53, 180, 20)},
        // top = sold_to_label.bottom + 10 = 36.25.
        {"ship_to_label", NSMakeRect(10, 30.5, 56, 16.25)},
        {"ship_to", NSMakeRect(75, 26.75, 180, 20)},
        // top = ship_to_label.bottom + 10 = 62.5; "Apple ID:" is 9 characters.
        {"apple_id_label", NSMakeRect(10, 4.25, 62.5, 16.25)},
        {"apple_id", NSMakeRect(75, 0.5, 180, 20)},
        // right = superview.right − 10 = 570, 170 wide; top = sold_to's top, 10.
        {"select_cert_file", NSMakeRect(400, 53, 170, 20)},
        // right = the button's left − 4 = 396; 16 characters: 108 wide.
        {"select_cert_file_label", NSMakeRect(288, 56.75, 108, 16.25)},
        // top = select_cert_file.bottom + 4 = 34.
        {"select_key_file", NSMakeRect(400, 29, 170, 20)},
        {"select_key_file_label", NSMakeRect(288, 32.75, 108, 16.25)},
        // top = select_key_file.bottom + 6 = 60, left = its left.
        {"key", NSMakeRect(400, 3, 170, 20)},
        // top = key.top + 2 = 62, right = key.left − 4 = 396; 15 characters: 101.5 wide.
        {"key_label", NSMakeRect(294.5, 4.75, 101.5, 16.25)},
    };
    for (const Placed& p : in_box) {
        auto view = layout->get<NSView>(p.id);
        ASSERT_TRUE(view) << p.id;
        EXPECT_EQ(view->superview(), inside) << p.id;
        EXPECT_EQ(view->frame(), p.frame) << p.id;
        EXPECT_FALSE(view->translatesAutoresizingMaskIntoConstraints()) << p.id;
    }
    for (const char* id : {"sold_to_label", "ship_to_label", "apple_id_label", "select_cert_file_label",
                           "select_key_file_label", "key_label"}) {
        auto label = layout->get<NSTextField>(id);
        EXPECT_FALSE(label->isBezeled()) << id;
        EXPECT_EQ(label->frame().size, label->intrinsicContentSize()) << id << ": sized by its text";
    }

    // In the flipped container: y = top.
    const Placed below_box[] = {
        // top = top_box.bottom + 20, as wide as the box, 150 high.
        {"table_scroll_view", NSMakeRect(10, 135, 590, 150)},
        // top = the table's bottom + 10; the second one 4 right of the first.
        {"add_button", NSMakeRect(10, 295, 22, 22)},
        {"remove_button", NSMakeRect(36, 295, 22, 22)},
        // top = the table's bottom + 15.0, from the remove button's right + 5 to 10 inside the right edge.
        {"help_text", NSMakeRect(63, 300, 537, 22)},
        // bottom and right 10 inside the container: 358 − 10 − 25 and 610 − 10 − 80.
        {"done_button", NSMakeRect(520, 323, 80, 25)},
        // Declared before OK, placed against it: bottoms level, 10 to its left.
        {"cancel_button", NSMakeRect(430, 323, 80, 25)},
        // From 12 inside the left edge to 10 before Cancel; from the help text's bottom + 10 to OK's bottom.
        {"validation_errors", NSMakeRect(12, 332, 408, 16)},
    };
    for (const Placed& p : below_box) {
        auto view = layout->get<NSView>(p.id);
        ASSERT_TRUE(view) << p.id;
        EXPECT_EQ(view->superview(), container) << p.id;
        EXPECT_EQ(view->frame(), p.frame) << p.id;
    }

    // Each platform constraint sits on the nearest view that holds both of its items.
    auto holder_of = [](const std::shared_ptr<NSView>& view, NSLayoutAttribute attribute) -> std::shared_ptr<NSView> {
        for (auto v = view; v; v = v->superview())
            for (const auto& c : v->constraints())
                if (c->firstItem() == view && c->firstAttribute() == attribute) return v;
        return nullptr;
    };
    EXPECT_EQ(holder_of(layout->get<NSView>("select_cert_file"), NSLayoutAttributeRight), inside);
    EXPECT_EQ(holder_of(layout->get<NSView>("select_cert_file"), NSLayoutAttributeWidth), layout->get<NSView>("select_cert_file"));
    EXPECT_EQ(holder_of(layout->get<NSView>("cancel_button"), NSLayoutAttributeRight), container);
    EXPECT_EQ(holder_of(box, NSLayoutAttributeTop), container);
    EXPECT_EQ(holder_of(box, NSLayoutAttributeHeight), box);
}

}  // namespace
}  // namespace dezize_riv_test
