// Each model class shows on screen with its geometry and its texts, read back from the widgets.
#include <QAbstractItemModel>
#include <QAction>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QTableView>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

#include "platform/appkit/box.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/tab_view.h"
#include "platform/appkit/text_view.h"
#include "presenter_fixture.h"

namespace presenter_test {
namespace {

using PresenterViewsTest = PresenterTest;

// Where a widget lies in its top-level window.
QRect in_window(const QWidget* widget) { return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()); }

// The model measures from the bottom-left of the screen and Qt from the top-left, so the test
// takes its numbers from the real screen size and holds on a display of any height.
TEST_F(PresenterViewsTest, ScreensComeFromQtAndWindowsSitAtTheirContentRectangle) {
    QRect qt_screen = QGuiApplication::primaryScreen()->geometry();
    auto main = NSScreen::mainScreen();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->frame(), CGRectMake(0, 0, qt_screen.width(), qt_screen.height()));

    // y points up from the bottom of the screen; the 22-point title bar is not the client's.
    auto w = window(NSMakeRect(100, 200, 300, 150));
    w->setTitle("Companies");
    w->makeKeyAndOrderFront();
    QWidget* shown = widget(*w);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->windowTitle(), "Companies");
    // In the model the content's top edge lies 200 + 150 = 350 points above the bottom of the
    // screen, so Qt's top is the screen height minus 350. Width and height carry over unchanged,
    // because the rectangle given is that of the content and not of the framed window.
    EXPECT_EQ(shown->geometry(), QRect(100, qt_screen.height() - 350, 300, 150));
    EXPECT_EQ(widget(*w->contentView())->geometry(), QRect(0, 0, 300, 150));

    // Centred by the model on Qt's screen: centred in Qt as well.
    w->center();
    // The geometry is read again without turning the event loop, so a move in the model has to
    // reach the widget before center() returns.
    QRect centred = shown->geometry();
    // QRect::center() works in whole pixels, hence the tolerance of 1. The height is not compared,
    // since AppKit's center places a window above the vertical middle.
    EXPECT_NEAR(centred.center().x(), qt_screen.center().x(), 1);
}

// In an unflipped superview a widget's top is the superview's height minus the frame's y and
// height; in a flipped one it is y itself. What counts is the superview's orientation, not the
// view's own.
TEST_F(PresenterViewsTest, ViewsSitAtTheirFramesTurnedOverUnlessTheSuperviewIsFlipped) {
    auto w = window(NSMakeRect(0, 0, 400, 300));
    auto content = w->contentView();
    auto plain = view<NSView>(NSMakeRect(10, 20, 100, 50));
    auto flipped = view<FlippedView>(NSMakeRect(120, 10, 200, 100));
    // Both inner views have the same frame, so a difference between their widgets can come from
    // the parent's orientation alone.
    auto in_plain = view<NSView>(NSMakeRect(5, 5, 40, 20));
    auto in_flipped = view<NSView>(NSMakeRect(5, 5, 40, 20));
    content->addSubview(plain);
    content->addSubview(flipped);
    plain->addSubview(in_plain);
    flipped->addSubview(in_flipped);
    w->orderFront();

    struct Case {
        const char* what;
        std::shared_ptr<NSView> view;
        QRect in_superview;
    };
    // By the rule, plain lands at 300 - 20 - 50 = 230 and flipped at 300 - 10 - 100 = 190, for its
    // superview is unflipped. Inside them, in_plain lands at 50 - 5 - 20 = 25 and in_flipped stays
    // at 5.
    const std::vector<Case> cases = {
        {"in the unflipped content view", plain, QRect(10, 300 - 70, 100, 50)},
        {"a flipped view in the content view", flipped, QRect(120, 300 - 110, 200, 100)},
        {"in an unflipped view", in_plain, QRect(5, 50 - 25, 40, 20)},
        {"in a flipped view", in_flipped, QRect(5, 5, 40, 20)},
    };
    for (const auto& c : cases) {
        QWidget* shown = widget(*c.view);
        ASSERT_NE(shown, nullptr) << c.what;
        EXPECT_EQ(shown->geometry(), c.in_superview) << c.what;
        // A widget's geometry is relative to its parent widget, so the rectangle above proves the
        // position only if the widgets nest as the views do.
        EXPECT_EQ(shown->parentWidget(), widget(*c.view->superview())) << c.what;
    }
}

// The model has one class for several looks: the button type decides between QPushButton and
// QCheckBox, and a text field becomes a QLineEdit or a QLabel. widget<T> is asserted non-null
// before its properties are read, since a wrong kind would otherwise crash the test.
TEST_F(PresenterViewsTest, ControlsShowTheirKindTextsAndState) {
    auto w = window(NSMakeRect(0, 0, 400, 300));
    auto add = view<NSButton>(NSMakeRect(300, 10, 80, 21));
    add->setTitle("Add");
    auto plus = view<NSButton>(NSMakeRect(10, 10, 23, 23));
    plus->setTitle("+");
    plus->setBezelStyle(NSSmallSquareBezelStyle);
    auto check = view<NSButton>(NSMakeRect(10, 50, 200, 18));
    check->setButtonType(NSSwitchButton);
    check->setTitle("Use the proxy");
    check->setState(NSOnState);
    auto field = view<NSTextField>(NSMakeRect(10, 100, 200, 22));
    field->setPlaceholderString(std::string("Company name"));
    auto filled = view<NSTextField>(NSMakeRect(10, 130, 200, 22));
    // Qt reads an ampersand as a mnemonic mark in buttons and menus, but a line edit shows it as
    // it is, so this text has to arrive unescaped.
    filled->setStringValue("Acme & Sons");
    filled->setEnabled(false);
    // The new variable's name is already in scope in its own initializer and hides the fixture's
    // helper, so the call has to go through this->.
    auto label = this->label("Serial numbers", NSMakeRect(10, 160, 200, 17));
    label->setAlignment(NSCenterTextAlignment);
    auto hidden = view<NSButton>(NSMakeRect(10, 200, 80, 21));
    hidden->setHidden(true);
    // The element type is spelled out because a braced list of pointers to different classes has
    // no common type to deduce.
    for (const auto& v : std::vector<std::shared_ptr<NSView>>{add, plus, check, field, filled, label, hidden})
        w->contentView()->addSubview(v);
    w->orderFront();

    auto* add_button = widget<QPushButton>(*add);
    ASSERT_NE(add_button, nullptr);
    EXPECT_EQ(add_button->text(), "Add");
    // The frame's top edge is at 10 + 21 = 31 from the bottom, so the widget's top is 300 - 31 =
    // 269.
    EXPECT_EQ(add_button->geometry(), QRect(300, 300 - 31, 80, 21));
    auto* plus_button = widget<QPushButton>(*plus);
    ASSERT_NE(plus_button, nullptr);
    EXPECT_EQ(plus_button->text(), "+");
    EXPECT_EQ(plus_button->size(), QSize(23, 23));
    auto* check_box = widget<QCheckBox>(*check);
    ASSERT_NE(check_box, nullptr);
    EXPECT_EQ(check_box->text(), "Use the proxy");
    EXPECT_TRUE(check_box->isChecked());
    auto* empty_field = widget<QLineEdit>(*field);
    ASSERT_NE(empty_field, nullptr);
    EXPECT_EQ(empty_field->placeholderText(), "Company name");
    EXPECT_FALSE(empty_field->isReadOnly());
    auto* filled_field = widget<QLineEdit>(*filled);
    ASSERT_NE(filled_field, nullptr);
    EXPECT_EQ(filled_field->text(), "Acme & Sons");
    EXPECT_FALSE(filled_field->isEnabled());
    auto* label_widget = widget<QLabel>(*label);
    ASSERT_NE(label_widget, nullptr) << "a field neither bezeled nor editable is a label";
    EXPECT_EQ(label_widget->text(), "Serial numbers");
    // alignment() also carries the vertical flags, so the horizontal one is tested by mask and not
    // by equality.
    EXPECT_TRUE(label_widget->alignment() & Qt::AlignHCenter);
    EXPECT_EQ(label_widget->geometry(), QRect(10, 300 - 177, 200, 17));
    // A hidden view still gets its widget. isHidden() reads the widget's own flag, whereas
    // isVisible() would also be false merely because a parent was not shown.
    ASSERT_NE(widget(*hidden), nullptr);
    EXPECT_TRUE(widget(*hidden)->isHidden());
}

TEST_F(PresenterViewsTest, LabelsSizedToFitShowTheirWholeTextInTheRealFont) {
    auto w = window(NSMakeRect(0, 0, 400, 100));
    // The frame starts far too small for the text, so the checks below pass only if sizeToFit
    // really measured it and grew the frame.
    auto label = this->label("Coverage ends on 1 June 2026", NSMakeRect(10, 10, 10, 10));
    label->sizeToFit();
    w->contentView()->addSubview(label);
    w->orderFront();
    auto* shown = widget<QLabel>(*label);
    ASSERT_NE(shown, nullptr);
    // The width is taken from the widget's own font in fractions of a pixel. If the model measured
    // with other metrics, the label could come out too narrow and cut its last letters.
    double text_width = QFontMetricsF(shown->font()).horizontalAdvance(shown->text());
    EXPECT_GE(label->frame().size.width, text_width) << "the model measured with the real font";
    EXPECT_LE(shown->sizeHint().width(), shown->width()) << "the label needs no more room than it has";
    // One pixel of slack is allowed in height but none in width, where a shortfall would cut the
    // text.
    EXPECT_LE(shown->sizeHint().height(), shown->height() + 1);
}

TEST_F(PresenterViewsTest, BoxesShowTheirTitleAndHoldTheirContent) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    auto box = std::make_shared<NSBox>(NSMakeRect(10, 10, 280, 120));
    box->setTitle("Dashboard");
    auto inside = view<NSButton>(NSMakeRect(5, 5, 100, 21));
    inside->setTitle("Test");
    // The button is added to the box itself, yet it must end up in the content view: the last
    // check of this test finds its widget inside the content's widget and not directly in the
    // group box.
    box->addSubview(inside);
    w->contentView()->addSubview(box);
    w->orderFront();
    auto* group = widget<QGroupBox>(*box);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->title(), "Dashboard");
    EXPECT_EQ(group->geometry(), QRect(10, 200 - 130, 280, 120));
    QWidget* content = widget(*box->contentView());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->parentWidget(), group);
    CGRect inner = box->contentRect();
    // contentRect() is in the box's unflipped coordinates, so its top is turned over within the
    // box's height of 120. An inner rectangle at y 5 with height 95, for example, would give 120 -
    // 5 - 95 = 20.
    EXPECT_EQ(content->geometry(), QRect(static_cast<int>(inner.origin.x), static_cast<int>(120 - inner.origin.y - inner.size.height),
                                         static_cast<int>(inner.size.width), static_cast<int>(inner.size.height)));
    ASSERT_NE(widget(*inside), nullptr);
    EXPECT_EQ(widget(*inside)->parentWidget(), content);
}

// The companies table: a scroll view with a bezel and a vertical scroller, columns with
// titles, alternating rows, a check-box column, rows from the data source.
TEST_F(PresenterViewsTest, TablesInScrollViewsShowHeaderColumnsAndRows) {
    auto w = window(NSMakeRect(0, 0, 400, 300));
    auto scroll = std::make_shared<NSScrollView>(NSMakeRect(20, 40, 360, 200));
    scroll->setBorderType(NSBezelBorder);
    scroll->setHasVerticalScroller(true);
    auto table = std::make_shared<NSTableView>();
    auto name = std::make_shared<NSTableColumn>();
    name->initWithIdentifier("name");
    name->setTitle("Company");
    name->setWidth(200);
    auto active = std::make_shared<NSTableColumn>();
    active->initWithIdentifier("active");
    active->setTitle("Active");
    active->setWidth(60);
    auto check_cell = std::make_shared<NSButtonCell>();
    check_cell->setButtonType(NSSwitchButton);
    // The column's data cell decides how its values show: with a switch cell they are read back
    // below through the check-state role, while the name column is read as text.
    active->setDataCell(check_cell);
    table->addTableColumn(name);
    table->addTableColumn(active);
    table->setUsesAlternatingRowBackgroundColors(true);
    auto source = std::make_shared<RowsSource>();
    // The third row has no "active" value, so the source also meets a cell it holds nothing for.
    // The row still counts, and its name is checked.
    source->rows = {{{"name", Value("Acme")}, {"active", Value(true)}},
                    {{"name", Value("Globex")}, {"active", Value(false)}},
                    {{"name", Value("Initech")}}};
    table->setDataSource(source);
    scroll->setDocumentView(table);
    w->contentView()->addSubview(scroll);
    w->orderFront();

    QWidget* frame = widget(*scroll);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->geometry(), QRect(20, 300 - 240, 360, 200));
    auto* shown = widget<QTableView>(*table);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->parentWidget(), frame);
    // The bezel takes one pixel on each side: 360 - 2 = 358 and 200 - 2 = 198. The scroller takes
    // nothing from this size, as it is the table view's own scroll bar.
    EXPECT_EQ(shown->geometry(), QRect(1, 1, 358, 198)) << "inside the bezel";
    EXPECT_EQ(widget(*scroll->contentView()), nullptr) << "the clip view has no widget of its own";
    EXPECT_TRUE(shown->alternatingRowColors());
    EXPECT_EQ(shown->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(shown->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(shown->horizontalHeader()->isVisible());
    EXPECT_EQ(shown->horizontalHeader()->height(), 17);

    QAbstractItemModel* rows = shown->model();
    ASSERT_EQ(rows->rowCount(), 3);
    ASSERT_EQ(rows->columnCount(), 2);
    EXPECT_EQ(rows->headerData(0, Qt::Horizontal).toString(), "Company");
    EXPECT_EQ(rows->headerData(1, Qt::Horizontal).toString(), "Active");
    EXPECT_EQ(rows->index(1, 0).data().toString(), "Globex");
    EXPECT_EQ(rows->index(2, 0).data().toString(), "Initech");
    EXPECT_EQ(rows->index(0, 1).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(rows->index(1, 1).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // The last column took up the rest of the clip view's width, as the model tiles it.
    EXPECT_EQ(shown->columnWidth(0), 203) << "the column's width and the spacing between cells";
    // The expected width is read from the model because tiling has changed it from the 60 set
    // above; the 3 is the same cell spacing that makes the first column 200 + 3.
    EXPECT_EQ(shown->columnWidth(1), static_cast<int>(active->width()) + 3);
    EXPECT_EQ(shown->rowHeight(0), 19);

    // Drawing asks the data source once per cell, whatever number of roles the view reads.
    const int before = source->asked;
    // grab() paints the widget at once, without the event loop. Three rows of 19 pixels fit easily
    // below the header, so all six cells are drawn.
    shown->grab();
    // The count is a difference because the reads above may already have asked the source. A view
    // asks for several roles per cell, so passing each one on would exceed 6.
    EXPECT_EQ(source->asked - before, 3 * 2);
}

// Any other document scrolls in a scroll area of its own, at its own size.
TEST_F(PresenterViewsTest, ScrollViewsScrollOtherDocumentsInAScrollArea) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    auto scroll = std::make_shared<NSScrollView>(NSMakeRect(10, 10, 200, 100));
    scroll->setHasVerticalScroller(true);
    // The document is flipped, so its children keep their y. At 400 points it is four times as
    // high as the scroll view, which gives it something to scroll.
    auto document = view<FlippedView>(NSMakeRect(0, 0, 185, 400));
    auto last = view<NSButton>(NSMakeRect(10, 370, 80, 21));
    document->addSubview(last);
    scroll->setDocumentView(document);
    w->contentView()->addSubview(scroll);
    w->orderFront();
    QWidget* shown = widget(*document);
    ASSERT_NE(shown, nullptr);
    // QScrollArea puts its widget inside a viewport, so the area is the grandparent. The inner
    // test keeps a widget without a parent from being dereferenced.
    auto* area = qobject_cast<QScrollArea*>(shown->parentWidget() ? shown->parentWidget()->parentWidget() : nullptr);
    ASSERT_NE(area, nullptr) << "the document sits in a scroll area's viewport";
    EXPECT_EQ(area->widget(), shown);
    EXPECT_EQ(area->parentWidget(), widget(*scroll));
    EXPECT_EQ(shown->size(), QSize(185, 400));
    EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    // The button lies far below the visible 100 points and still has its full offset, so positions
    // are relative to the document and not to the visible part.
    EXPECT_EQ(widget(*last)->geometry(), QRect(10, 370, 80, 21));
}

TEST_F(PresenterViewsTest, TextViewsShowTheirTextWithClickableLinks) {
    auto w = window(NSMakeRect(0, 0, 400, 200));
    auto text = std::make_shared<NSTextView>(NSMakeRect(10, 10, 380, 100));
    text->setEditable(false);
    text->setString("Help is at www.example.com/help and in the manual.");
    text->setAlignment(NSCenterTextAlignment);
    text->setAutomaticLinkDetectionEnabled(true);
    // Switching detection on comes first; this call then goes through the text already set and
    // marks the links in it.
    text->checkTextInDocument();
    w->contentView()->addSubview(text);
    w->orderFront();
    auto* shown = widget<QTextBrowser>(*text);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->toPlainText(), "Help is at www.example.com/help and in the manual.");
    EXPECT_TRUE(shown->isReadOnly());
    EXPECT_EQ(shown->document()->firstBlock().blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    // A cursor's charFormat() describes the character before its position. The address starts at
    // index 11, so position 15 reads index 14, inside the link, and position 5 reads the space
    // after "Help".
    QTextCursor at_link(shown->document());
    at_link.setPosition(15);
    QTextCursor before_link(shown->document());
    before_link.setPosition(5);
    EXPECT_TRUE(at_link.charFormat().isAnchor());
    // The text names no scheme, so the link's target has one put in front while the shown text
    // stays as written.
    EXPECT_EQ(at_link.charFormat().anchorHref(), "http://www.example.com/help");
    EXPECT_FALSE(before_link.charFormat().isAnchor());
    // Outside a scroll view a text view cannot scroll, however long its text.
    text->setString(std::string(40, '\n') + "the end");
    // Forty line breaks make 41 lines, more than 100 points can hold, so a bar shown on demand
    // would appear here. The policy itself has to be off.
    EXPECT_EQ(shown->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(shown->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST_F(PresenterViewsTest, TabViewsShowTheirTabsAndTheSelectedItemsView) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    auto tabs = tab_view(NSMakeRect(0, 0, 300, 200), {"General", "Advanced"});
    // The pages are taken from the tab items, since the tab view has made them and the test needs
    // the views to look up their widgets.
    std::vector<std::shared_ptr<NSView>> pages = {tabs->tabViewItems()[0]->view(), tabs->tabViewItems()[1]->view()};
    w->contentView()->addSubview(tabs);
    w->orderFront();
    QWidget* shown = widget(*tabs);
    ASSERT_NE(shown, nullptr);
    auto* bar = shown->findChild<QTabBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->count(), 2);
    EXPECT_EQ(bar->tabText(0), "General");
    EXPECT_EQ(bar->tabText(1), "Advanced");
    EXPECT_EQ(bar->currentIndex(), 0);
    ASSERT_NE(widget(*pages[0]), nullptr);
    // The strip takes the top 30 of the 200 points, which leaves 170 for the page.
    EXPECT_EQ(widget(*pages[0])->geometry(), QRect(0, 30, 300, 170)) << "below the strip of tabs";
    EXPECT_EQ(widget(*pages[1]), nullptr) << "only the selected item's view is on screen";
}

// The main menu as the main window's menu bar: Command is Ctrl, an upper-case key adds Shift.
TEST_F(PresenterViewsTest, TheMainMenuIsTheMainWindowsMenuBar) {
    auto menu = std::make_shared<NSMenu>();
    menu->initWithTitle("Main");
    auto app = add_submenu(*menu, "Tessaly");
    app->addItemWithTitle_action_keyEquivalent("Quit Tessaly", std::string("terminate:"), "q");
    auto file = add_submenu(*menu, "File");
    file->addItemWithTitle_action_keyEquivalent("New Company", std::string("add:"), "N");
    file->addItem(NSMenuItem::separatorItem());
    auto find = file->addItemWithTitle_action_keyEquivalent("Find…", std::string("find:"), "f");
    find->setEnabled(false);
    auto w = window(NSMakeRect(0, 0, 300, 200));
    // The menu belongs to the application, not to a window, so the presenter has to be told
    // separately which window carries the bar.
    NSApplication::sharedApplication()->setMainMenu(menu);
    presenter->set_menu_bar_window(w);
    w->orderFront();

    QWidget* shown = widget(*w);
    auto* bar = shown->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 2);
    EXPECT_EQ(bar->actions()[0]->text(), "Tessaly");
    EXPECT_EQ(bar->actions()[1]->text(), "File");
    QMenu* file_menu = bar->actions()[1]->menu();
    ASSERT_NE(file_menu, nullptr);
    // A separator is an action too, so the three entries keep their indexes. The sizes are
    // asserted before any index is used, because reading past the end would be undefined.
    ASSERT_EQ(file_menu->actions().size(), 3);
    EXPECT_EQ(file_menu->actions()[0]->text(), "New Company");
    EXPECT_EQ(file_menu->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
    EXPECT_TRUE(file_menu->actions()[1]->isSeparator());
    EXPECT_FALSE(file_menu->actions()[2]->isEnabled());
    // The presenter must return the very action in the menu, not an equal one, or changes made
    // through it would not show.
    EXPECT_EQ(presenter->action_for(*find), file_menu->actions()[2]);
    EXPECT_EQ(bar->actions()[0]->menu()->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    // The content keeps its size and place; the bar sits above it.
    QWidget* content = widget(*w->contentView());
    EXPECT_EQ(content->size(), QSize(300, 200));
    // The position is mapped to the top-level window, as geometry() would give it relative to the
    // direct parent.
    EXPECT_EQ(in_window(content).top(), bar->height());
    // The window grows by the bar's height instead of the content shrinking: a bar 25 pixels high
    // would make it 225.
    EXPECT_EQ(shown->height(), 200 + bar->height());
}

}  // namespace
}  // namespace presenter_test
