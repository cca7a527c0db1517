// The subdomain table: rows from the record, "+" with its placeholder row being edited, cells
// typed into, check boxes ticked, "-" with its confirmation, and the rows turned into the
// record's "companies" on OK.
#include <gtest/gtest.h>

#include "editor_fixture.h"
#include "key_stops.h"

namespace editor_test {
namespace {

// Each test runs its steps in a lambda handed to session(), which drives the open editor. What the
// steps see is copied into variables outside the lambda, and most expectations follow once the
// session has ended, some of them on the record it returns.
class EditorSubdomainsTest : public EditorTest {
public:
    // "beta" is listed before "acme" so that a table sorted by name would be noticed. The two
    // entries also differ in key and in "Disabled", so a mixed-up row or column shows in the
    // results.
    Value two_dashboards() const {
        return put_company(
            "0000123456",
            Value::dictionary({{"AppleID", "a@example.com"},
                               {"ShipTo", "0000654321"},
                               {"companies", Value::dictionary({
                                                 {"beta", Value::dictionary({{"Subdomain", "beta"}, {"APIKey", "k2"}, {"Disabled", true}})},
                                                 {"acme", Value::dictionary({{"Subdomain", "acme"}, {"APIKey", "k1"}, {"Disabled", false}})},
                                             })}}));
    }
};

TEST_F(EditorSubdomainsTest, RowsShowTheRecordsDashboardsInItsOrder) {
    std::vector<std::string> shown, none;
    // rows() gives one string per row, subdomain|key|mark, with "x" for a disabled dashboard and a
    // space otherwise. Beta, with key k2 and "Disabled" true, reads "beta|k2|x".
    session(two_dashboards(), [&] {
        shown = rows();
        press_cancel();
    });
    EXPECT_EQ(shown, (std::vector<std::string>{"beta|k2|x", "acme|k1| "}));

    // A record without any "companies" entry has to open as an empty table.
    session(put_company("0000000001", Value::dictionary({{"AppleID", "a@example.com"}})), [&] {
        none = rows();
        press_cancel();
    });
    EXPECT_TRUE(none.empty());
}

// A damaged record shows what it can: entries that hold no settings are left out, and said so.
TEST_F(EditorSubdomainsTest, EntriesThatAreNoSettingsAreLeftOutWithAWarning) {
    std::vector<std::string> shown, none;
    // "broken" holds text where a dictionary is expected. "acme" is a dictionary but has no key
    // and no "Disabled", so it still gets a row, with an empty key and an unticked box: "acme|| ".
    Value result = session(put_company("0000123456", Value::dictionary({{"AppleID", "a@example.com"},
                                                                         {"ShipTo", "0000654321"},
                                                                         {"companies", Value::dictionary({
                                                                                           {"broken", "text"},
                                                                                           {"acme", Value::dictionary({{"Subdomain", "acme"}})},
                                                                                       })}})),
                           [&] {
                               shown = rows();
                               press_ok();
                           });
    EXPECT_EQ(shown, (std::vector<std::string>{"acme|| "}));
    EXPECT_TRUE(log->has(platform::logging::kFlagWarn, "The subdomain entry broken is no dictionary of settings; the editor leaves it out"))
        << log->dump();
    // OK builds "companies" from the rows, so an entry that got no row is absent from the result
    // as well.
    EXPECT_EQ(result.get("companies").keys(), (std::vector<std::string>{"acme"}));

    // Here the whole "companies" value has the wrong type, so there are no entries to judge one by
    // one and a single warning covers it.
    session(put_company("0000000001", Value::dictionary({{"companies", Value::array({"acme"})}})), [&] {
        none = rows();
        press_cancel();
    });
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(log->has(platform::logging::kFlagWarn, "The record's subdomains are no dictionary; the editor shows none"));
}

TEST_F(EditorSubdomainsTest, PlusAddsThePlaceholderRowAndStartsEditingItsSubdomain) {
    struct Seen {
        std::vector<std::string> rows;
        // A table with no cell being edited reports -1, so a start value of -2 can't be mistaken
        // for an answer from the table.
        NSInteger edited_row = -2, edited_column = -2;
        NSRange selection;
    };
    // The snapshot is taken straight after the click, before anything is typed, so it shows the
    // state that "+" itself leaves behind.
    auto press_plus = [this] {
        click(button("add_button"));
        auto t = table();
        return Seen{rows(), t->editedRow(), t->editedColumn(), t->edited_selection()};
    };
    Seen on_empty, on_three;
    Value result = session(Value(), [&] {
        on_empty = press_plus();
        table()->set_edited_text("one");
        // "one" is still an open edit at this click. Adding a row must store that text first, or
        // the first row would fall back to its placeholder.
        press_plus();
        table()->set_edited_text("two");
        on_three = press_plus();
        table()->set_edited_text("three");
        // This replaces the snapshot from the press before. The one checked below therefore has
        // three typed rows and a fresh placeholder, which is row 3 counting from 0.
        on_three = press_plus();
        table()->set_edited_text("four");
        fill_valid_new_company();  // adds a fifth row, left as "subdomain"
        press_ok();
    });
    EXPECT_EQ(on_empty.rows, (std::vector<std::string>{"subdomain|key| "}));
    EXPECT_EQ(on_empty.edited_row, 0);
    EXPECT_EQ(on_empty.edited_column, 0);
    // "subdomain" has nine characters, so the range starts at 0 and has length 9.
    EXPECT_EQ(on_empty.selection, (NSRange{0, 9})) << "the whole placeholder selected, to be typed over";
    EXPECT_EQ(on_three.rows, (std::vector<std::string>{"one|key| ", "two|key| ", "three|key| ", "subdomain|key| "}));
    EXPECT_EQ(on_three.edited_row, 3);
    EXPECT_EQ(on_three.edited_column, 0);
    ASSERT_TRUE(result.is_dictionary());
    // The keys follow the order of the rows, and a placeholder left untouched is stored like any
    // other subdomain.
    EXPECT_EQ(result.get("companies").keys(), (std::vector<std::string>{"one", "two", "three", "four", "subdomain"}));
    // A row made by "+" carries a "Destination" as well. Entries that came with the record don't
    // gain one, as the trimming test's expected "acme" shows.
    EXPECT_EQ(result.get("companies").get("one"),
              Value::dictionary({{"Subdomain", "one"}, {"APIKey", "key"}, {"Destination", "korvanemonitoring"}, {"Disabled", false}}));
}

// A dashboard added without the mouse: Tab to "+", Space adds the row and edits its subdomain
// with the keyboard on the table; Return edits the chosen row again, Space ticks its
// "Disabled", and Tab and Space on OK end the session.
TEST_F(EditorSubdomainsTest, TheKeyboardAddsEditsAndTicksARow) {
    std::vector<std::string> after_space;
    std::string stop_after_plus;
    Value result = session(Value(), [&] {
        auto sheet = editor->window();
        fill_valid_new_company();  // with a row left as "subdomain"
        // With nothing selected at the start, the row that Space and Return act on later is the
        // one "+" has added.
        table()->deselectAll();
        // The walk needs a known start: from the "key" field, the first Tab reaches the table and
        // the second the "+" button.
        sheet->makeFirstResponder(field("key"));
        EXPECT_EQ(key_test::tab_walk(sheet, 2), (std::vector<std::string>{"table_view", "add_button"}));
        EXPECT_TRUE(key_test::press(sheet, " "));
        stop_after_plus = key_test::key_stop(*sheet);
        // Row 0 is the placeholder from filling in the company, so the new row is row 1.
        EXPECT_EQ(table()->editedRow(), 1);
        table()->set_edited_text("acme");
        // The edit has to end before the next key press, so that Space goes to the table and ticks
        // the row rather than into the cell's text.
        table()->commitEditing();  // Return in the cell's line
        EXPECT_TRUE(key_test::press(sheet, " "));
        after_space = rows();
        EXPECT_TRUE(key_test::press(sheet, "\r"));
        EXPECT_EQ(table()->editedColumn(), 0);
        table()->set_edited_text("acme2");
        table()->commitEditing();
        // The walk starts at the table and stops on the OK button, which is where the Space below
        // lands.
        EXPECT_EQ(key_test::tab_walk(sheet, 5), (std::vector<std::string>{"add_button", "remove_button",
                                                                           "help_text:https://www.korvanemonitoring.com/integrations/gsx",
                                                                           "cancel_button", "done_button"}));
        EXPECT_TRUE(key_test::press(sheet, " "));
    });
    EXPECT_EQ(stop_after_plus, "table_view") << "the new row's edit has the keyboard";
    EXPECT_EQ(after_space, (std::vector<std::string>{"subdomain|key| ", "acme|key|x"}));
    ASSERT_FALSE(editor->wasCancelled()) << text("validation_errors");
    EXPECT_EQ(result.get("companies").keys(), (std::vector<std::string>{"subdomain", "acme2"}));
    // The box was ticked while the row was still called "acme". Renaming it must keep the tick.
    EXPECT_EQ(result.get("companies").get("acme2").get("Disabled"), Value(true));
}

TEST_F(EditorSubdomainsTest, OkTrimsTheCellsAndKeepsOneEntryPerSubdomain) {
    Value result = session(two_dashboards(), [&] {
        auto t = table();
        // The column comes first in this call and the row second, so (0, 0) is beta's subdomain
        // and (1, 0) below is beta's key. Starting the second edit ends the first.
        t->editColumn_row_withEvent_select(0, 0, Value(), true);
        t->set_edited_text(" acme ");  // the same subdomain as row 1, once trimmed
        t->editColumn_row_withEvent_select(1, 0, Value(), true);
        t->set_edited_text("\tnew key ");
        press_ok();  // ends the cell's editing first
    });
    ASSERT_FALSE(editor->wasCancelled());
    Value companies = result.get("companies");
    EXPECT_EQ(companies.keys(), (std::vector<std::string>{"acme"}));
    // Row 0 has become acme with the new key and a tick, row 1 is still acme with k1 and none.
    // Both trim to one subdomain, so row 1 replaces row 0 whole and nothing of the new key or the
    // tick is left.
    EXPECT_EQ(companies.get("acme"), Value::dictionary({{"Subdomain", "acme"}, {"APIKey", "k1"}, {"Disabled", false}}))
        << "the later row wins: " << companies.describe();

    // The losing row hides whether its key was trimmed, so the trimming is checked directly. Keys
    // and text values lose their outer white space, a boolean passes unchanged, and text inside a
    // nested array keeps its spaces.
    Value trimmed = tessaly::EditController::copy_and_strip_hash(
        Value::dictionary({{" Subdomain\n", " acme "}, {"APIKey", "\tk "}, {"Disabled", true}, {"serials", Value::array({" C02X "})}}));
    EXPECT_EQ(trimmed, Value::dictionary({{"Subdomain", "acme"}, {"APIKey", "k"}, {"Disabled", true}, {"serials", Value::array({" C02X "})}}));
}

TEST_F(EditorSubdomainsTest, ACheckBoxClickFlipsItsOwnRowOnce) {
    std::vector<std::vector<std::string>> after;
    Value result = session(two_dashboards(), [&] {
        auto t = table();
        // Row 0 is selected while the first click goes to row 1, so a handler that used the
        // selection rather than the clicked row would flip the wrong box.
        t->selectRowIndexes_byExtendingSelection({0}, false);
        // Here the row comes first and the column second: row 1 is acme, column 2 the check box. A
        // click handled twice would leave the mark as it was.
        t->click(1, 2);
        after.push_back(rows());
        t->click(0, 2);
        after.push_back(rows());
        t->click(0, 2);
        after.push_back(rows());
        press_ok();
    });
    EXPECT_EQ(after, (std::vector<std::vector<std::string>>{
                         {"beta|k2|x", "acme|k1|x"}, {"beta|k2| ", "acme|k1|x"}, {"beta|k2|x", "acme|k1|x"}}));
    EXPECT_EQ(result.get("companies").get("acme").get("Disabled"), Value(true));
    EXPECT_EQ(result.get("companies").get("beta").get("Disabled"), Value(true));
}

TEST_F(EditorSubdomainsTest, TheDisabledColumnGetsANewCheckBoxForEveryRequest) {
    // No session is needed, because the test calls the table's cell method itself, as the table
    // would when drawing.
    editor->init();
    auto t = table();
    auto disabled = t->tableColumnWithIdentifier("disabled");
    auto first = runtime::as<NSButtonCell>(editor->tableView_dataCellForTableColumn_row(t, disabled, 0));
    auto second = runtime::as<NSButtonCell>(editor->tableView_dataCellForTableColumn_row(t, disabled, 0));
    ASSERT_TRUE(first && second);
    // Two requests for the same row and column must give two objects, not one shared cell.
    EXPECT_NE(first, second);
    EXPECT_EQ(first->buttonType(), NSSwitchButton);
    EXPECT_EQ(first->title(), "");
    EXPECT_EQ(first->target(), editor);
    EXPECT_EQ(first->action(), "select_or_deselect:");
    auto subdomain = t->tableColumnWithIdentifier("subdomain");
    // Columns without a check box use the cell the column already has.
    EXPECT_EQ(runtime::as<NSCell>(editor->tableView_dataCellForTableColumn_row(t, subdomain, 0)), subdomain->dataCell());
    EXPECT_TRUE(editor->tableView_dataCellForTableColumn_row(t, nullptr, 0).is_nil()) << "no cell spans a whole row";
}

TEST_F(EditorSubdomainsTest, MinusAsksBeforeRemovingTheSelectedRow) {
    std::vector<std::string> after_cancel, after_delete, after_nothing_selected;
    // The start value is one the count can't reach here, so the check fails if the steps never
    // run.
    std::size_t alerts_when_nothing_selected = 99;
    std::string validation;
    session(two_dashboards(), [&] {
        table()->selectRowIndexes_byExtendingSelection({1}, false);
        // The answer is set before the click, since the click itself brings up the alert. The
        // return codes follow the order of the buttons, so first plus one is "Cancel".
        presenter->answer_alert(NSAlertFirstButtonReturn + 1);
        click(button("remove_button"));
        after_cancel = rows();
        presenter->answer_alert(NSAlertFirstButtonReturn);
        click(button("remove_button"));
        after_delete = rows();
        table()->deselectAll();
        // Only the difference counts, as the alerts from the two earlier clicks are still in the
        // list.
        std::size_t before = presenter->alerts.size();
        click(button("remove_button"));
        alerts_when_nothing_selected = presenter->alerts.size() - before;
        after_nothing_selected = rows();
        // The last row may go too; OK then asks for one.
        table()->selectRowIndexes_byExtendingSelection({0}, false);
        presenter->answer_alert(NSAlertFirstButtonReturn);
        click(button("remove_button"));
        press_ok();
        validation = text("validation_errors");
        // OK with errors leaves the session open, so the message is read first and Cancel then
        // ends it.
        press_cancel();
    });
    // This must stop the test when it fails, because the lines below index into the list.
    ASSERT_GE(presenter->alerts.size(), 2u);
    EXPECT_EQ(presenter->alerts[0].message, "Are you sure you want to delete the acme subdomain?");
    EXPECT_EQ(presenter->alerts[0].buttons, (std::vector<std::string>{"Delete", "Cancel"}));
    EXPECT_EQ(presenter->alerts[0].style, NSWarningAlertStyle);
    EXPECT_EQ(after_cancel, (std::vector<std::string>{"beta|k2|x", "acme|k1| "}));
    EXPECT_TRUE(log->has(platform::logging::kFlagDebug, "Canceled"));
    EXPECT_EQ(after_delete, (std::vector<std::string>{"beta|k2|x"}));
    // Only the start of the entry is matched, which leaves the remaining settings out of the
    // check.
    EXPECT_TRUE(log->has_containing("Removing {\"Subdomain\" => \"acme\""));
    EXPECT_EQ(alerts_when_nothing_selected, 0u);
    EXPECT_EQ(after_nothing_selected, (std::vector<std::string>{"beta|k2|x"}));
    EXPECT_EQ(validation, "The following fields have errors: You must enter at least one subdomain.");
}

}  // namespace
}  // namespace editor_test
