// Text input: the field editor between a person's typing and a text field.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "platform/appkit/field_editor.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/menu.h"

namespace platform::appkit {
namespace {

// A field that takes single digits up to ten characters, as the Sold-To field does: it
// decides in C++.
class DigitsField : public NSTextField {
    // Goes with the static runtime_class() defined out of line below.
    TESSALY_RUNTIME_CLASS
public:
    // The length test looks at the text as it stands and does not subtract the selected range, so
    // a digit typed over three selected ones in a ten-digit text is refused although the result
    // would be shorter.
    bool textView_shouldChangeTextInRange_replacementString(const std::shared_ptr<NSTextView>& text_view, NSRange,
                                                            const std::string& replacement) override {
        // An empty replacement is a deletion. It is let through before the length test, or a text
        // at the limit could not be shortened.
        if (replacement.empty()) return true;
        if (text_view->textStorage()->string().size() >= 10) return false;
        // Exactly one byte is taken, so pasting several digits fails as a whole, and so does a
        // character of more than one byte.
        return replacement.size() == 1 && replacement[0] >= '0' && replacement[0] <= '9';
    }
};

const runtime::Class& DigitsField::runtime_class() {
    // Built on the first call and kept for the rest of the run; later calls return the same class.
    static const runtime::Class& cls = runtime::ClassBuilder<DigitsField>("TestDigitsField", NSTextField::runtime_class()).build();
    return cls;
}

// The same rule given by name, as a class made in the runtime answers it.
const runtime::Class& digits_by_name() {
    // No C++ override exists here: the handler is found by its selector, so this covers the path
    // where the question is asked by name. The range arrives as a plain Value and is not used.
    static const runtime::Class& cls =
        runtime::ClassBuilder<NSTextField>("TestDigitsByName", NSTextField::runtime_class())
            .method("textView:shouldChangeTextInRange:replacementString:",
                    [](NSTextField&, const runtime::Ref& text_view, const Value&, std::string replacement) {
                        if (replacement.empty()) return true;
                        // The text view comes as an untyped reference, so its text is asked for by
                        // name too.
                        std::string text(runtime::send(Value(text_view), "string").as_string());
                        return text.size() < 10 && replacement.size() == 1 && replacement[0] >= '0' && replacement[0] <= '9';
                    })
            .build();
    return cls;
}

// The same rule kept by the delegate of a plain field.
class DigitsDelegate : public runtime::Object {
    TESSALY_RUNTIME_CLASS
};

const runtime::Class& DigitsDelegate::runtime_class() {
    // The delegate derives from the plain runtime object, not from a field. Its handler declares
    // typed parameters, so the text view and the range are converted before it runs.
    static const runtime::Class& cls =
        runtime::ClassBuilder<DigitsDelegate>("TestDigitsDelegate", runtime::Object::runtime_class())
            .method("textView:shouldChangeTextInRange:replacementString:",
                    [](DigitsDelegate&, const std::shared_ptr<NSTextView>& text_view, NSRange, std::string replacement) {
                        if (replacement.empty()) return true;
                        return text_view->string().size() < 10 && replacement.size() == 1 && replacement[0] >= '0' &&
                               replacement[0] <= '9';
                    })
            .build();
    return cls;
}

class TextInputTest : public AppTest {
protected:
    std::shared_ptr<NSWindow> w = window();
    // The window already exists as a member by now; the base fixture is set up before the window
    // is made key.
    void SetUp() override {
        AppTest::SetUp();
        w->makeKeyAndOrderFront();
    }
    // Gives the field its text, puts it in the window and focuses it, in that order: the editor
    // then opens on the finished text and selects all of it. The caller gets its own field type
    // back.
    template <class Field>
    std::shared_ptr<Field> focused(std::shared_ptr<Field> field, const std::string& text = "") {
        field->setStringValue(text);
        w->contentView()->addSubview(field);
        // A fatal ASSERT would not compile in a function that returns a value.
        EXPECT_TRUE(w->makeFirstResponder(field));
        return field;
    }
};

TEST_F(TextInputTest, TypingPastingAndDeletingReachTheFieldThroughItsEditor) {
    auto field = focused(std::make_shared<NSTextField>(), "Sold");
    auto editor = field->currentEditor();
    ASSERT_TRUE(editor);
    // The editor's delegate is the field being edited, which is how questions about a change reach
    // it.
    EXPECT_EQ(editor->delegate(), field);
    EXPECT_EQ(editor->selectedRange(), NSMakeRange(0, 4)) << "taking the focus selects the whole text";

    editor->insertText(Value("A"));  // typing replaces the selection
    editor->insertText(Value("pple"));
    EXPECT_EQ(field->stringValue(), "Apple");
    editor->deleteBackward();
    EXPECT_EQ(field->stringValue(), "Appl");
    // An empty range is an insertion point, here before the first character, so deleting forward
    // takes the "A".
    editor->setSelectedRange(NSMakeRange(0, 0));
    editor->deleteForward();
    EXPECT_EQ(field->stringValue(), "ppl");
    presenter->clipboard = "A";
    editor->paste();
    EXPECT_EQ(field->stringValue(), "Appl");
    // Pasted text is not left selected; the insertion point moves behind it.
    EXPECT_EQ(editor->selectedRange(), NSMakeRange(1, 0));

    // Undo walks back, typing at the insertion point as one step.
    editor->undo();
    EXPECT_EQ(field->stringValue(), "ppl");
    // Two deletions are left to take back: the forward one restores "Appl", the backward one
    // "Apple".
    editor->undo();
    editor->undo();
    EXPECT_EQ(field->stringValue(), "Apple");
    // "A" and "pple" were typed one after the other and count as a single step, so one undo
    // returns to "Sold" and empties the history. The redo brings both pieces back together.
    editor->undo();
    EXPECT_EQ(field->stringValue(), "Sold");
    EXPECT_FALSE(editor->canUndo());
    editor->redo();
    EXPECT_EQ(field->stringValue(), "Apple");

    // A value set in code during the editing is what the editor edits next; the steps before
    // it are forgotten.
    field->setStringValue("1234");
    EXPECT_EQ(field->currentEditor()->string(), "1234");
    EXPECT_FALSE(editor->canUndo());

    // Moving the focus on ends the editing.
    auto next = focused(std::make_shared<NSTextField>(), "next");
    EXPECT_EQ(field->currentEditor(), nullptr);
    EXPECT_EQ(next->currentEditor()->selectedRange(), NSMakeRange(0, 4));
}

// Every row runs against three fields that keep the same rule: a C++ override, a handler found by
// name and a delegate. All must give the same result.
TEST_F(TextInputTest, AFieldRefusesAChangeBeforeItHappensAndNothingMoves) {
    struct Row {
        const char* what;
        std::string before;
        NSRange selection;
        std::function<void(FieldEditor&)> edit;
        std::string after;
    };
    // The starting text is set in code, which does not ask the rule, so a row can begin with
    // twelve digits and check that deleting one is still allowed.
    const Row rows[] = {
        {"a digit typed", "", {0, 0}, [](FieldEditor& e) { e.insertText(Value("7")); }, "7"},
        {"a letter typed", "12", {2, 0}, [](FieldEditor& e) { e.insertText(Value("a")); }, "12"},
        {"a hyphen typed", "12", {1, 0}, [](FieldEditor& e) { e.insertText(Value("-")); }, "12"},
        {"a digit into nine", "123456789", {9, 0}, [](FieldEditor& e) { e.insertText(Value("0")); }, "1234567890"},
        {"a digit into ten, over a selection", "1234567890", {0, 3}, [](FieldEditor& e) { e.insertText(Value("5")); },
         "1234567890"},
        {"deleting past the limit", "123456789012", {11, 1}, [](FieldEditor& e) { e.deleteBackward(); }, "12345678901"},
        {"three digits pasted", "1", {1, 0},
         [](FieldEditor& e) {
             // Each of these digits would pass alone, but the paste is judged as one replacement
             // and refused whole, not trimmed.
             NSPasteboard::generalPasteboard()->setString_forType("234", NSPasteboardTypeString);
             e.paste();
         },
         "1"},
        {"cut", "1234", {0, 2}, [](FieldEditor& e) { e.cut(); }, "34"},
    };
    // One delegate serves all the fields of the third kind. It keeps no state, and the maker
    // captures it by reference, so it has to outlive the loop.
    auto keeper = std::make_shared<DigitsDelegate>();
    using Make = std::function<std::shared_ptr<NSTextField>()>;
    // Each lambda has a type of its own; wrapping them in Make lets one list hold all three.
    for (const Make& make : {Make([] { return std::make_shared<DigitsField>(); }),
                             Make([] { return std::static_pointer_cast<NSTextField>(digits_by_name().make()); }),
                             Make([&] {
                                 auto field = std::make_shared<NSTextField>();
                                 field->setDelegate(keeper);
                                 return field;
                             })}) {
        for (const auto& row : rows) {
            auto field = focused(make(), row.before);
            auto editor = field->currentEditor();
            editor->setSelectedRange(row.selection);
            row.edit(*editor);
            // The class name alone would not tell the delegate case from a plain field in a
            // failure message.
            std::string who = field->class_name() + (field->delegate() ? " with a delegate" : "");
            EXPECT_EQ(field->stringValue(), row.after) << who << ": " << row.what;
            // A refused change must leave the selection alone as well as the text.
            if (row.after == row.before) EXPECT_EQ(editor->selectedRange(), row.selection) << who << ": " << row.what;
            // All rows share one window, so each field is taken out before the next goes in.
            field->removeFromSuperview();
        }
    }
}

TEST_F(TextInputTest, TheEditMenuActsOnTheFocusedFieldAndItsPasteIsRefusedByAFieldThatRefusesPastes) {
    auto edit = std::make_shared<NSMenu>();
    // Each action also serves as its item's title, which lets the helper below find the item by
    // it.
    for (const char* action : {"cut:", "copy:", "paste:", "selectAll:", "undo:"}) edit->addItemWithTitle_action_keyEquivalent(action, action, "");
    auto item = [&](const char* action) { return edit->indexOfItemWithTitle(action); };

    auto digits = focused(std::make_shared<DigitsField>(), "12");
    presenter->clipboard = "345";
    // True says that the action found a taker, not that the text changed.
    EXPECT_TRUE(edit->performActionForItemAtIndex(item("paste:"))) << "the action is taken";
    EXPECT_EQ(digits->stringValue(), "12") << "the field refused the paste";

    auto plain = focused(std::make_shared<NSTextField>(), "Apple ID");
    // Copy needs no selection step, because taking the focus selected the whole text.
    EXPECT_TRUE(edit->performActionForItemAtIndex(item("copy:")));
    EXPECT_EQ(presenter->clipboard, "Apple ID");
    presenter->clipboard = "x@example.com";
    EXPECT_TRUE(edit->performActionForItemAtIndex(item("paste:")));
    EXPECT_EQ(plain->stringValue(), "x@example.com");
    EXPECT_TRUE(edit->performActionForItemAtIndex(item("undo:")));
    EXPECT_EQ(plain->stringValue(), "Apple ID");
    // Selects everything again, so the cut does not depend on what the undo left selected.
    EXPECT_TRUE(edit->performActionForItemAtIndex(item("selectAll:")));
    EXPECT_TRUE(edit->performActionForItemAtIndex(item("cut:")));
    EXPECT_EQ(plain->stringValue(), "");
    EXPECT_EQ(presenter->clipboard, "Apple ID");

    // A field that shows text without taking edits: copy yes, paste no.
    auto label = focused(std::make_shared<NSTextField>(), "Sold-To:");
    // The field is focused while still editable; the menu then has to be updated before the
    // enabled states are read.
    label->setEditable(false);
    edit->update();
    EXPECT_TRUE(edit->itemAtIndex(item("copy:"))->isEnabled());
    EXPECT_FALSE(edit->itemAtIndex(item("paste:"))->isEnabled());
    // A disabled item returns false and leaves the text alone, unlike the refused paste above.
    EXPECT_FALSE(edit->performActionForItemAtIndex(item("cut:")));
    EXPECT_EQ(label->stringValue(), "Sold-To:");
}

TEST_F(TextInputTest, TheTabKeyMovesTheEditingAlongTheKeyViewLoop) {
    auto sold_to = focused(std::make_shared<NSTextField>(), "1");
    auto ship_to = focused(std::make_shared<NSTextField>(), "22");
    auto done = std::make_shared<NSButton>();
    // The button bypasses the helper, which would set a text on it and focus it.
    w->contentView()->addSubview(done);
    sold_to->setNextKeyView(ship_to);
    ship_to->setNextKeyView(done);
    // Closes the loop, so each of the three views has a next and a previous one.
    done->setNextKeyView(sold_to);

    // Setting up ship_to took the focus, so it goes back to the start of the loop first.
    w->makeFirstResponder(sold_to);
    w->selectNextKeyView();
    EXPECT_EQ(w->firstResponder(), ship_to);
    EXPECT_EQ(ship_to->currentEditor()->selectedRange(), NSMakeRange(0, 2));
    EXPECT_EQ(sold_to->currentEditor(), nullptr);
    w->selectNextKeyView();
    // A button can hold the focus too, and the field left behind loses its editor.
    EXPECT_EQ(w->firstResponder(), done);
    EXPECT_EQ(ship_to->currentEditor(), nullptr);
    w->selectPreviousKeyView();
    EXPECT_EQ(w->firstResponder(), ship_to);
}

}  // namespace
}  // namespace platform::appkit
