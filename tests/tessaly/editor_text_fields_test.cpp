// The fields that filter what is typed into them: each edit is decided as the field editor asks,
// typed, pasted (also through the Edit menu's action) or deleted.
#include <gtest/gtest.h>

#include "editor_fixture.h"
#include "platform/appkit/pasteboard.h"
#include "tessaly/components/text_fields/ship_to_text_field.h"
#include "tessaly/components/text_fields/sold_to_ship_to_text_field.h"
#include "tessaly/components/text_fields/subdomain_text_field.h"

namespace editor_test {
namespace {

using tessaly::PermissiveTextField;
using tessaly::RestrictedTextField;
using tessaly::ShipToTextField;
using tessaly::SoldToShipToTextField;
using tessaly::SubdomainTextField;

// Gives each test real fields in windows, since a field needs a window before it can take focus
// and have a field editor. No editor session is involved.
class TextFieldTest : public ModelTest {
protected:
    void SetUp() override { set_presenter(std::make_shared<ScriptedPresenter>()); }
    // The presenter set for the test is taken away again before the base class cleans up, so it
    // doesn't stay in place for the next test.
    void TearDown() override {
        set_presenter(nullptr);
        ModelTest::TearDown();
    }

    // Every call makes a window of its own. The value is set directly and not typed, so it skips
    // the filter, which lets a test start from twelve digits in a field that takes ten.
    template <class Field>
    std::shared_ptr<Field> field_in_window(const std::string& value = "") {
        auto field = runtime::make<Field>();
        field->setFrame(NSMakeRect(10, 10, 180, 20));
        windows_.push_back(window());
        windows_.back()->contentView()->addSubview(field);
        field->setStringValue(value);
        return field;
    }

private:
    // Holds the windows until the fixture goes, so a field returned to a test still has its
    // window.
    std::vector<std::shared_ptr<NSWindow>> windows_;
};

// One edit: the field's value before, where the insertion point or selection stands, what the
// edit puts there (empty: a deletion of the selection or the character before the point).
struct EditCase {
    const char* what;
    const char* before;
    // Location and length: {2, 0} is the point after the second character, {0, 3} selects the
    // first three.
    NSRange selection;
    const char* replacement;
    const char* after;
};

// An empty replacement goes through deleteBackward(), the way the Delete key does, so deletions
// are put to the filter as well as insertions.
void apply(FieldEditor& editor, const EditCase& c) {
    editor.setSelectedRange(c.selection);
    if (std::string_view(c.replacement).empty())
        editor.deleteBackward();
    else
        editor.insertText(Value(c.replacement));
}

TEST_F(TextFieldTest, SoldToShipToFieldTakesSingleDigitsUpToTen) {
    // The limit looks at the length before the edit. A digit over three selected ones in a full
    // field would leave only eight, yet it is refused. "345" is refused although five digits would
    // fit, because an insertion must be a single character. Deletions pass even above the limit,
    // taking twelve digits to eleven.
    const EditCase cases[] = {
        {"a digit into an empty field", "", {0, 0}, "7", "7"},
        {"a letter", "12", {2, 0}, "a", "12"},
        {"a hyphen", "12", {2, 0}, "-", "12"},
        {"a digit in the middle", "1234", {2, 0}, "9", "12934"},
        {"the tenth digit", "123456789", {9, 0}, "0", "1234567890"},
        {"an eleventh digit", "1234567890", {10, 0}, "1", "1234567890"},
        {"a digit over a selection of a full field", "1234567890", {0, 3}, "9", "1234567890"},
        {"three digits at once", "12", {2, 0}, "345", "12"},
        {"a deletion of a full field", "1234567890", {10, 0}, "", "123456789"},
        {"a deletion past the limit", "123456789012", {12, 0}, "", "12345678901"},
        {"a digit into a value over the limit", "123456789012", {12, 0}, "3", "123456789012"},
        {"a non-ASCII digit", "12", {2, 0}, "\xD9\xA3", "12"},
    };
    for (const auto& c : cases) {
        // A new field for each case keeps one case's text and selection out of the next.
        auto field = field_in_window<SoldToShipToTextField>(c.before);
        auto editor = focus(field);
        ASSERT_TRUE(editor) << c.what;
        apply(*editor, c);
        EXPECT_EQ(field->stringValue(), c.after) << c.what;
    }
}

TEST_F(TextFieldTest, ARefusedEditLeavesTextAndSelectionAsTheyWere) {
    auto field = field_in_window<SoldToShipToTextField>("12345");
    auto editor = focus(field);
    ASSERT_TRUE(editor);
    // The selection covers "23", so a refusal that still cleared it would show in the text or in
    // the range.
    editor->setSelectedRange(NSRange{1, 2});
    editor->insertText(Value("x"));
    EXPECT_EQ(field->stringValue(), "12345");
    // The field and its field editor are asked separately, as a refusal has to leave both
    // unchanged.
    EXPECT_EQ(editor->string(), "12345");
    EXPECT_EQ(editor->selectedRange(), (NSRange{1, 2}));
}

// Pastes come as one edit of several characters and are refused whole, whether the field
// editor is asked directly or the Edit menu's action reaches the focused field.
TEST_F(TextFieldTest, DigitFieldsRefusePastes) {
    NSPasteboard::generalPasteboard()->clearContents();
    // All three characters are digits the fields accept one by one, so it is the length of the
    // paste that gets it refused.
    NSPasteboard::generalPasteboard()->setString_forType("123", NSPasteboardTypeString);
    auto sold_to = field_in_window<SoldToShipToTextField>("9");
    auto editor = focus(sold_to);
    ASSERT_TRUE(editor);
    // With the point at the end, a paste that got through would read "9123", as it does in the
    // plain field below.
    editor->setSelectedRange(NSRange{1, 0});
    editor->paste();
    EXPECT_EQ(sold_to->stringValue(), "9");
    sold_to->send("paste:", {Value()});
    EXPECT_EQ(sold_to->stringValue(), "9") << "through the Edit menu's action";

    auto ship_to = field_in_window<ShipToTextField>("9");
    ASSERT_TRUE(focus(ship_to));
    ship_to->send("paste:", {Value()});
    EXPECT_EQ(ship_to->stringValue(), "9");

    // The same paste into a plain field goes in, so the refusal is the filter's.
    auto plain = field_in_window<NSTextField>("9");
    ASSERT_TRUE(focus(plain));
    plain->currentEditor()->setSelectedRange(NSRange{1, 0});
    plain->send("paste:", {Value()});
    EXPECT_EQ(plain->stringValue(), "9123");
}

TEST_F(TextFieldTest, ShipToFieldTakesAnyNumberOfDigitsOneAtATime) {
    auto field = field_in_window<ShipToTextField>();
    // Twenty digits go in, twice what the other digit field holds, and only "x" and "-" are
    // dropped.
    type(field, "12345678901234567890x-");
    EXPECT_EQ(field->stringValue(), "12345678901234567890");
    // The limit applies through a method that only the limited field answers to, so lacking it
    // means no limit.
    EXPECT_FALSE(field->responds_to("max_characters"));
    EXPECT_TRUE(runtime::make<SoldToShipToTextField>()->responds_to("max_characters"));
}

TEST_F(TextFieldTest, SubdomainFieldRefusesSeparatorsTypedButNotInAPaste) {
    auto field = field_in_window<SubdomainTextField>();
    // The separators of an address; whether the whole value can name a dashboard is for the
    // editor's OK to say.
    type(field, "ac.m e:/x#-1");
    // The dot, the space, the colon and the slash are dropped one by one as they are typed; "#"
    // and "-" stay.
    EXPECT_EQ(field->stringValue(), "acmex#-1");
    EXPECT_FALSE(field->is_invalid());

    NSPasteboard::generalPasteboard()->clearContents();
    NSPasteboard::generalPasteboard()->setString_forType(".example", NSPasteboardTypeString);
    field->send("paste:", {Value()});
    // The filter compares the whole insertion with single separators. ".example" equals none of
    // them and goes in, and is_invalid() then finds the dot in the value.
    EXPECT_EQ(field->stringValue(), "acmex#-1.example");
    EXPECT_TRUE(field->is_invalid());

    // Only the four separators make a value invalid, wherever they stand, so a leading space
    // counts. An empty value, "#" and an accented letter do not.
    const std::pair<const char*, bool> values[] = {
        {"acme42", false}, {"Acme-42", false}, {"", false},     {"ac me", true}, {" acme", true},
        {"acme:", true},   {"a/b", true},      {"a.b", true},  {"localhost#", false}, {"caf\xc3\xa9", false},
    };
    for (const auto& [value, invalid] : values) {
        field->setStringValue(value);
        EXPECT_EQ(field->is_invalid(), invalid) << '"' << value << '"';
        // The same question asked by its message name must get the same answer as the direct call.
        EXPECT_EQ(field->send("invalid?").as_bool(), invalid) << '"' << value << '"';
    }
}

TEST_F(TextFieldTest, TheBaseClassesAskForTheirLists) {
    auto permissive = runtime::make<PermissiveTextField>();
    auto restricted = runtime::make<RestrictedTextField>();
    // Each method is called directly and by message name, and both ways must end in the same
    // error.
    const std::pair<std::function<void()>, const char*> calls[] = {
        {[&] { permissive->allowed_characters(); }, "Override the allowed_characters method in a subclass."},
        {[&] { permissive->send("allowed_characters"); }, "Override the allowed_characters method in a subclass."},
        {[&] { restricted->disallowed_characters(); }, "Override the disallowed_characters method in a subclass."},
        {[&] { restricted->send("disallowed_characters"); }, "Override the disallowed_characters method in a subclass."},
    };
    for (const auto& [call, message] : calls) {
        // The exception is caught by hand so that its text can be compared. A call that returns
        // normally is recorded as a failure and the loop goes on.
        try {
            call();
            ADD_FAILURE() << "no error: " << message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
    // The comparison includes the order, so "0" is expected last.
    EXPECT_EQ(runtime::make<SoldToShipToTextField>()->allowed_characters(),
              (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"}));
    EXPECT_EQ(runtime::make<SubdomainTextField>()->disallowed_characters(), (std::vector<std::string>{".", " ", ":", "/"}));
}

}  // namespace
}  // namespace editor_test
