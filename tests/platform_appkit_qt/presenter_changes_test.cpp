// Changes made to the model after a window is on screen reach its widgets.
#include <QAbstractItemModel>
#include <QAction>
#include <cmath>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTextBrowser>

#include "platform/appkit/box.h"
#include "platform/appkit/layout_constraint.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/tab_view.h"
#include "platform/appkit/text_view.h"
#include "presenter_fixture.h"

namespace presenter_test {
namespace {

using PresenterChangesTest = PresenterTest;

// One window with a control of each kind; each case changes the model and reads the widget.
TEST_F(PresenterChangesTest, PropertyChangesReachTheWidgets) {
    auto w = window(NSMakeRect(0, 0, 400, 300));
    auto button = view<NSButton>(NSMakeRect(10, 10, 80, 21));
    auto check = view<NSButton>(NSMakeRect(10, 40, 150, 18));
    check->setButtonType(NSSwitchButton);
    auto field = view<NSTextField>(NSMakeRect(10, 70, 200, 22));
    auto label = this->label("", NSMakeRect(10, 100, 200, 17));
    auto box = std::make_shared<NSBox>(NSMakeRect(220, 10, 170, 100));
    // All five views share the unflipped content view and join the tree before the window is
    // ordered front, so that each has a widget when the first case reads one.
    for (const auto& v : std::vector<std::shared_ptr<NSView>>{button, check, field, label, box}) w->contentView()->addSubview(v);
    w->orderFront();

    // The two lambdas capture the locals of the test by reference, so the list of cases must not
    // outlive them. `change` touches the model only and `shown` reads the widget only, which keeps
    // a case from passing on a value it set itself.
    struct Case {
        const char* what;
        std::function<void()> change;
        std::function<bool()> shown;
    };
    // The order matters, since changes pile up on the same views: "shown again" means something
    // only after "hidden", and the button stays disabled from the third case on. The "frame" case
    // turns the bottom-left origin into Qt's top-left one: the button's top edge is at 20 + 25 =
    // 45 from the bottom of a view 300 high, so the widget's y is 300 - 45 = 255.
    const std::vector<Case> cases = {
        {"window title", [&] { w->setTitle("Status"); }, [&] { return widget(*w)->windowTitle() == "Status"; }},
        {"button title", [&] { button->setTitle("Remove"); }, [&] { return widget<QPushButton>(*button)->text() == "Remove"; }},
        {"disabled", [&] { button->setEnabled(false); }, [&] { return !widget(*button)->isEnabled(); }},
        {"hidden", [&] { button->setHidden(true); }, [&] { return widget(*button)->isHidden(); }},
        {"shown again", [&] { button->setHidden(false); }, [&] { return !widget(*button)->isHidden(); }},
        {"tool-tip", [&] { button->setToolTip("Removes the company"); },
         [&] { return widget(*button)->toolTip() == "Removes the company"; }},
        {"frame", [&] { button->setFrame(NSMakeRect(30, 20, 90, 25)); },
         [&] { return widget(*button)->geometry() == QRect(30, 300 - 45, 90, 25); }},
        {"check box state", [&] { check->setState(NSOnState); }, [&] { return widget<QCheckBox>(*check)->isChecked(); }},
        {"field text", [&] { field->setStringValue("Initech"); }, [&] { return widget<QLineEdit>(*field)->text() == "Initech"; }},
        {"placeholder", [&] { field->setPlaceholderString(std::string("Name")); },
         [&] { return widget<QLineEdit>(*field)->placeholderText() == "Name"; }},
        {"text colour", [&] { field->setTextColor(NSColor::named("redColor")); },
         [&] { return widget(*field)->palette().color(QPalette::Text) == QColor(Qt::red); }},
        {"label text", [&] { label->setStringValue("Saved"); }, [&] { return widget<QLabel>(*label)->text() == "Saved"; }},
        {"box title", [&] { box->setTitle("Proxy"); }, [&] { return widget<QGroupBox>(*box)->title() == "Proxy"; }},
    };
    // Nothing runs the loop between a change and its check, so a presenter that put these updates
    // off to a later turn would fail here. EXPECT lets the remaining cases run after a failed one.
    for (const auto& c : cases) {
        c.change();
        EXPECT_TRUE(c.shown()) << c.what;
    }
}

// A change that needs another kind of widget gets one, in the same place and stacking order.
TEST_F(PresenterChangesTest, ALabelThatBecomesEditableBecomesAField) {
    auto w = window(NSMakeRect(0, 0, 300, 100));
    auto below = view<NSView>(NSMakeRect(0, 0, 300, 100));
    auto label = this->label("Acme", NSMakeRect(10, 10, 200, 22));
    auto above = view<NSView>(NSMakeRect(0, 0, 50, 50));
    for (const auto& v : std::vector<std::shared_ptr<NSView>>{below, label, above}) w->contentView()->addSubview(v);
    w->orderFront();
    // A QPointer turns null when its widget is destroyed, so the old label can be watched up to
    // its deletion without being kept alive or left dangling.
    QPointer<QWidget> old = widget(*label);
    ASSERT_NE(qobject_cast<QLabel*>(old), nullptr);

    // The widget is looked up again right after the change: the view now answers with a line edit,
    // although the old label has not been deleted yet. Text and frame must carry over to it; the y
    // of 68 is 100 - (10 + 22).
    label->setEditable(true);
    auto* field = widget<QLineEdit>(*label);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), "Acme");
    EXPECT_EQ(field->geometry(), QRect(10, 68, 200, 22));
    // Qt keeps sibling widgets in stacking order in the parent's child list, the last one on top.
    // A replacement merely appended would land after `above` and cover it, so both neighbours are
    // compared.
    QObjectList order = widget(*w->contentView())->children();
    EXPECT_LT(order.indexOf(widget(*below)), order.indexOf(field));
    EXPECT_LT(order.indexOf(field), order.indexOf(widget(*above)));
    settle();
    EXPECT_TRUE(old.isNull()) << "the label went once the loop was back at its outermost run";
}

// The two superviews differ only in being flipped or not, so the same model frame has to give
// different widget positions. In `left` the button's top edge is 10 + 21 = 31 above the bottom,
// giving y = 200 - 31 = 169; in `right` y is simply 10.
TEST_F(PresenterChangesTest, SubviewsAddedRemovedAndMovedFollowTheTree) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    auto left = view<NSView>(NSMakeRect(0, 0, 150, 200));
    auto right = view<FlippedView>(NSMakeRect(150, 0, 150, 200));
    w->contentView()->addSubview(left);
    w->contentView()->addSubview(right);
    w->orderFront();

    auto moving = view<NSButton>(NSMakeRect(10, 10, 80, 21));
    left->addSubview(moving);
    ASSERT_NE(widget(*moving), nullptr);
    EXPECT_EQ(widget(*moving)->parentWidget(), widget(*left));
    EXPECT_EQ(widget(*moving)->geometry(), QRect(10, 200 - 31, 80, 21));

    // The button goes to its new superview without being removed from the old one first. Its
    // widget is asked for again rather than remembered, because the move is free to replace it.
    right->addSubview(moving);
    ASSERT_NE(widget(*moving), nullptr);
    EXPECT_EQ(widget(*moving)->parentWidget(), widget(*right));
    EXPECT_EQ(widget(*moving)->geometry(), QRect(10, 10, 80, 21)) << "the new superview is flipped";

    // A view dropped by everybody takes its widget with it.
    QPointer<QWidget> dropped;
    {
        // `passing` is the test's own reference and ends with this block, after the superview has
        // given up its one. Only the QPointer declared outside can then tell what became of the
        // widget.
        auto passing = view<NSButton>(NSMakeRect(10, 40, 80, 21));
        left->addSubview(passing);
        dropped = widget(*passing);
        ASSERT_FALSE(dropped.isNull());
        passing->removeFromSuperview();
    }
    settle();
    EXPECT_TRUE(dropped.isNull());

    // Unlike the dropped view, this one is still held by `moving`, so leaving the tree is by
    // itself enough to lose the widget. The loss has two steps: the view has no widget at once,
    // while the QWidget lives on hidden until the loop has run.
    QPointer<QWidget> gone = widget(*moving);
    moving->removeFromSuperview();
    EXPECT_EQ(widget(*moving), nullptr);
    EXPECT_TRUE(gone && gone->isHidden()) << "hidden at once";
    settle();
    EXPECT_TRUE(gone.isNull()) << "and deleted at the outermost run";
}

// A taller window: views of the unflipped content view keep their distance from the bottom,
// so their widgets move down.
TEST_F(PresenterChangesTest, ResizingAWindowMovesTheViewsOfUnflippedSuperviews) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    auto pinned = view<NSButton>(NSMakeRect(10, 10, 80, 21));
    w->contentView()->addSubview(pinned);
    w->orderFront();
    EXPECT_EQ(widget(*pinned)->geometry().top(), 200 - 31);
    // The model frame of the button stays the same, yet its widget must move: the top edge is 31
    // above the bottom, so y goes from 200 - 31 = 169 to 260 - 31 = 229. It is checked without
    // settling, so the move has to happen within the resize.
    w->setContentSize(NSMakeSize(300, 260));
    EXPECT_EQ(widget(*w)->size(), QSize(300, 260));
    EXPECT_EQ(widget(*pinned)->geometry().top(), 260 - 31);
}

// A change that needs layout (a longer text in a label held by constraints) is laid out at the
// next turn of the run loop, and the widget follows the new frame.
TEST_F(PresenterChangesTest, ChangesThatNeedLayoutAreLaidOutAtTheNextTurn) {
    auto w = window(NSMakeRect(0, 0, 400, 100));
    auto content = w->contentView();
    auto label = this->label("Short", NSMakeRect(0, 0, 10, 10));
    // Without this the 10 by 10 starting frame would itself count as constraints and fix the
    // width. With only left and top pinned below, the width is left to follow the text.
    label->setTranslatesAutoresizingMaskIntoConstraints(false);
    content->addSubview(label);
    content->addConstraint(NSLayoutConstraint::constraintWithItem(label, NSLayoutAttributeLeft, NSLayoutRelationEqual, content,
                                                                  NSLayoutAttributeLeft, 1, 20));
    content->addConstraint(NSLayoutConstraint::constraintWithItem(label, NSLayoutAttributeTop, NSLayoutRelationEqual, content,
                                                                  NSLayoutAttributeTop, 1, 10));
    w->orderFront();
    // This pointer is used again after the text changes, so the update has to reach the same
    // widget and not a replacement.
    QWidget* shown = widget(*label);
    int short_width = shown->width();
    EXPECT_EQ(shown->geometry().topLeft(), QPoint(20, 10));

    label->setStringValue("A much longer text than before");
    // Layout is put off to the run loop, so the frame can be compared only after settling. Model
    // widths may be fractional while Qt's are whole, hence the rounding below: a frame 143.6 wide
    // would need a widget of 144.
    settle();
    EXPECT_GT(label->frame().size.width, short_width);
    EXPECT_EQ(shown->width(), static_cast<int>(std::lround(label->frame().size.width)));
    EXPECT_EQ(shown->geometry().topLeft(), QPoint(20, 10));
}

// The view and its item model are fetched once and read throughout, so each change must arrive in
// the existing Qt model; swapping in a new one would leave `rows` stale.
TEST_F(PresenterChangesTest, TablesFollowTheirRowsAndColumns) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    auto table = table_in(*w, NSMakeRect(0, 0, 300, 200), {"name"});
    auto name = table->tableColumnWithIdentifier("name");
    name->setTitle("Company");
    auto source = std::make_shared<RowsSource>();
    source->rows = {{{"name", Value("Acme")}}};
    table->setDataSource(source);
    w->orderFront();
    auto* shown = widget<QTableView>(*table);
    ASSERT_NE(shown, nullptr);
    QAbstractItemModel* rows = shown->model();
    ASSERT_EQ(rows->rowCount(), 1);

    // The row goes straight into the source's container, which tells nobody; the count is checked
    // only after reloadData has had the table ask again.
    source->rows.push_back({{"name", Value("Globex")}});
    table->reloadData();
    ASSERT_EQ(rows->rowCount(), 2);
    EXPECT_EQ(rows->index(1, 0).data().toString(), "Globex");

    auto serial = std::make_shared<NSTableColumn>();
    serial->initWithIdentifier("serial");
    serial->setTitle("Serial");
    table->addTableColumn(serial);
    ASSERT_EQ(rows->columnCount(), 2);
    EXPECT_EQ(rows->headerData(1, Qt::Horizontal).toString(), "Serial");
    name->setTitle("Name");
    EXPECT_EQ(rows->headerData(0, Qt::Horizontal).toString(), "Name");
    // A hidden column keeps its position: the view still knows section 1 and reports it hidden, so
    // the indexes of other columns do not shift.
    serial->setHidden(true);
    EXPECT_TRUE(shown->isColumnHidden(1));
    // AppKit's row height leaves out the spacing between rows, whereas a Qt row includes it, so 30
    // in the model is expected as 32 here.
    table->setRowHeight(30);
    EXPECT_EQ(shown->rowHeight(0), 32);
    table->setUsesAlternatingRowBackgroundColors(true);
    EXPECT_TRUE(shown->alternatingRowColors());
}

TEST_F(PresenterChangesTest, TabViewsTextViewsAndMenusFollowTheModel) {
    auto w = window(NSMakeRect(0, 0, 300, 300));
    auto tabs = tab_view(NSMakeRect(0, 100, 300, 200), {"One", "Two"});
    const auto& items = tabs->tabViewItems();
    auto text = std::make_shared<NSTextView>(NSMakeRect(0, 0, 300, 100));
    w->contentView()->addSubview(tabs);
    w->contentView()->addSubview(text);
    auto menu = std::make_shared<NSMenu>();
    auto file = add_submenu(*menu, "File");
    NSApplication::sharedApplication()->setMainMenu(menu);
    presenter->set_menu_bar_window(w);
    w->orderFront();

    auto* bar = widget(*tabs)->findChild<QTabBar*>();
    // Only the selected tab's view has widgets. Selecting the second tab therefore takes them from
    // the first view and makes them for the second, whose lookup was not valid before.
    tabs->selectTabViewItemAtIndex(1);
    EXPECT_EQ(bar->currentIndex(), 1);
    EXPECT_EQ(widget(*items[0]->view()), nullptr);
    ASSERT_NE(widget(*items[1]->view()), nullptr);
    items[0]->setLabel("First");
    EXPECT_EQ(bar->tabText(0), "First");
    items[0]->setToolTip("The first tab");
    EXPECT_EQ(bar->tabToolTip(0), "The first tab");

    text->setString("Runs every night.");
    EXPECT_EQ(widget<QTextBrowser>(*text)->toPlainText(), "Runs every night.");

    auto run = file->addItemWithTitle_action_keyEquivalent("Run Now", std::string("run:"), "r");
    QMenu* shown = widget<QMenu>(*file);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(shown->actions().size(), 1);
    EXPECT_EQ(shown->actions()[0]->text(), "Run Now");
    run->setEnabled(false);
    EXPECT_FALSE(shown->actions()[0]->isEnabled());
    // A QAction reports itself checked only if it is checkable, so the state has to set both.
    run->setState(NSOnState);
    EXPECT_TRUE(shown->actions()[0]->isChecked());
    // Inserting at 0 pushes "Run Now" to index 1. The removal below goes by item, not by position,
    // and must leave "Add" behind.
    file->insertItemWithTitle_action_keyEquivalent_atIndex("Add", std::string("add:"), "", 0);
    ASSERT_EQ(shown->actions().size(), 2);
    EXPECT_EQ(shown->actions()[0]->text(), "Add");
    file->removeItem(run);
    ASSERT_EQ(shown->actions().size(), 1);
}

// A main window that is made and shown while the program launches appears with its bar: the
// window is never seen without it and then growing. A sheet shown first does not take the bar.
TEST_F(PresenterChangesTest, TheFirstWindowShownAppearsWithTheMenuBar) {
    auto menu = std::make_shared<NSMenu>();
    add_submenu(*menu, "File");
    NSApplication::sharedApplication()->setMainMenu(menu);
    presenter->set_menu_bar_on_first_window();

    auto parent = window(NSMakeRect(0, 0, 300, 200));
    auto sheet = window(NSMakeRect(0, 0, 200, 100));
    // The sheet is attached before it is shown, since being attached is what tells it from a main
    // window at that moment. It is detached and ordered out again so that the next window is an
    // ordinary first one.
    parent->set_attached_sheet(sheet);
    sheet->orderFront();
    ASSERT_NE(widget(*sheet), nullptr);
    EXPECT_EQ(widget(*sheet)->findChild<QMenuBar*>(), nullptr) << "a sheet took the main menu's bar";
    parent->set_attached_sheet(nullptr);
    sheet->orderOut();

    auto main_window = window(NSMakeRect(0, 0, 300, 200));
    // Records the state of the first top-level widget at its Show event, when a bar added
    // afterwards would still be missing. The height of -1 means nothing is recorded yet, so later
    // Show events change nothing, and returning false lets every event go on to its widget.
    struct FirstShow : QObject {
        int height = -1;
        bool with_bar = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            auto* shown = qobject_cast<QWidget*>(watched);
            if (event->type() == QEvent::Show && height < 0 && shown && shown->isWindow()) {
                height = shown->height();
                with_bar = shown->findChild<QMenuBar*>() != nullptr;
            }
            return false;
        }
    } first_show;
    // The filter sits on the application because the window's widget need not exist before
    // orderFront. It is taken off right after, so that it sees this one showing only.
    qApp->installEventFilter(&first_show);
    main_window->orderFront();
    qApp->removeEventFilter(&first_show);
    EXPECT_TRUE(first_show.with_bar) << "the window showed before its bar";
    QMenuBar* bar = widget(*main_window)->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    // The bar adds to the window's height instead of taking from the content: with a bar 24 high
    // the window must first show at 224, not at 200.
    EXPECT_EQ(first_show.height, 200 + bar->height());

    auto later = window(NSMakeRect(0, 0, 300, 200));
    later->orderFront();
    EXPECT_EQ(widget(*later)->findChild<QMenuBar*>(), nullptr) << "only the first window gets the bar";
}

// A presenter that goes takes every widget with it and leaves the model as it was; the next one
// shows the windows on screen again.
TEST_F(PresenterChangesTest, APresenterThatGoesLeavesTheModelWhole) {
    auto w = window(NSMakeRect(0, 0, 200, 100));
    auto button = view<NSButton>(NSMakeRect(10, 10, 80, 21));
    w->contentView()->addSubview(button);
    auto menu = std::make_shared<NSMenu>();
    add_submenu(*menu, "File");
    NSApplication::sharedApplication()->setMainMenu(menu);
    presenter->set_menu_bar_window(w);
    w->orderFront();
    QPointer<QWidget> window_widget = widget(*w);
    QPointer<QWidget> button_widget = widget(*button);

    // The widgets must be gone when reset returns, as nothing settles here. The peers must be
    // cleared as well, or the setTitle below would call into a destroyed presenter.
    presenter.reset();
    EXPECT_TRUE(window_widget.isNull());
    EXPECT_TRUE(button_widget.isNull());
    EXPECT_EQ(w->peer(), nullptr);
    EXPECT_EQ(button->peer(), nullptr);
    EXPECT_EQ(menu->peer(), nullptr);
    EXPECT_TRUE(w->isVisible());
    button->setTitle("Still there");  // no peer to tell

    // No window is ordered front again: the new presenter has to find the visible one itself and
    // build its widgets from the model's present state, including the title set while there was no
    // presenter.
    presenter = std::make_unique<Presenter>();
    auto* again = widget<QPushButton>(*button);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->text(), "Still there");
}

// Closing has two outcomes, depending on whether the window is released when closed. A kept window
// is only hidden and returns with the very same widget; one left at the default loses its widgets,
// even though the test still holds the model window and its button.
TEST_F(PresenterChangesTest, WindowsHideCloseAndComeBack) {
    auto kept = window(NSMakeRect(0, 0, 200, 100));
    kept->setReleasedWhenClosed(false);
    kept->orderFront();
    QPointer<QWidget> kept_widget = widget(*kept);
    kept->orderOut();
    EXPECT_TRUE(kept_widget->isHidden());
    kept->orderFront();
    EXPECT_TRUE(kept_widget->isVisible());
    kept->close();
    EXPECT_TRUE(kept_widget->isHidden());
    kept->orderFront();
    EXPECT_EQ(widget(*kept), kept_widget.data()) << "a window kept when closed comes back whole";

    auto released = window(NSMakeRect(0, 0, 200, 100));
    auto button = view<NSButton>(NSMakeRect(10, 10, 80, 21));
    released->contentView()->addSubview(button);
    released->orderFront();
    QPointer<QWidget> released_widget = widget(*released);
    released->close();
    EXPECT_EQ(widget(*released), nullptr);
    EXPECT_EQ(widget(*button), nullptr) << "its views let go of their widgets too";
    settle();
    EXPECT_TRUE(released_widget.isNull());
}

}  // namespace
}  // namespace presenter_test
