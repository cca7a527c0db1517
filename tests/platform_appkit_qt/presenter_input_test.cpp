// Input on the widgets reaches the model as the calls a headless test makes, delivered
// through the run loop as the window system would deliver it.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTableView>
#include <QTextBrowser>
#include <QScrollBar>
#include <QWindow>

#include "platform/appkit/application.h"
#include "platform/appkit/array_controller.h"
#include "platform/appkit/authorization_view.h"

#include "platform/appkit/menu.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/tab_view.h"
#include "platform/appkit/text_view.h"
#include "presenter_fixture.h"

namespace presenter_test {
namespace {

using platform::dispatch::RunLoop;
using PresenterInputTest = PresenterTest;

// Answers the window's and the tab view's questions as told.
class Delegate : public runtime::Object {
    // Drives the widgets the presenter made, with posted events or direct Qt calls, and checks
    // that the model and the widget agree afterwards. Posting only queues an event, so a test runs
    // the main loop before it looks: until a condition holds when something should happen, or for
    // a fixed few turns when nothing should. The fixture's Receiver records who sent an action,
    // and the delegate here gives a preset yes or no and counts the questions. Windows are ordered
    // front before their widgets are used, since the helpers dereference the widget they are
    // given.
    TESSALY_RUNTIME_CLASS
public:
    // Refuses unless a test sets it to true.
    bool answer = false;
    // One count for both questions, so a delegate shared by a window and a tab view would mix
    // them.
    int asked = 0;
};

const runtime::Class& Delegate::runtime_class() {
    // Built on the first call and kept for the life of the program; later calls return the same
    // class.
    static const runtime::Class& cls =
        runtime::ClassBuilder<Delegate>("PresenterTestDelegate", runtime::Object::runtime_class())
            .method("windowShouldClose:",
                    [](Delegate& d, const Value&) {
                        // Counted before the answer is given, so a refusal can be told from a
                        // question that was never asked.
                        ++d.asked;
                        return d.answer;
                    })
            .method("tabView:shouldSelectTabViewItem:",
                    [](Delegate& d, const Value&, const Value&) {
                        // The tab in question is ignored: the answer is the same for each of them.
                        ++d.asked;
                        return d.answer;
                    })
            .build();
    return cls;
}

TEST_F(PresenterInputTest, ClicksArePerformClickAndTheWidgetShowsTheModelsState) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    auto push = view<NSButton>(NSMakeRect(10, 10, 80, 21));
    auto check = view<NSButton>(NSMakeRect(10, 40, 150, 18));
    check->setButtonType(NSSwitchButton);
    auto radio = view<NSButton>(NSMakeRect(10, 70, 150, 18));
    radio->setButtonType(NSRadioButton);
    // The radio button starts out on, so the click on it below is one that must change nothing in
    // its state.
    radio->setState(NSOnState);
    for (const auto& b : {push, check, radio}) {
        aim(*b);
        w->contentView()->addSubview(b);
    }
    w->orderFront();

    // The three clicks are queued before the loop runs at all, so the order of the recorded
    // senders is also the order in which the clicks were delivered.
    post_click(widget(*push));
    post_click(widget(*check));
    // Qt would take the mark off a radio button; the model keeps an "on" radio button on.
    post_click(widget(*radio));
    ASSERT_TRUE(qt_test::run_main_until([&] { return receiver->senders.size() == 3; }, 2));
    // Pointers are compared here: the sender has to be the model's button itself.
    EXPECT_EQ(receiver->senders[0], push);
    EXPECT_EQ(receiver->senders[1], check);
    EXPECT_EQ(check->state(), NSOnState);
    EXPECT_TRUE(widget<QCheckBox>(*check)->isChecked());
    EXPECT_EQ(radio->state(), NSOnState);
    EXPECT_TRUE(widget<QRadioButton>(*radio)->isChecked());

    // An action that puts the check box back: the widget follows the model, not the click.
    receiver->on_pressed = [&] { check->setState(NSOffState); };
    post_click(widget(*check));
    ASSERT_TRUE(qt_test::run_main_until([&] { return receiver->senders.size() == 4; }, 2));
    EXPECT_FALSE(widget<QCheckBox>(*check)->isChecked());
}

// Input passes the application's gate: a window with a sheet on it takes none, and its
// widgets go on showing the model.
TEST_F(PresenterInputTest, AWindowUnderASheetTakesNoInput) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    auto check = view<NSButton>(NSMakeRect(10, 40, 150, 18));
    check->setButtonType(NSSwitchButton);
    aim(*check);
    auto field = view<NSTextField>(NSMakeRect(10, 10, 200, 22));
    field->setStringValue("Acme");
    w->contentView()->addSubview(check);
    w->contentView()->addSubview(field);
    w->makeKeyAndOrderFront();
    auto sheet = window(NSMakeRect(0, 0, 200, 100), NSTitledWindowMask);
    auto app = NSApplication::sharedApplication();
    // There is no delegate and no selector, so nothing is called back when the sheet ends.
    app->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(sheet, w, nullptr, std::nullopt, Value());

    // Three kinds of input go to the covered window: a click, a letter and its close box. The key
    // is posted straight to the field's widget, so it arrives there whichever widget has the
    // focus.
    post_click(widget(*check));
    post_key(widget(*field), Qt::Key_X, "x");
    widget(*w)->windowHandle()->close();
    // Nothing is expected to happen, so there is no condition to wait for; the loop gets five
    // turns of 0.005 seconds each instead.
    settle(5);
    // An assertion that stops the test, because the lines below use widgets that would be gone
    // with a closed window.
    ASSERT_TRUE(w->isVisible()) << "the close box closed the window under the sheet";
    EXPECT_TRUE(receiver->senders.empty());
    EXPECT_EQ(check->state(), NSOffState);
    EXPECT_FALSE(widget<QCheckBox>(*check)->isChecked()) << "the refused click left no mark";
    EXPECT_EQ(field->stringValue(), "Acme");
    EXPECT_EQ(widget<QLineEdit>(*field)->text(), "Acme") << "the refused keystroke left no letter";

    // Ending the sheet's session and taking the sheet off the screen are two separate calls. The
    // same click as before is posted only after both, and this time it gets through.
    app->endSheet(sheet);
    sheet->orderOut();
    post_click(widget(*check));
    ASSERT_TRUE(qt_test::run_main_until([&] { return receiver->senders.size() == 1; }, 2));
    EXPECT_EQ(check->state(), NSOnState);
}

TEST_F(PresenterInputTest, TheCloseBoxIsPerformClose) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    auto delegate = std::make_shared<Delegate>();
    w->setDelegate(delegate);
    w->orderFront();
    // The native window exists once the widget has been shown. Closing it, rather than the model's
    // window, takes the path a click on the close box would take.
    QWindow* handle = widget(*w)->windowHandle();
    ASSERT_NE(handle, nullptr);

    handle->close();
    settle();
    // Exactly one question for one close, even though the window stays.
    EXPECT_EQ(delegate->asked, 1);
    EXPECT_TRUE(w->isVisible()) << "the delegate refused";
    EXPECT_TRUE(widget(*w)->isVisible());

    delegate->answer = true;
    // The handle is still good here because the refused close left the widget in place.
    handle->close();
    settle();
    EXPECT_EQ(delegate->asked, 2);
    EXPECT_FALSE(w->isVisible());
    // The presenter has let go of the widget by now, so the handle taken from it is not used after
    // this point.
    EXPECT_EQ(widget(*w), nullptr);

    // The mask leaves out the closable bit that the fixture's default of 15 includes. There is no
    // delegate either, so it is the mask that keeps this window open.
    auto no_close_box = window(NSMakeRect(0, 0, 300, 200), NSTitledWindowMask);
    no_close_box->orderFront();
    widget(*no_close_box)->windowHandle()->close();
    settle();
    EXPECT_TRUE(no_close_box->isVisible()) << "a window without a close box stays";
}

TEST_F(PresenterInputTest, MenuItemsPerformTheirActions) {
    auto menu = std::make_shared<NSMenu>();
    auto file = add_submenu(*menu, "File");
    auto add = file->addItemWithTitle_action_keyEquivalent("Add Company", std::string("pressed:"), "n");
    add->setTarget(receiver);
    auto toggle = file->addItemWithTitle_action_keyEquivalent("Show Log", std::string("pressed:"), "");
    toggle->setTarget(receiver);
    auto w = window(NSMakeRect(0, 0, 300, 200));
    NSApplication::sharedApplication()->setMainMenu(menu);
    presenter->set_menu_bar_window(w);
    w->orderFront();

    QAction* action = presenter->action_for(*add);
    ASSERT_NE(action, nullptr);
    // Triggering an action emits its signal at once, so the sender can be checked without running
    // the loop.
    action->trigger();
    ASSERT_EQ(receiver->senders.size(), 1u);
    EXPECT_EQ(receiver->senders[0], add) << "the menu item is the sender";

    // Menus are validated before they open: an action nobody takes leaves its item disabled.
    auto orphan = file->addItemWithTitle_action_keyEquivalent("Nobody Answers", std::string("nobodyAnswers:"), "");
    // The presenter answers for menus as well as for views; a submenu is shown by a QMenu.
    auto* shown = qobject_cast<QMenu*>(presenter->widget_for(*file));
    ASSERT_NE(shown, nullptr);
    // Qt emits this signal just before a menu opens. Emitting it by hand runs the validation
    // without putting a popup on the screen.
    Q_EMIT shown->aboutToShow();
    // The item was added after the window was shown, so this also needs the presenter to have made
    // an action for an item that joined a menu already in use.
    EXPECT_FALSE(presenter->action_for(*orphan)->isEnabled());
    EXPECT_TRUE(presenter->action_for(*add)->isEnabled());

    // A mark Qt puts on is the model's to keep or drop.
    QAction* log = presenter->action_for(*toggle);
    // Qt flips the mark of a checkable action before it reports the trigger. The model's item is
    // still off and the receiver does not change it, so the mark has to be taken back.
    log->setCheckable(true);
    log->trigger();
    EXPECT_EQ(receiver->senders.size(), 2u);
    EXPECT_FALSE(log->isChecked());
}

TEST_F(PresenterInputTest, TypingReachesTheFieldAndReturnSendsItsAction) {
    auto w = window(NSMakeRect(0, 0, 300, 100));
    auto field = view<NSTextField>(NSMakeRect(10, 10, 200, 22));
    aim(*field);
    w->contentView()->addSubview(field);
    w->orderFront();
    QWidget* edit = widget(*field);
    // Each letter is a press and a release, so eight events are queued here and handled in order.
    post_text(edit, "Acme");
    ASSERT_TRUE(qt_test::run_main_until([&] { return field->stringValue() == "Acme"; }, 2)) << field->stringValue();
    post_key(edit, Qt::Key_Backspace);
    ASSERT_TRUE(qt_test::run_main_until([&] { return field->stringValue() == "Acm"; }, 2)) << field->stringValue();
    EXPECT_EQ(widget<QLineEdit>(*field)->cursorPosition(), 3) << "the model's echo left the cursor alone";
    // Return must be what sends the action. The wait below is for exactly one sender, so a field
    // that also sent its action on each letter would have gone past one and failed.
    post_key(edit, Qt::Key_Return, "\r");
    ASSERT_TRUE(qt_test::run_main_until([&] { return receiver->senders.size() == 1; }, 2));
    EXPECT_EQ(receiver->senders[0], field);
}

TEST_F(PresenterInputTest, ClickedLinksOpenThroughTheWorkspace) {
    auto launcher = std::make_shared<RecordingLauncher>();
    // The recording launcher takes the request in place of a real one, so no browser starts. The
    // fixture clears it again in TearDown.
    NSWorkspace::set_launcher(launcher);
    auto w = window(NSMakeRect(0, 0, 400, 100));
    auto text = std::make_shared<NSTextView>(NSMakeRect(0, 0, 400, 100));
    text->setEditable(false);
    text->setString("Read https://www.example.com/a%20b?x=1 first.");
    text->setAutomaticLinkDetectionEnabled(true);
    text->checkTextInDocument();
    w->contentView()->addSubview(text);
    w->orderFront();
    // The text view is not editable and has links to click, and is shown by a QTextBrowser.
    auto* browser = widget<QTextBrowser>(*text);
    ASSERT_NE(browser, nullptr);
    QTextCursor in_link(browser->document());
    // The link starts at character 5, after "Read ", so position 12 lies between the two slashes
    // of its scheme, well inside the link.
    in_link.setPosition(12);
    // Mouse events of a scrolling text widget go to its viewport, and cursorRect answers in the
    // viewport's coordinates, so the two fit together.
    post_click(browser->viewport(), browser->cursorRect(in_link).center());
    ASSERT_TRUE(qt_test::run_main_until([&] { return !launcher->requests().empty(); }, 2));
    // The escaped space must come through as it was written, neither decoded to a blank nor
    // escaped a second time.
    EXPECT_EQ(launcher->requests()[0].target, "https://www.example.com/a%20b?x=1");
}

TEST_F(PresenterInputTest, ChoosingATabAsksTheModel) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    auto tabs = tab_view(NSMakeRect(0, 0, 300, 200), {"One", "Two", "Three"});
    auto delegate = std::make_shared<Delegate>();
    // The delegate has to say yes before the first click, since it refuses by default.
    delegate->answer = true;
    tabs->setDelegate(delegate);
    w->contentView()->addSubview(tabs);
    w->orderFront();
    auto* bar = widget(*tabs)->findChild<QTabBar*>();
    // Tabs count from 0, so this is the one labelled "Two". The rectangle is in the bar's own
    // coordinates, as the click needs.
    post_click(bar, bar->tabRect(1).center());
    ASSERT_TRUE(qt_test::run_main_until([&] { return tabs->indexOfTabViewItem(tabs->selectedTabViewItem()) == 1; }, 2));
    ASSERT_NE(widget(*tabs->selectedTabViewItem()->view()), nullptr);

    delegate->answer = false;
    post_click(bar, bar->tabRect(2).center());
    // A refused choice leaves the selection as it was, so the count of questions is what to wait
    // for. It reaches 2 only if the first click asked once.
    ASSERT_TRUE(qt_test::run_main_until([&] { return delegate->asked == 2; }, 2));
    EXPECT_EQ(tabs->indexOfTabViewItem(tabs->selectedTabViewItem()), 1);
    EXPECT_EQ(bar->currentIndex(), 1) << "the refused tab is not shown as chosen";
}

TEST_F(PresenterInputTest, WhatTheWindowManagerAndTheUserResizeReachesTheModel) {
    auto w = window(NSMakeRect(100, 100, 300, 200));
    auto table = table_in(*w, NSMakeRect(0, 0, 300, 200), {"first", "second"});
    auto first = table->tableColumnWithIdentifier("first");
    first->setWidth(100);
    auto second = table->tableColumnWithIdentifier("second");
    // Keeps the table from changing other column widths by itself, so the width checked at the end
    // comes from the header alone.
    table->setColumnAutoresizingStyle(NSTableViewNoColumnAutoresizing);
    w->orderFront();
    // Qt counts y from the top of the screen and the model from the bottom, so the screen's height
    // is needed to compare the two.
    int screen_height = widget(*w)->screen()->geometry().height();

    QWindow* handle = widget(*w)->windowHandle();
    // Moves and resizes the native window directly, as a window manager would, without going
    // through the model.
    handle->setGeometry(QRect(150, 120, 320, 240));
    settle();
    // The lower edge is at 120 + 240 = 360 from the top, so on a screen 1080 high the model's y is
    // 720. Qt's geometry leaves out the title bar, hence the comparison with the content rectangle
    // and not with the frame.
    EXPECT_EQ(w->contentRectForFrameRect(w->frame()), NSMakeRect(150, screen_height - 120 - 240, 320, 240));
    EXPECT_EQ(w->contentView()->frame().size, NSMakeSize(320, 240));

    // The header reports a new section size at once, so no turn of the loop is needed. Of the 153,
    // 3 are spacing and 150 are the column's width.
    widget<QTableView>(*table)->horizontalHeader()->resizeSection(0, 153);
    EXPECT_EQ(first->width(), 150) << "the header's section holds the spacing between cells too";
}

// A window that cannot be resized keeps its size on screen: the window manager is asked for
// that size alone, and one that resizes it anyway sees it go back, keeping only the move.
TEST_F(PresenterInputTest, AWindowThatCannotBeResizedKeepsItsSize) {
    auto w = window(NSMakeRect(100, 100, 300, 200), NSTitledWindowMask | NSClosableWindowMask);
    auto button = view<NSButton>(NSMakeRect(10, 10, 80, 21));
    w->contentView()->addSubview(button);
    w->orderFront();
    settle();
    QWidget* shown = widget(*w);
    // An equal minimum and maximum is how a Qt window tells the window manager that its size is
    // fixed.
    EXPECT_EQ(shown->minimumSize(), QSize(300, 200));
    EXPECT_EQ(shown->maximumSize(), QSize(300, 200));
    int screen_height = shown->screen()->geometry().height();

    // Wider and lower than allowed, and moved as well: the size must go back while the new
    // position stays.
    shown->windowHandle()->setGeometry(QRect(150, 120, 500, 90));
    settle();
    EXPECT_EQ(shown->size(), QSize(300, 200));
    // The upper left corner stays at the requested place and the height is still 200, so on a
    // screen 1080 high the model's y is 1080 - 120 - 200 = 760.
    EXPECT_EQ(w->contentRectForFrameRect(w->frame()), NSMakeRect(150, screen_height - 120 - 200, 300, 200));
    // The button's top edge is 10 + 21 = 31 above the bottom of the content, which is 169 from the
    // top in Qt's terms.
    EXPECT_EQ(widget(*button)->geometry(), QRect(10, 200 - 31, 80, 21)) << "the content stays where it was";
}

// Qt makes a double click out of two quick presses only for input that comes from the window
// system. Posted events skip that step, so the whole sequence is spelled out: press, release,
// double click, release.
void post_double_click(QWidget* target, QPoint at) {
    post_click(target, at);
    QPointF global = target->mapToGlobal(QPointF(at));
    QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonDblClick, QPointF(at), global, Qt::LeftButton,
                                                        Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, QPointF(at), global, Qt::LeftButton,
                                                        Qt::NoButton, Qt::NoModifier));
}

// A table as the status window binds it, rows from an array controller: a click selects, a
// check box toggles its row's value, a double click sends the double action or edits the
// cell in place; all of it as the table's own calls, and the view shows what the table says.
TEST_F(PresenterInputTest, TablesTakeClicksDoubleClicksAndCellEdits) {
    auto w = window(NSMakeRect(0, 0, 400, 300));
    auto table = table_in(*w, NSMakeRect(0, 0, 400, 300), {"name", "active"}, 150);
    auto check = std::make_shared<NSButtonCell>();
    check->setButtonType(NSSwitchButton);
    check->setTitle("");
    // With a check box as its cell, the column shows its value as a check state instead of as
    // text.
    table->tableColumnWithIdentifier("active")->setDataCell(check);
    auto rows = std::make_shared<NSArrayController>();
    std::vector<Value> companies;
    for (const char* name : {"Acme", "Globex", "Initech"}) {
        // The controller and this list hold the same dictionary, which is why an edit made through
        // the table can be read back from the list below.
        companies.push_back(Value::dictionary({{"Name", Value(name)}, {"Active", Value(true)}}));
        rows->addObject(companies.back());
    }
    // Each column is bound to one key over all the arranged objects, so row 1 of the name column
    // shows the name of the second company.
    for (auto [id, path] : {std::pair{"name", "arrangedObjects.Name"}, std::pair{"active", "arrangedObjects.Active"}})
        table->tableColumnWithIdentifier(id)->send("bind:toObject:withKeyPath:options:", {"value", Value(rows), path, Value()});
    table->setTarget(receiver);
    table->setDoubleAction(std::string("pressed:"));
    w->makeKeyAndOrderFront();
    auto* shown = widget<QTableView>(*table);
    ASSERT_NE(shown, nullptr);
    QAbstractItemModel* model = shown->model();
    EXPECT_EQ(model->index(1, 0).data().toString(), "Globex");
    // Worked out afresh at each call, in viewport coordinates, so it follows the table if it has
    // scrolled.
    auto spot = [&](int row, int column) { return shown->visualRect(model->index(row, column)).center(); };

    post_click(shown->viewport(), spot(1, 0));
    // The click is on the table, but the selection is read from the array controller, so it has to
    // travel from widget to table to controller.
    ASSERT_TRUE(qt_test::run_main_until([&] { return rows->selectionIndex() == 1; }, 2));
    EXPECT_TRUE(shown->selectionModel()->isRowSelected(1, {}));
    EXPECT_FALSE(shown->selectionModel()->isRowSelected(0, {}));

    post_click(shown->viewport(), spot(0, 1));
    // The value started as true, so one toggle makes it false. It is read from the company itself,
    // not from the table.
    ASSERT_TRUE(qt_test::run_main_until([&] { return !companies[0].get("Active").truthy(); }, 2));
    EXPECT_EQ(model->index(0, 1).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);

    post_double_click(shown->viewport(), spot(2, 0));
    ASSERT_TRUE(qt_test::run_main_until([&] { return receiver->senders.size() == 1; }, 2));
    EXPECT_EQ(receiver->senders[0], table);
    // The row is still known after the action has been sent, so an action can ask the table which
    // row it was for.
    EXPECT_EQ(table->clickedRow(), 2);

    // Without a double action a double click edits the cell where it is.
    table->setDoubleAction(std::nullopt);
    post_double_click(shown->viewport(), spot(0, 0));
    ASSERT_TRUE(qt_test::run_main_until([&] { return table->editedRow() == 0; }, 2));
    // The editor is a child of the viewport, so it shares the coordinates of the cells and can be
    // compared with a cell's rectangle.
    auto* editor = shown->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->text(), "Acme");
    EXPECT_EQ(editor->geometry(), shown->visualRect(model->index(0, 0)));
    // The typed letter replaces the whole name and is not added to it: the text becomes "Z", not
    // "AcmeZ".
    post_key(editor, Qt::Key_Z, "Z");
    ASSERT_TRUE(qt_test::run_main_until([&] { return table->edited_text() == "Z"; }, 2)) << table->edited_text();
    post_key(editor, Qt::Key_Return, "\r");
    // A negative row means that no cell is being edited.
    ASSERT_TRUE(qt_test::run_main_until([&] { return table->editedRow() < 0; }, 2));
    EXPECT_EQ(companies[0].get("Name").to_text(), "Z");
    EXPECT_EQ(model->index(0, 0).data().toString(), "Z");
    // Gives the editor's deferred deletion a chance to run before its absence is checked.
    settle();
    EXPECT_EQ(shown->viewport()->findChild<QLineEdit*>(), nullptr) << "the line went with the edit";

    // The table scrolls a row into view; the view follows.
    for (int i = 0; i < 40; ++i) rows->addObject(Value::dictionary({{"Name", Value("Row")}}));
    // Three companies and forty more rows make 43, so 42 is the last index. The scroll position is
    // checked straight away, without a turn of the loop.
    table->scrollRowToVisible(42);
    EXPECT_GT(shown->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(shown->viewport()->rect().intersects(shown->visualRect(model->index(42, 0))));
}

// The padlock: a click asks the authorizer, the lock opens on a yes; clicks wait while it asks.
TEST_F(PresenterInputTest, ThePadlockOpensOnAClickThatIsGranted) {
    auto authorizer = std::make_shared<FakeAuthorizer>();
    // Holds the answer back until the test gives it, so the state in between can be looked at.
    authorizer->defer = true;
    // The authorizer is shared by all authorization views. The one replaced here is kept and put
    // back on the last line, for the tests that come after.
    auto previous = SFAuthorizationView::set_authorizer(authorizer);
    auto w = window(NSMakeRect(0, 0, 320, 60));
    auto padlock = std::make_shared<SFAuthorizationView>(NSMakeRect(10, 10, 300, 35));
    padlock->updateStatus();
    w->contentView()->addSubview(padlock);
    w->orderFront();
    QWidget* shown = widget(*padlock);
    ASSERT_NE(shown, nullptr);
    // The window is 60 high and the padlock takes 35 starting 10 from the bottom, which leaves 60
    // - 10 - 35 = 15 above it.
    EXPECT_EQ(shown->geometry(), QRect(10, 15, 300, 35));
    auto grab_text = [&] { return shown->grab().toImage(); };
    // Kept as the reference: the open padlock must differ from this picture, and the padlock
    // locked again must match it pixel for pixel.
    QImage locked = grab_text();

    post_click(shown);
    ASSERT_TRUE(qt_test::run_main_until([&] { return !authorizer->requests().empty(); }, 2));
    EXPECT_EQ(padlock->authorizationState(), SFAuthorizationViewInProgressState);
    EXPECT_FALSE(shown->isEnabled()) << "no clicks while the authorizer is asked";
    authorizer->answer_pending(true);
    settle();
    EXPECT_EQ(padlock->authorizationState(), SFAuthorizationViewUnlockedState);
    EXPECT_TRUE(shown->isEnabled());
    EXPECT_NE(grab_text(), locked) << "the open padlock looks different";

    // Locking again needs no answer from the authorizer: it still defers, yet the state changes
    // without a second answer_pending.
    post_click(shown);
    ASSERT_TRUE(qt_test::run_main_until([&] { return padlock->authorizationState() == SFAuthorizationViewLockedState; }, 2));
    EXPECT_EQ(grab_text(), locked);
    SFAuthorizationView::set_authorizer(previous);
}

// The window Qt activates (the window manager, a click) becomes the key window, and the key
// window the model chooses becomes Qt's active one, without the two chasing each other.
TEST_F(PresenterInputTest, KeyWindowAndActiveWindowAgree) {
    int became_key = 0;
    // The comparison adds 1 for each such event and 0 for others. The observer refers to a local
    // variable, so it must be removed before the test returns.
    int observer = NSWindow::add_observer([&](NSWindow&, WindowEvent event) { became_key += event == WindowEvent::BecameKey; });
    auto first = window(NSMakeRect(0, 0, 200, 100));
    auto second = window(NSMakeRect(300, 0, 200, 100));
    first->orderFront();
    second->orderFront();
    // Twenty turns, far more than showing two windows needs, so that two sides answering each
    // other would have time to push the count up.
    settle(20);
    EXPECT_LT(became_key, 4) << "the key window went back and forth";
    ASSERT_TRUE(NSWindow::keyWindow());
    EXPECT_EQ(widget(*NSWindow::keyWindow()), QApplication::activeWindow());

    // First the model chooses and Qt has to follow; the activation further down goes the other
    // way.
    first->makeKeyWindow();
    settle();
    EXPECT_EQ(QApplication::activeWindow(), widget(*first));
    widget(*second)->activateWindow();
    settle();
    EXPECT_EQ(NSWindow::keyWindow(), second);
    NSWindow::remove_observer(observer);
}

// A modal-style nested run started by an action: input and model changes keep flowing both
// ways during it, and both windows are whole after it.
TEST_F(PresenterInputTest, ANestedRunKeepsBothSidesAlive) {
    auto main_window = window(NSMakeRect(0, 0, 300, 200));
    auto start = view<NSButton>(NSMakeRect(10, 10, 100, 21));
    aim(*start);
    main_window->contentView()->addSubview(start);
    main_window->orderFront();

    auto panel = window(NSMakeRect(320, 0, 300, 200));
    auto stop = view<NSButton>(NSMakeRect(10, 10, 100, 21));
    auto status = view<NSTextField>(NSMakeRect(10, 50, 200, 22));
    // A receiver of its own for the stop button, so its click neither starts another nested run
    // nor counts among the senders checked at the end.
    auto stopper = std::make_shared<Receiver>();
    stop->setTarget(stopper);
    stop->setAction(std::string("pressed:"));
    panel->contentView()->addSubview(stop);
    panel->contentView()->addSubview(status);
    panel->orderFront();

    int depth_in_session = 0;
    QString shown_in_session;
    // Empty until the nested run has returned, which lets the outer wait tell a run still going
    // from one that is over.
    std::optional<RunLoop::RunResult> session;
    stopper->on_pressed = [&] {
        // The outer wait is one run of the main loop and the session started inside it is the
        // second, hence the depth of 2 expected below.
        depth_in_session = RunLoop::main().depth();
        status->setStringValue("Stopping");
        // Read straight after the model was changed, with no turn of the loop between, so the
        // presenter must update the widget at once.
        shown_in_session = widget<QLineEdit>(*status)->text();
        // Ends the innermost run only; the outer wait goes on and sees the result.
        RunLoop::main().stop();
    };
    receiver->on_pressed = [&] {
        // The stop click has to be queued before the nested run begins, because the line after it
        // does not return until that run ends. Posted later, it would come only after the
        // deadline.
        post_click(widget(*stop));
        session = RunLoop::main().run_until(platform::dispatch::deadline_in(5), platform::dispatch::kModalPanelRunLoopMode);
    };
    post_click(widget(*start));
    // The limit is longer than the nested run's deadline of 5, so a session that times out is
    // still reported, as a result other than Stopped.
    ASSERT_TRUE(qt_test::run_main_until([&] { return session.has_value(); }, 6));
    EXPECT_EQ(*session, RunLoop::RunResult::Stopped);
    EXPECT_EQ(depth_in_session, 2);
    EXPECT_EQ(shown_in_session, "Stopping");
    settle();
    for (const auto& w : {main_window, panel}) {
        ASSERT_NE(widget(*w), nullptr);
        EXPECT_TRUE(widget(*w)->isVisible());
    }
    // Both windows still take clicks.
    post_click(widget(*start));
    // The click above is only queued, so clearing the callback now is early enough. Left in place,
    // it would start another nested run instead of just recording the sender.
    receiver->on_pressed = nullptr;
    ASSERT_TRUE(qt_test::run_main_until([&] { return receiver->senders.size() == 2; }, 2));
}

}  // namespace
}  // namespace presenter_test
