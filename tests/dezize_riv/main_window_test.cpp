// The main-window-shaped layout: what it builds, where each element sits, and what the
// controllers find by element id.
#include <gtest/gtest.h>

#include "main_window_layout.h"
#include "platform_appkit/model_fixture.h"

namespace dezize_riv_test {
namespace {

using namespace platform::appkit;
namespace runtime = platform::runtime;

// Adds nothing of its own to ModelTest; it only gives the test its group name.
class MainWindowTest : public ModelTest {};

// The first call to window() has to yield the finished tree, since elements are looked up by id
// straight after it. Expected values repeat the literals of the style methods, so a change there
// needs the same change here.
TEST_F(MainWindowTest, BuildsTheWindowWithEveryElementPlacedAndRecorded) {
    auto layout = std::make_shared<MainShapedLayout>();
    auto window = layout->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window, layout->window()) << "the same window on every call";
    EXPECT_EQ(window->title(), "Tessaly Tool");
    EXPECT_EQ(window->frame().size, (CGSize{691, 450}));
    EXPECT_EQ(window->styleMask(), NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask);

    auto root = layout->get<FlippedNSView>("root_view");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->superview(), window->contentView());
    // Checks that "100%" in both directions resolves to the full bounds of the content view.
    EXPECT_EQ(root->frame(), window->contentView()->bounds());
    // Percentages are worked out against this size, not against 691 by 450, which is the window's
    // whole frame with its title bar. Later expectations therefore use content.
    CGSize content = root->frame().size;

    auto notes = layout->get<NSTextView>("above_notes");
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->superview(), root);
    EXPECT_EQ(notes->frame(), NSMakeRect(20, 20, content.width - 40, 140));
    EXPECT_EQ(notes->string(), kNotes);
    EXPECT_FALSE(notes->drawsBackground());
    EXPECT_TRUE(notes->isAutomaticLinkDetectionEnabled());
    EXPECT_TRUE(notes->isSelectable());

    auto scroll = layout->get<NSScrollView>("table_scroll_view");
    auto table = layout->get<NSTableView>("table_view");
    // An assertion rather than an expectation, because both pointers are dereferenced below.
    ASSERT_TRUE(scroll && table);
    EXPECT_EQ(scroll->frame(), NSMakeRect(20, 160, 650, 185));
    EXPECT_EQ(scroll->documentView(), table);
    EXPECT_TRUE(scroll->hasVerticalScroller());
    EXPECT_TRUE(table->usesAlternatingRowBackgroundColors());
    EXPECT_EQ(table->rowHeight(), 20);
    // Must stop the test on a wrong count, as the loop indexes tableColumns() by position.
    ASSERT_EQ(table->tableColumns().size(), 3u);
    const char* ids[] = {"apple_id", "sold_to", "last_success"};
    const char* titles[] = {"GSX Apple ID", "Sold-To", "Last Successful Run"};
    for (int i = 0; i < 3; ++i) {
        auto column = table->tableColumnWithIdentifier(ids[i]);
        ASSERT_TRUE(column) << ids[i];
        // Finding the same object by identifier and by index proves both the ids and the
        // left-to-right order.
        EXPECT_EQ(column, table->tableColumns()[i]);
        EXPECT_EQ(column->headerCell()->stringValue(), titles[i]);
        EXPECT_FALSE(column->isEditable());
        EXPECT_EQ(column->resizingMask(), NSTableColumnAutoresizingMask);
    }
    EXPECT_EQ(table->tableColumnWithIdentifier("sold_to")->minWidth(), 90);
    EXPECT_EQ(table->tableColumnWithIdentifier("sold_to")->width(), 90);
    EXPECT_EQ(table->tableColumnWithIdentifier("apple_id")->minWidth(), 220);

    struct ButtonCase {
        const char* id;
        const char* title;
        CGRect frame;
        NSUInteger bezel;
    };
    const ButtonCase buttons[] = {
        {"add_button", "+", NSMakeRect(20, 350, 22, 22), NSSmallSquareBezelStyle},
        {"remove_button", "-", NSMakeRect(45, 350, 22, 22), NSSmallSquareBezelStyle},
        {"run_button", "Update Now", NSMakeRect(content.width - 120, content.height - 35, 110, 25), NSRoundedBezelStyle},
    };
    // The id is streamed into each check so that a failure names the button it belongs to.
    for (const auto& b : buttons) {
        auto button = layout->get<NSButton>(b.id);
        ASSERT_TRUE(button) << b.id;
        EXPECT_EQ(button->superview(), root) << b.id;
        EXPECT_EQ(button->title(), b.title) << b.id;
        EXPECT_EQ(button->frame(), b.frame) << b.id;
        EXPECT_EQ(button->bezelStyle(), b.bezel) << b.id;
    }
    EXPECT_EQ(layout->get<NSView>("auth_view")->frame(), NSMakeRect(10, content.height - 45, 300, 35));

    // The tree, in the order of the hook.
    std::vector<std::shared_ptr<NSView>> expected = {notes, scroll, layout->get<NSView>("add_button"),
                                                      layout->get<NSView>("remove_button"), layout->get<NSView>("run_button"),
                                                      layout->get<NSView>("auth_view")};
    // The table is absent from the expected list because it belongs to the scroll view; only
    // direct children of the root count, in the order in which layout() added them.
    EXPECT_EQ(root->subviews(), expected);
    // Looking up an id that was not recorded answers nil instead of throwing.
    EXPECT_TRUE(layout->get("unknown").is_nil());
    // The reverse lookup: the id can also be read back from the element itself.
    EXPECT_EQ(DR::dezize_riv_id(DR::Value(table)), DR::sym("table_view"));
}

}  // namespace
}  // namespace dezize_riv_test
