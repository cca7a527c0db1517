// The keyboard: typing, deleting and pasting in a field go through its field editor and the
// field's delegate; the focus follows the first responder and Tab the key-view loop; keys
// with Ctrl reach the buttons' and the main menu's key equivalents.
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>

#include "platform/appkit/array_controller.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit_qt/convert.h"
#include "presenter_fixture.h"

namespace presenter_test {
namespace {

using PresenterKeyboardTest = PresenterTest;

// A field's delegate that lets a person type digits, one at a time, and delete anything:
// a paste of several digits is refused, as the editor's number fields refuse it.
class DigitsOnly : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    int asked = 0;
};

const runtime::Class& DigitsOnly::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<DigitsOnly>("PresenterTestDigitsOnly", runtime::Object::runtime_class())
            .method("textView:shouldChangeTextInRange:replacementString:",
                    [](DigitsOnly& d, const Value&, const Value&, const std::string& replacement) {
                        ++d.asked;
                        return replacement.empty() || (replacement.size() == 1 && std::isdigit(static_cast<unsigned char>(replacement[0])));
                    })
            .build();
    return cls;
}

void post_commit(QWidget* target, const QString& text) {
    auto* event = new QInputMethodEvent(QString(), {});
    event->setCommitString(text);
    QCoreApplication::postEvent(target, event);
}

class FieldFixture : public PresenterKeyboardTest {
protected:
    std::shared_ptr<NSWindow> w = window(NSMakeRect(0, 0, 320, 120));
    std::shared_ptr<DigitsOnly> digits = std::make_shared<DigitsOnly>();
    std::shared_ptr<NSTextField> field = view<NSTextField>(NSMakeRect(10, 60, 200, 22));
    std::shared_ptr<NSTextField> other = view<NSTextField>(NSMakeRect(10, 20, 200, 22));

    void SetUp() override {
        PresenterKeyboardTest::SetUp();
        field->setDelegate(digits);
        field->setStringValue("12");
        w->contentView()->addSubview(field);
        w->contentView()->addSubview(other);
        field->setNextKeyView(other);
        other->setNextKeyView(field);
        w->makeKeyAndOrderFront();
        w->makeFirstResponder(field);
        settle();
    }

    QLineEdit* edit() const { return widget<QLineEdit>(*field); }

    // Posts the input and turns the loop until the field's editor has been asked, then once
    // more so that the widget shows the outcome.
    void input(const std::function<void()>& post) {
        int before = digits->asked;
        post();
        qt_test::run_main_until([&] { return digits->asked > before; }, 2);
        settle();
    }
};

// Whatever way a change comes, the delegate decides it, and the line edit shows the field.
TEST_F(FieldFixture, ARefusedChangeNeverReachesTheLineEdit) {
    ASSERT_NE(edit(), nullptr);
    edit()->setCursorPosition(2);
    QGuiApplication::clipboard()->setText("56");
    struct Case {
        const char* what;
        std::function<void()> post;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a digit typed", [&] { post_key(edit(), Qt::Key_3, "3"); }, "123"},
        {"a letter typed", [&] { post_key(edit(), Qt::Key_A, "a"); }, "123"},
        {"a letter from the input method", [&] { post_commit(edit(), "x"); }, "123"},
        {"a digit from the input method", [&] { post_commit(edit(), "4"); }, "1234"},
        {"backspace", [&] { post_key(edit(), Qt::Key_Backspace); }, "123"},
        {"a paste of two digits", [&] { post_key(edit(), Qt::Key_V, {}, Qt::ControlModifier); }, "123"},
        {"select all, then delete", [&] {
             post_key(edit(), Qt::Key_A, {}, Qt::ControlModifier);
             post_key(edit(), Qt::Key_Delete);
         }, ""},
        {"undo", [&] { post_key(edit(), Qt::Key_Z, {}, Qt::ControlModifier); }, "123"},
    };
    for (const auto& c : cases) {
        input(c.post);
        EXPECT_EQ(field->stringValue(), c.expected) << c.what;
        EXPECT_EQ(edit()->text().toStdString(), c.expected) << c.what << ": the line edit shows another text";
    }
    EXPECT_EQ(edit()->cursorPosition(), 3) << "the caret after the text that came back";
}

// Ctrl+V in the field, the Edit menu's Paste (reached by the same key) and the field's
// context menu all paste through the field's editor, so a paste the field refuses is refused
// by each.
TEST_F(FieldFixture, EveryWayToPasteAsksTheField) {
    auto menu = std::make_shared<NSMenu>();
    auto edit_menu = add_submenu(*menu, "Edit");
    edit_menu->addItemWithTitle_action_keyEquivalent("Paste", std::string("paste:"), "v");
    struct Path {
        const char* what;
        bool with_menu;
        std::function<void()> paste;
    };
    auto context_paste = [&] {
        QCoreApplication::postEvent(edit(), new QContextMenuEvent(QContextMenuEvent::Keyboard, QPoint(5, 5), edit()->mapToGlobal(QPoint(5, 5))));
        ASSERT_TRUE(qt_test::run_main_until([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, 2));
        auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        for (QAction* action : popup->actions())
            if (action->text() == "Paste") action->trigger();
        popup->close();
    };
    const std::vector<Path> paths = {
        {"Ctrl+V without an Edit menu", false, [&] { post_key(edit(), Qt::Key_V, {}, Qt::ControlModifier); }},
        {"Ctrl+V with the Edit menu's Paste", true, [&] { post_key(edit(), Qt::Key_V, {}, Qt::ControlModifier); }},
        {"the context menu's Paste", false, context_paste},
    };
    for (const auto& path : paths) {
        NSApplication::sharedApplication()->setMainMenu(path.with_menu ? menu : nullptr);
        field->setStringValue("12");
        w->makeFirstResponder(other);
        w->makeFirstResponder(field);
        settle();
        edit()->setCursorPosition(2);
        NSPasteboard::generalPasteboard()->clearContents();
        NSPasteboard::generalPasteboard()->setString_forType("56", NSPasteboardTypeString);
        input(path.paste);
        EXPECT_EQ(field->stringValue(), "12") << path.what;
        EXPECT_EQ(edit()->text(), "12") << path.what;
        NSPasteboard::generalPasteboard()->setString_forType("5", NSPasteboardTypeString);
        input(path.paste);
        EXPECT_EQ(field->stringValue(), "125") << path.what;
        EXPECT_EQ(edit()->text(), "125") << path.what;
    }
}

// The model's first responder has Qt's focus (with its whole text selected, as the field
// editor begins); Tab and Shift-Tab go along the key-view loop; a click gives a field the focus.
TEST_F(FieldFixture, FocusFollowsTheFirstResponderAndTabTheKeyViewLoop) {
    QWidget* shown = widget(*w);
    other->setStringValue("Acme");
    EXPECT_EQ(shown->focusWidget(), edit());
    EXPECT_EQ(edit()->selectedText(), "12");

    post_key(edit(), Qt::Key_Tab, "\t");
    ASSERT_TRUE(qt_test::run_main_until([&] { return w->firstResponder() == other; }, 2));
    EXPECT_EQ(shown->focusWidget(), widget(*other));
    EXPECT_EQ(widget<QLineEdit>(*other)->selectedText(), "Acme");
    EXPECT_EQ(field->stringValue(), "12") << "the Tab was not typed";

    post_key(widget(*other), Qt::Key_Backtab, {}, Qt::ShiftModifier);
    ASSERT_TRUE(qt_test::run_main_until([&] { return w->firstResponder() == field; }, 2));
    EXPECT_EQ(shown->focusWidget(), edit());

    // A click from the window system focuses the widget before the press reaches it; a posted
    // click does not, so the focus is given here as Qt gives it.
    widget(*other)->setFocus(Qt::MouseFocusReason);
    post_click(widget(*other));
    ASSERT_TRUE(qt_test::run_main_until([&] { return w->firstResponder() == other; }, 2));
    ASSERT_TRUE(other->currentEditor());
    post_key(widget(*other), Qt::Key_X, "x");
    ASSERT_TRUE(qt_test::run_main_until([&] { return other->stringValue().find('x') != std::string::npos; }, 2));
    EXPECT_EQ(field->stringValue(), "12");

    // Taking the focus away in the model takes it from the widget.
    w->makeFirstResponder(nullptr);
    EXPECT_EQ(shown->focusWidget(), nullptr);
}

// Return and Escape press the buttons with those key equivalents, Ctrl-keys the buttons' and
// then the main menu's; a window that a sheet blocks takes none of them.
TEST_F(PresenterKeyboardTest, KeyEquivalentsReachButtonsAndTheMainMenu) {
    auto menu = std::make_shared<NSMenu>();
    auto file = add_submenu(*menu, "File");
    auto add = file->addItemWithTitle_action_keyEquivalent("Add Company", std::string("pressed:"), "n");
    auto fresh = file->addItemWithTitle_action_keyEquivalent("New Window", std::string("pressed:"), "N");
    for (const auto& item : {add, fresh}) item->setTarget(receiver);
    NSApplication::sharedApplication()->setMainMenu(menu);
    auto w = window(NSMakeRect(0, 0, 300, 100));
    presenter->set_menu_bar_window(w);
    auto ok = view<NSButton>(NSMakeRect(200, 10, 80, 21));
    ok->setKeyEquivalent("\r");
    auto cancel = view<NSButton>(NSMakeRect(110, 10, 80, 21));
    cancel->setKeyEquivalent("\x1b");
    for (const auto& b : {ok, cancel}) {
        aim(*b);
        w->contentView()->addSubview(b);
    }
    w->makeKeyAndOrderFront();
    QWidget* shown = widget(*w);

    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        runtime::Ref sender;  // nullptr: nothing is sent
    };
    const std::vector<Case> cases = {
        {"Ctrl+N", Qt::Key_N, Qt::ControlModifier, add},
        {"Ctrl+Shift+N", Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, fresh},
        {"Return", Qt::Key_Return, Qt::NoModifier, ok},
        {"Enter", Qt::Key_Enter, Qt::KeypadModifier, ok},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, cancel},
        {"Ctrl+M, which nothing has", Qt::Key_M, Qt::ControlModifier, nullptr},
    };
    for (const auto& c : cases) {
        receiver->senders.clear();
        post_key(shown, c.key, {}, c.modifiers);
        settle();
        if (!c.sender) {
            EXPECT_TRUE(receiver->senders.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(receiver->senders.size(), 1u) << c.what;
        EXPECT_EQ(receiver->senders[0], c.sender) << c.what;
    }

    auto sheet = window(NSMakeRect(0, 0, 200, 60), NSTitledWindowMask);
    auto app = NSApplication::sharedApplication();
    app->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(sheet, w, nullptr, std::nullopt, Value());
    receiver->senders.clear();
    for (Qt::Key key : {Qt::Key_N, Qt::Key_Return}) post_key(shown, key, {}, key == Qt::Key_N ? Qt::ControlModifier : Qt::NoModifier);
    settle();
    EXPECT_TRUE(receiver->senders.empty()) << "a window under a sheet took a key";
    app->endSheet(sheet);
    sheet->orderOut();
}

// Return while a table's cell is edited ends that edit; the window's default button waits.
TEST_F(PresenterKeyboardTest, ReturnInACellEndsTheEditNotTheDialog) {
    auto w = window(NSMakeRect(0, 0, 300, 200));
    auto table = table_in(*w, NSMakeRect(0, 40, 300, 160), {"name"}, 200);
    auto rows = std::make_shared<NSArrayController>();
    Value row = Value::dictionary({{"Name", Value("acme")}});
    rows->addObject(row);
    table->tableColumnWithIdentifier("name")->send("bind:toObject:withKeyPath:options:",
                                                   {"value", Value(rows), "arrangedObjects.Name", Value()});
    auto ok = view<NSButton>(NSMakeRect(200, 10, 80, 21));
    ok->setKeyEquivalent("\r");
    aim(*ok);
    w->contentView()->addSubview(ok);
    w->makeKeyAndOrderFront();
    table->editColumn_row_withEvent_select(0, 0, Value(), true);
    settle();
    auto* line = widget<QTableView>(*table)->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(line, nullptr);
    post_key(line, Qt::Key_Return, "\r");
    ASSERT_TRUE(qt_test::run_main_until([&] { return table->editedRow() < 0; }, 2));
    EXPECT_TRUE(receiver->senders.empty()) << "the default button took the cell's Return";
}

// Command is Ctrl, Option is Alt, Control is Meta; a letter is the lower-case key, Shift
// marked apart; punctuation is the character as typed.
TEST(KeyEquivalentOfAKey, FollowsTheModelsConventions) {
    using platform::appkit_qt::key_equivalent;
    using Pair = std::pair<std::string, NSUInteger>;
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        Pair expected;
    };
    const std::vector<Case> cases = {
        {Qt::Key_N, Qt::ControlModifier, {"n", NSCommandKeyMask}},
        {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, {"n", NSCommandKeyMask | NSShiftKeyMask}},
        {Qt::Key_Q, Qt::AltModifier | Qt::MetaModifier, {"q", NSAlternateKeyMask | NSControlKeyMask}},
        {Qt::Key_Comma, Qt::ControlModifier, {",", NSCommandKeyMask}},
        {Qt::Key_Less, Qt::ControlModifier | Qt::ShiftModifier, {"<", NSCommandKeyMask | NSShiftKeyMask}},
        {Qt::Key_Return, Qt::NoModifier, {"\r", 0}},
        {Qt::Key_Escape, Qt::NoModifier, {"\x1b", 0}},
        {Qt::Key_Backtab, Qt::ShiftModifier, {"\t", NSShiftKeyMask}},
        {Qt::Key_Adiaeresis, Qt::ControlModifier, {"ä", NSCommandKeyMask}},
        {Qt::Key_F5, Qt::ControlModifier, {function_key(NSF1FunctionKey + 4), NSCommandKeyMask}},
        {Qt::Key_Down, Qt::NoModifier, {function_key(NSDownArrowFunctionKey), 0}},
        {Qt::Key_Space, Qt::NoModifier, {" ", 0}},
        {Qt::Key_Print, Qt::ControlModifier, {"", NSCommandKeyMask}},
        {Qt::Key_Shift, Qt::ShiftModifier, {"", NSShiftKeyMask}},
    };
    for (const auto& c : cases) EXPECT_EQ(key_equivalent(c.key, c.modifiers), c.expected) << std::hex << c.key;
    // The two sides agree: a menu's "N" is Ctrl+Shift+N, which is "n" with Shift again.
    QKeyCombination shown = platform::appkit_qt::key_sequence("N", NSCommandKeyMask)[0];
    EXPECT_EQ(normal_key_equivalent("N", NSCommandKeyMask),
              normal_key_equivalent(key_equivalent(shown.key(), shown.keyboardModifiers()).first,
                                    key_equivalent(shown.key(), shown.keyboardModifiers()).second));
}

}  // namespace
}  // namespace presenter_test
