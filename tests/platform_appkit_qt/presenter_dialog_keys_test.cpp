// The keys people expect of dialogues, tables and fields: Escape and Return on a sheet, the
// arrows and Return on a table, Tab from cell to cell, Select All and the whole of a typed
// character in a field, the ring around the control with the keyboard, quitting refused while
// a sheet runs, and what a screen reader is told. Each key is posted to the widget as the window
// system posts it and must reach the model's action.
#include <QAccessible>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QTextBrowser>
#include <QTextBlock>

#include "platform/appkit/array_controller.h"
#include "platform/appkit/authorization_view.h"
#include "platform/appkit/text_view.h"
#include "presenter_fixture.h"
#include "tessaly/controllers/edit_controller.h"
#include "tessaly/layouts/edit_layout.h"

namespace presenter_test {
namespace {

using PresenterDialogKeysTest = PresenterTest;

// A window's delegate that counts the close box's questions and refuses them, as the editor
// does while its session runs (it cancels instead).
class CloseCounter : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    int asked = 0;
};

const runtime::Class& CloseCounter::runtime_class() {
    static const runtime::Class& cls = runtime::ClassBuilder<CloseCounter>("PresenterTestCloseCounter", runtime::Object::runtime_class())
                                           .method("windowShouldClose:",
                                                   [](CloseCounter& c, const Value&) {
                                                       ++c.asked;
                                                       return false;
                                                   })
                                           .build();
    return cls;
}

// A sheet over a window, with "Cancel" (no key equivalent of its own) and "Add" (Return), a
// field and a text view of several lines.
class SheetFixture : public PresenterDialogKeysTest {
protected:
    std::shared_ptr<NSWindow> parent = window(NSMakeRect(0, 0, 400, 300));
    std::shared_ptr<NSWindow> sheet = window(NSMakeRect(0, 0, 300, 160), NSTitledWindowMask | NSClosableWindowMask);
    std::shared_ptr<NSButton> cancel = view<NSButton>(NSMakeRect(110, 10, 80, 25));
    std::shared_ptr<NSButton> add = view<NSButton>(NSMakeRect(200, 10, 80, 25));
    std::shared_ptr<NSTextField> field = view<NSTextField>(NSMakeRect(10, 120, 200, 22));
    std::shared_ptr<NSTextView> notes = std::make_shared<NSTextView>(NSMakeRect(10, 50, 280, 60));
    std::shared_ptr<CloseCounter> closer = std::make_shared<CloseCounter>();

    void SetUp() override {
        PresenterDialogKeysTest::SetUp();
        cancel->setTitle("Cancel");
        add->setTitle("Add");
        add->setKeyEquivalent("\r");
        for (const auto& b : {cancel, add}) aim(*b);
        for (const std::shared_ptr<NSView>& v : std::vector<std::shared_ptr<NSView>>{cancel, add, field, notes})
            sheet->contentView()->addSubview(v);
        sheet->setDelegate(closer);
        parent->makeKeyAndOrderFront();
        NSApplication::sharedApplication()->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(
            sheet, parent, nullptr, std::nullopt, Value());
        settle();
    }

    void TearDown() override {
        NSApplication::sharedApplication()->endSheet(sheet);
        sheet->orderOut();
        PresenterDialogKeysTest::TearDown();
    }
};

TEST_F(SheetFixture, EscapeIsCancelAndReturnTheDefaultButtonUnlessATextOfLinesHasTheKeyboard) {
    struct Case {
        const char* what;
        std::shared_ptr<NSView> focus;
        Qt::Key key;
        runtime::Ref pressed;  // nullptr: no button
    };
    const std::vector<Case> cases = {
        {"Escape in the field", field, Qt::Key_Escape, cancel},
        {"Return in the field", field, Qt::Key_Return, add},
        {"Enter in the field", field, Qt::Key_Enter, add},
        {"Escape in the text view", notes, Qt::Key_Escape, cancel},
        {"Return in the text view: a new line", notes, Qt::Key_Return, nullptr},
    };
    notes->setString("notes");
    for (const auto& c : cases) {
        sheet->makeFirstResponder(c.focus);
        settle();
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr) << c.what;
        receiver->senders.clear();
        post_key(target, c.key, c.key == Qt::Key_Escape ? QString("\x1b") : QString("\r"),
                 c.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        settle();
        if (!c.pressed) {
            EXPECT_TRUE(receiver->senders.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(receiver->senders.size(), 1u) << c.what;
        EXPECT_EQ(receiver->senders[0], c.pressed) << c.what;
    }
    EXPECT_NE(notes->string().find('\n'), std::string::npos) << "Return typed a line break into the text view";
    EXPECT_EQ(closer->asked, 0);

    // Without a Cancel button, Escape asks the close box's question: the sheet's delegate
    // answers it as Cancel.
    cancel->removeFromSuperview();
    sheet->makeFirstResponder(field);
    settle();
    receiver->senders.clear();
    post_key(QApplication::focusWidget(), Qt::Key_Escape, "\x1b");
    ASSERT_TRUE(qt_test::run_main_until([&] { return closer->asked == 1; }, 2));
    EXPECT_TRUE(receiver->senders.empty());
}

// Tab goes to the buttons too, and the one with the keyboard wears a ring; the ring goes with
// the focus.
TEST_F(SheetFixture, TheControlWithTheKeyboardShowsIt) {
    field->setNextKeyView(cancel);
    cancel->setNextKeyView(add);
    add->setNextKeyView(field);
    sheet->makeFirstResponder(field);
    settle();
    auto ring = [&]() -> QWidget* {
        for (QWidget* w : widget(*sheet)->findChildren<QWidget*>("tessalyFocusRing"))
            if (w->isVisible()) return w;
        return nullptr;
    };
    EXPECT_EQ(ring(), nullptr) << "a field shows its own focus";
    post_key(QApplication::focusWidget(), Qt::Key_Tab, "\t");
    ASSERT_TRUE(qt_test::run_main_until([&] { return sheet->firstResponder() == cancel; }, 2));
    settle();
    QWidget* button = widget(*cancel);
    EXPECT_TRUE(button->hasFocus());
    ASSERT_NE(ring(), nullptr);
    EXPECT_TRUE(ring()->geometry().contains(button->geometry())) << "around the button";
    // Space presses the button with the keyboard, as a click would.
    receiver->senders.clear();
    post_key(button, Qt::Key_Space, " ");
    ASSERT_TRUE(qt_test::run_main_until([&] { return !receiver->senders.empty(); }, 2));
    EXPECT_EQ(receiver->senders[0], cancel);
    sheet->makeFirstResponder(field);
    settle();
    EXPECT_EQ(ring(), nullptr);
}

// The ring goes with Tab to a table and to the padlock, which draws itself; Space clicks the
// padlock.
TEST_F(PresenterDialogKeysTest, TheRingGoesToTheTableAndThePadlock) {
    auto authorizer = std::make_shared<FakeAuthorizer>();
    SFAuthorizationView::set_authorizer(authorizer);
    auto w = window(NSMakeRect(0, 0, 400, 300));
    auto table = table_in(*w, NSMakeRect(20, 100, 300, 150), {"name"}, 200);
    auto padlock = view<SFAuthorizationView>(NSMakeRect(10, 10, 300, 35));
    w->contentView()->addSubview(padlock);
    padlock->updateStatus();
    table->setNextKeyView(padlock);
    padlock->setNextKeyView(table);
    w->setInitialFirstResponder(table);
    w->makeKeyAndOrderFront();
    settle();
    auto ring = [&]() -> QWidget* {
        for (QWidget* r : widget(*w)->findChildren<QWidget*>("tessalyFocusRing"))
            if (r->isVisible()) return r;
        return nullptr;
    };
    for (const std::shared_ptr<NSView>& stop : std::vector<std::shared_ptr<NSView>>{table, padlock, table}) {
        ASSERT_TRUE(qt_test::run_main_until([&] { return w->firstResponder() == stop; }, 2));
        settle();
        QWidget* shown = widget(*stop);
        ASSERT_NE(ring(), nullptr) << stop->describe();
        const QRect around(ring()->mapToGlobal(QPoint(0, 0)), ring()->size());
        EXPECT_TRUE(around.contains(QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size()).adjusted(-2, -2, 2, 2)))
            << stop->describe();
        EXPECT_TRUE(ring()->parentWidget()->rect().contains(ring()->geometry())) << stop->describe() << ": cut off";
        post_key(QApplication::focusWidget(), Qt::Key_Tab, "\t");
    }
    ASSERT_TRUE(qt_test::run_main_until([&] { return w->firstResponder() == padlock; }, 2));
    post_key(widget(*padlock), Qt::Key_Space, " ");
    EXPECT_TRUE(qt_test::run_main_until([&] { return padlock->authorizationState() == SFAuthorizationViewUnlockedState; }, 2));
    SFAuthorizationView::set_authorizer(nullptr);
}

// While the sheet's session runs, Ctrl+Q finds the Quit item but the application stays.
TEST_F(SheetFixture, QuittingWaitsUntilTheSheetIsClosed) {
    auto menu = std::make_shared<NSMenu>();
    add_submenu(*menu, "Tessaly")->addItemWithTitle_action_keyEquivalent("Quit Tessaly", std::string("terminate:"), "q");
    auto app = NSApplication::sharedApplication();
    app->setMainMenu(menu);
    sheet->makeFirstResponder(field);
    platform::dispatch::RunLoop::main().post([&] {
        post_key(widget(*sheet), Qt::Key_Q, {}, Qt::ControlModifier);
        settle();
        app->stopModal();
    });
    app->runModalForWindow(sheet);
    EXPECT_FALSE(app->is_terminated());
    EXPECT_TRUE(sheet->isVisible());
    // The same key once the session is over quits.
    post_key(widget(*sheet), Qt::Key_Q, {}, Qt::ControlModifier);
    EXPECT_TRUE(qt_test::run_main_until([&] { return app->is_terminated(); }, 2));
}

// A table of companies: the arrows, the page keys, Home and End move the selection; Return and
// Enter on a selected row are a double click.
TEST_F(PresenterDialogKeysTest, TableKeysMoveTheSelectionAndReturnOpensTheRow) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    auto table = table_in(*w, NSMakeRect(0, 0, 300, 200), {"name"}, 200);
    table->setRowHeight(20);
    auto source = std::make_shared<RowsSource>();
    for (int i = 0; i < 30; ++i) source->rows.push_back({{"name", Value("company " + std::to_string(i))}});
    table->setDataSource(source);
    table->setTarget(receiver);
    table->setDoubleAction(std::string("pressed:"));
    w->makeKeyAndOrderFront();
    w->makeFirstResponder(table);
    settle();
    auto* shown = widget<QTableView>(*table);
    ASSERT_NE(shown, nullptr);
    ASSERT_EQ(w->firstResponder(), table);
    ASSERT_TRUE(shown->hasFocus());
    const NSInteger page = shown->viewport()->height() / shown->verticalHeader()->defaultSectionSize() - 1;
    ASSERT_GT(page, 1);
    struct Case {
        Qt::Key key;
        NSInteger selected;
    };
    const std::vector<Case> cases = {
        {Qt::Key_Down, 0},   {Qt::Key_Down, 1},          {Qt::Key_Up, 0},   {Qt::Key_Up, 0},
        {Qt::Key_End, 29},   {Qt::Key_PageUp, 29 - page}, {Qt::Key_Home, 0}, {Qt::Key_PageDown, page},
    };
    for (const auto& c : cases) {
        post_key(shown, c.key);
        settle();
        EXPECT_EQ(table->selectedRow(), c.selected) << "after key " << std::hex << c.key;
    }
    // The row moved to is scrolled into view.
    post_key(shown, Qt::Key_End);
    settle();
    EXPECT_GT(shown->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(receiver->senders.empty());
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        receiver->senders.clear();
        post_key(shown, key, "\r", key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        settle();
        ASSERT_EQ(receiver->senders.size(), 1u) << "the double action";
        EXPECT_EQ(table->clickedRow(), 29);
    }
}

// A table whose cells are edited: Tab and Shift-Tab keep what was typed and go on to the row's
// next or previous cell; a double click on a cell edits it with the keyboard in it.
TEST_F(PresenterDialogKeysTest, TabGoesFromCellToCellKeepingWhatWasTyped) {
    auto w = window(NSMakeRect(0, 0, 400, 200));
    auto table = table_in(*w, NSMakeRect(0, 40, 400, 160), {"name", "key"}, 150);
    auto rows = std::make_shared<NSArrayController>();
    rows->addObject(Value::dictionary({{"Name", Value("subdomain")}, {"Key", Value("key")}}));
    table->tableColumnWithIdentifier("name")->send("bind:toObject:withKeyPath:options:",
                                                   {"value", Value(rows), "arrangedObjects.Name", Value()});
    table->tableColumnWithIdentifier("key")->send("bind:toObject:withKeyPath:options:",
                                                  {"value", Value(rows), "arrangedObjects.Key", Value()});
    w->makeKeyAndOrderFront();
    table->editColumn_row_withEvent_select(0, 0, Value(), true);
    settle();
    auto line = [&] { return widget<QTableView>(*table)->viewport()->findChild<QLineEdit*>(); };
    ASSERT_NE(line(), nullptr);
    post_text(line(), "acme");
    post_key(line(), Qt::Key_Tab, "\t");
    ASSERT_TRUE(qt_test::run_main_until([&] { return table->editedColumn() == 1; }, 2));
    const Value row = rows->arrangedObjects().at(0);
    EXPECT_EQ(row.get("Name"), Value("acme")) << "the first cell kept what was typed";
    settle();
    EXPECT_EQ(QApplication::focusWidget(), line()) << "the keyboard is in the next cell";
    post_text(line(), "secret");
    post_key(line(), Qt::Key_Backtab, {}, Qt::ShiftModifier);
    ASSERT_TRUE(qt_test::run_main_until([&] { return table->editedColumn() == 0; }, 2));
    EXPECT_EQ(row.get("Key"), Value("secret"));
    post_key(line(), Qt::Key_Escape, "\x1b");
    ASSERT_TRUE(qt_test::run_main_until([&] { return table->editedRow() < 0; }, 2));

    // A double click on the second cell: it is edited, and typing goes into it.
    auto* shown = widget<QTableView>(*table);
    QPoint at = shown->visualRect(shown->model()->index(0, 1)).center();
    QPointF global = shown->viewport()->mapToGlobal(QPointF(at));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                              QEvent::MouseButtonRelease}) {
        Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        if (type != QEvent::MouseButtonRelease) shown->setFocus(Qt::MouseFocusReason);
        QCoreApplication::postEvent(shown->viewport(),
                                    new QMouseEvent(type, QPointF(at), global, Qt::LeftButton, held, Qt::NoModifier));
    }
    ASSERT_TRUE(qt_test::run_main_until([&] { return table->editedColumn() == 1; }, 2));
    settle();
    ASSERT_NE(line(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), line());
    post_text(line(), "x");
    post_key(line(), Qt::Key_Return, "\r");
    ASSERT_TRUE(qt_test::run_main_until([&] { return table->editedRow() < 0; }, 2));
    EXPECT_NE(row.get("Key").as_string().find('x'), std::string::npos) << row.get("Key").describe();
}

// A field's delegate that takes one digit at a time, as the Sold-To and Ship-To fields do.
class OneDigit : public runtime::Object {
    TESSALY_RUNTIME_CLASS
};

const runtime::Class& OneDigit::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<OneDigit>("PresenterTestOneDigit", runtime::Object::runtime_class())
            .method("textView:shouldChangeTextInRange:replacementString:",
                    [](OneDigit&, const Value&, const Value&, const std::string& replacement) {
                        return replacement.empty() || (replacement.size() == 1 && std::isdigit(static_cast<unsigned char>(replacement[0])));
                    })
            .build();
    return cls;
}

// Select All by key and by the Edit menu; Copy and Cut enabled exactly while text is selected;
// a character beyond the Basic Multilingual Plane typed whole, and still refused by a field of
// digits.
TEST_F(PresenterDialogKeysTest, FieldsSelectAllCopyAndTakeEveryCharacter) {
    auto menu = std::make_shared<NSMenu>();
    auto edit_menu = add_submenu(*menu, "Edit");
    auto cut = edit_menu->addItemWithTitle_action_keyEquivalent("Cut", std::string("cut:"), "x");
    auto copy = edit_menu->addItemWithTitle_action_keyEquivalent("Copy", std::string("copy:"), "c");
    auto select_all = edit_menu->addItemWithTitle_action_keyEquivalent("Select All", std::string("selectAll:"), "a");
    NSApplication::sharedApplication()->setMainMenu(menu);
    auto w = window(NSMakeRect(0, 0, 320, 120));
    presenter->set_menu_bar_window(w);
    auto field = view<NSTextField>(NSMakeRect(10, 60, 200, 22));
    auto digits = view<NSTextField>(NSMakeRect(10, 20, 200, 22));
    auto one_digit = std::make_shared<OneDigit>();
    digits->setDelegate(one_digit);
    field->setStringValue("hello");
    digits->setStringValue("12");
    w->contentView()->addSubview(field);
    w->contentView()->addSubview(digits);
    w->makeKeyAndOrderFront();
    w->makeFirstResponder(field);
    settle();
    auto* edit = widget<QLineEdit>(*field);
    ASSERT_NE(edit, nullptr);

    struct Way {
        const char* what;
        std::function<void()> select_all;
    };
    const std::vector<Way> ways = {
        {"Ctrl+A", [&] { post_key(edit, Qt::Key_A, {}, Qt::ControlModifier); }},
        {"Edit ▸ Select All", [&] { presenter->action_for(*select_all)->trigger(); }},
    };
    for (const auto& way : ways) {
        edit->setCursorPosition(5);
        settle();
        way.select_all();
        settle();
        EXPECT_EQ(edit->selectedText(), "hello") << way.what << " key=" << (NSApplication::sharedApplication()->keyWindow()==w) << " fr=" << w->firstResponder()->describe() << " busy=" << NSApplication::sharedApplication()->is_busy() << " term=" << NSApplication::sharedApplication()->is_terminated() << " modal=" << NSApplication::sharedApplication()->in_modal_session() << " target=" << (NSApplication::sharedApplication()->targetForAction_to_from("selectAll:", nullptr, select_all) ? NSApplication::sharedApplication()->targetForAction_to_from("selectAll:", nullptr, select_all)->describe() : "none");
        ASSERT_TRUE(field->currentEditor()) << way.what;
        EXPECT_EQ(field->currentEditor()->selectedRange().length, 5u) << way.what;
    }

    // A selection made in the widget (a drag) enables Copy and Cut; none disables them.
    edit->setSelection(1, 3);
    settle();
    edit_menu->update();
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_TRUE(cut->isEnabled());
    edit->setCursorPosition(2);
    settle();
    edit_menu->update();
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_FALSE(cut->isEnabled());

    const QString emoji = QString::fromUcs4(U"\U0001F600");
    edit->setCursorPosition(5);
    post_key(edit, Qt::Key_unknown, emoji);
    ASSERT_TRUE(qt_test::run_main_until([&] { return field->stringValue() != "hello"; }, 2));
    EXPECT_EQ(field->stringValue(), "hello\xF0\x9F\x98\x80");
    settle();
    EXPECT_EQ(edit->text(), "hello" + emoji);

    w->makeFirstResponder(digits);
    settle();
    widget<QLineEdit>(*digits)->setCursorPosition(2);
    post_key(widget(*digits), Qt::Key_unknown, emoji);
    post_key(widget(*digits), Qt::Key_3, "3");
    ASSERT_TRUE(qt_test::run_main_until([&] { return digits->stringValue() != "12"; }, 2));
    EXPECT_EQ(digits->stringValue(), "123") << "the emoji was refused, the digit taken";
}

// The same for a person as for a screen reader: the padlock says whether it is locked, views
// named by the program carry that name.
TEST_F(PresenterDialogKeysTest, ScreenReadersFindEveryControlByName) {
    auto w = window(NSMakeRect(0, 0, 400, 200));
    auto padlock = view<SFAuthorizationView>(NSMakeRect(10, 10, 300, 35));
    auto field = view<NSTextField>(NSMakeRect(10, 100, 200, 22));
    auto props = field->accessibility();
    props.label = "Sold-To";
    field->set_accessibility(props);
    w->contentView()->addSubview(padlock);
    w->contentView()->addSubview(field);
    w->orderFront();
    auto name = [&](const runtime::Object& object) {
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(widget(object));
        return shown ? shown->text(QAccessible::Name).toStdString() : std::string("(none)");
    };
    auto description = [&](const runtime::Object& object) {
        QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(widget(object));
        return shown ? shown->text(QAccessible::Description).toStdString() : std::string("(none)");
    };
    EXPECT_EQ(name(*field), "Sold-To");
    EXPECT_EQ(name(*padlock), "Padlock, locked");
    EXPECT_EQ(description(*padlock), "Click the lock to make changes.");
    auto previous = SFAuthorizationView::set_authorizer(std::make_shared<FakeAuthorizer>());
    padlock->updateStatus();
    padlock->authorize();
    SFAuthorizationView::set_authorizer(previous);
    ASSERT_EQ(padlock->authorizationState(), SFAuthorizationViewUnlockedState);
    EXPECT_EQ(name(*padlock), "Padlock, unlocked");
    EXPECT_EQ(description(*padlock), "Click the lock to prevent further changes.");
    // A name given later is told too.
    props.label = "Ship-To";
    field->set_accessibility(props);
    field->changed("accessibilityLabel");
    EXPECT_EQ(name(*field), "Ship-To");
}

// A text view filled by the program shows its first line, however long the text.
TEST_F(PresenterDialogKeysTest, ATextViewFilledInCodeShowsItsFirstLine) {
    auto w = window(NSMakeRect(0, 0, 400, 200));
    auto notes = std::make_shared<NSTextView>(NSMakeRect(10, 10, 380, 140));
    notes->setDrawsBackground(false);
    std::string text = "Track the first line.\n";
    for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + "\n";
    notes->insertText(Value(text + " "));
    w->contentView()->addSubview(notes);
    w->orderFront();
    settle();
    auto* shown = widget<QTextBrowser>(*notes);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->verticalScrollBar()->value(), 0);
    EXPECT_EQ(shown->cursorForPosition(QPoint(4, 4)).block().text(), "Track the first line.");
    // Filled again while shown: still from the top.
    notes->setString(text + "again");
    settle();
    EXPECT_EQ(shown->cursorForPosition(QPoint(4, 4)).block().text(), "Track the first line.");
}

// The editor's validation line in the real font: every message shows whole, however many
// lines it takes, and the OK button stays inside the window.
TEST_F(PresenterDialogKeysTest, TheEditorsValidationLineShowsEveryMessageWhole) {
    tessaly::register_editor_classes();
    auto layout = runtime::make<tessaly::EditLayout>();
    auto sheet = layout->window();
    sheet->orderFront();
    auto errors = layout->get<NSTextField>("validation_errors");
    auto* label = widget<QLabel>(*errors);
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(errors->wraps());
    EXPECT_TRUE(label->wordWrap());
    const std::string messages[] = {
        "",
        "The following fields have errors: An Apple ID must be entered",
        "The following fields have errors: An Apple ID must be entered, Sold To must be exactly 10 characters., "
        "Ship To must be entered, Sold-To number must be 10 digits, Ship-To number must be 10 digits, A Certificate "
        "must be selected, A Private Key must be selected, You must enter at least one subdomain.",
    };
    for (const auto& text : messages) {
        errors->setStringValue(text);
        layout->fit_validation_errors();
        settle();
        EXPECT_EQ(label->text().toStdString(), text);
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << "cut off: " << text;
        QWidget* ok = widget(*layout->get<NSButton>("done_button"));
        EXPECT_LE(ok->mapTo(widget(*sheet), QPoint(0, ok->height())).y(), widget(*sheet)->height()) << text;
    }
    errors->setStringValue("");
    layout->fit_validation_errors();
    EXPECT_EQ(sheet->frame().size.height, tessaly::EditLayout::HEIGHT);
}

}  // namespace
}  // namespace presenter_test
