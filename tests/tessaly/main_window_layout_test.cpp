// The status window as its layout builds it: the window, where each element sits relative to
// the root view whatever the title bar takes, the table's columns and the notes' text.
#include <gtest/gtest.h>

#include "platform/appkit/authorization_view.h"
#include "platform/appkit/control.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit/text_view.h"
#include "platform_appkit/model_fixture.h"
#include "tessaly/layouts/window_layout.h"
#include "tessaly/unholy/flipped_ns_view.h"

namespace {

using namespace platform::appkit;

class MainWindowLayoutTest : public ModelTest {};

CGFloat max_x(CGRect r) { return r.origin.x + r.size.width; }
// In a flipped superview the bottom edge is the larger y.
CGFloat bottom(CGRect r) { return r.origin.y + r.size.height; }

TEST_F(MainWindowLayoutTest, ElementsSitWhereTheWindowNeedsThem) {
    auto layout = std::make_shared<tessaly::WindowLayout>();
    auto window = layout->window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->frame().size, (CGSize{691, 450}));
    EXPECT_EQ(window->title(), "Tessaly Tool");
    EXPECT_EQ(window->styleMask(), NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask)
        << "closable and miniaturizable, not resizable";

    auto root = layout->get<tessaly::FlippedNSView>("root_view");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->frame(), window->contentView()->bounds());
    const CGFloat W = root->frame().size.width, H = root->frame().size.height;
    EXPECT_LT(H, 450) << "the title bar takes its part of the window";

    auto notes = layout->get<NSTextView>("above_notes");
    EXPECT_EQ(notes->frame(), NSMakeRect(20, 20, W - 40, 140));
    auto scroll = layout->get<NSScrollView>("table_scroll_view");
    EXPECT_EQ(scroll->frame(), NSMakeRect(20, 160, 650, 185));
    EXPECT_EQ(layout->get<NSView>("run_button")->frame().size, (CGSize{110, 25}));
    EXPECT_EQ(max_x(layout->get<NSView>("run_button")->frame()), W - 10);
    EXPECT_EQ(bottom(layout->get<NSView>("run_button")->frame()), H - 10);
    EXPECT_EQ(bottom(layout->get<NSView>("auth_view")->frame()), H - 10);
    EXPECT_EQ(layout->get<NSView>("auth_view")->frame().origin.x, 10);
    EXPECT_TRUE(layout->get<SFAuthorizationView>("auth_view"));

    struct ButtonCase {
        const char* id;
        const char* title;
        CGFloat x;
        NSUInteger bezel;
    };
    for (const ButtonCase& b : {ButtonCase{"add_button", "+", 20, NSSmallSquareBezelStyle},
                                ButtonCase{"remove_button", "-", 45, NSSmallSquareBezelStyle}}) {
        auto button = layout->get<NSButton>(b.id);
        ASSERT_TRUE(button) << b.id;
        EXPECT_EQ(button->title(), b.title);
        EXPECT_EQ(button->frame(), NSMakeRect(b.x, bottom(scroll->frame()) + 5, 22, 22)) << "5 points below the table";
        EXPECT_EQ(button->bezelStyle(), b.bezel);
    }
    EXPECT_EQ(layout->get<NSButton>("run_button")->title(), "Update Now");
    EXPECT_EQ(layout->get<NSButton>("run_button")->bezelStyle(), NSRoundedBezelStyle);
    // The line that tells of a run: hidden until one goes on, its text ending 10 points left of
    // "Update Now", between it and the padlock, level with the button's middle.
    auto status = layout->get<NSTextField>("run_status");
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isHidden());
    EXPECT_FALSE(status->isEditable() || status->isSelectable() || status->isBezeled());
    EXPECT_EQ(status->alignment(), NSRightTextAlignment);
    const CGRect run = layout->get<NSView>("run_button")->frame();
    EXPECT_EQ(max_x(status->frame()), run.origin.x - 10);
    EXPECT_GT(status->frame().origin.x, max_x(layout->get<NSView>("auth_view")->frame()));
    EXPECT_EQ(status->frame().origin.y + status->frame().size.height / 2, run.origin.y + run.size.height / 2);

    // The table lies inside the scroll view and is still found by its id.
    auto table = layout->get<NSTableView>("table_view");
    ASSERT_TRUE(table);
    EXPECT_EQ(scroll->documentView(), table);
    EXPECT_TRUE(scroll->hasVerticalScroller());
    EXPECT_EQ(table->rowHeight(), 20);
    EXPECT_TRUE(table->usesAlternatingRowBackgroundColors());
    std::vector<std::string> titles;
    for (const auto& column : table->tableColumns()) {
        titles.push_back(column->identifier() + ":" + column->title());
        EXPECT_FALSE(column->isEditable()) << column->identifier();
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"apple_id:GSX Apple ID", "sold_to:Sold-To", "last_success:Last Successful Run"}));
    EXPECT_EQ(table->accessibility().label, "Companies") << "a screen reader's name for the table";
    auto sold_to = table->tableColumnWithIdentifier("sold_to");
    EXPECT_EQ(sold_to->width(), 90);
    sold_to->setWidth(40);
    EXPECT_EQ(sold_to->width(), 90) << "never narrower than 90";
}

// Each column's narrowest width and how it resizes: with the table only, never by the user.
TEST_F(MainWindowLayoutTest, ColumnsKeepTheirMinimumWidthsAndResizeOnlyWithTheTable) {
    auto layout = std::make_shared<tessaly::WindowLayout>();
    ASSERT_TRUE(layout->window());
    auto table = layout->get<NSTableView>("table_view");
    ASSERT_TRUE(table);
    struct Column {
        const char* identifier;
        CGFloat min_width;
    };
    const Column columns[] = {{"apple_id", 220}, {"sold_to", 90}, {"last_success", 180}};
    ASSERT_EQ(table->tableColumns().size(), std::size(columns));
    for (const Column& c : columns) {
        SCOPED_TRACE(c.identifier);
        auto column = table->tableColumnWithIdentifier(c.identifier);
        ASSERT_TRUE(column);
        EXPECT_EQ(column->minWidth(), c.min_width);
        EXPECT_GE(column->width(), c.min_width);
        EXPECT_EQ(column->resizingMask(), NSTableColumnAutoresizingMask);
    }
}

TEST_F(MainWindowLayoutTest, NotesKeepTheirTenLinesAsWritten) {
    auto layout = std::make_shared<tessaly::WindowLayout>();
    layout->window();
    auto notes = layout->get<NSTextView>("above_notes");
    const std::string text = notes->string();
    EXPECT_EQ(text, tessaly::WindowLayoutStyles::notes_text());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9);
    EXPECT_TRUE(text.starts_with("Track AppleCare"));
    EXPECT_TRUE(text.ends_with("\n "));
    for (const char* line : {"\n \xE2\x80\xA2 This tool will run hourly in the background. This applicaton may be quit once configured.\n",
                             "\n \xE2\x80\xA2 Setup instructions at https://www.korvanemonitoring.com/tessaly-tool/.\n",
                             "\n \xE2\x80\xA2 Test GSX white listing by clicking: https://",
                             "\n \tIf the web browser times out, the IP address many not be whitelisted.\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_FALSE(notes->drawsBackground());
    EXPECT_TRUE(notes->isSelectable());
    EXPECT_TRUE(notes->isEditable()) << "the text view's default; nothing stores what is typed";
    EXPECT_TRUE(notes->isAutomaticLinkDetectionEnabled());
    EXPECT_TRUE(notes->isAutomaticDataDetectionEnabled());
}

}  // namespace
