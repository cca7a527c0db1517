// Editor sessions as the status window runs them: a sheet over its window, a nested modal run,
// and the record handed back when OK or Cancel ends it.
#include <gtest/gtest.h>

#include "editor_fixture.h"
#include "key_stops.h"
#include "platform/appkit/text_view.h"

namespace editor_test {
namespace {

// Each test hands its steps to session, which queues them and then blocks in the sheet's modal run
// until OK or Cancel ends it. Whatever must be judged while the sheet is up is copied into locals
// captured by reference, and the expectations follow once session has returned.
class EditorSessionTest : public EditorTest {
protected:
    // A company as the store reads it, with keys the editor does not show.
    Value acme() const {
        // Each value serves a rule: the spaces around the Apple ID are trimmed on OK, those in the
        // pass phrase are kept, the empty Ship-To falls back to the Sold-To, and Region and
        // serials must survive a merge. The record is written to disk and read back, so every call
        // also resets the file.
        return put_company("0000123456",
                           Value::dictionary({
                               {"AppleID", " old@example.com "},
                               {"ShipTo", ""},
                               {"Key", "  pass phrase "},
                               {"Region", "EMEA"},
                               {"cert_file", "pfx"},
                               {"key_file", "pfx"},
                               {"Diagnostics", Value::dictionary({{"LastSuccess", "2024-01-02 03:04:05 +0000"},
                                                                  {"LastRunTime", "2024-01-02 03:04:05 +0000"},
                                                                  {"LastFailure", ""}})},
                               {"companies", Value::dictionary({{"acme", Value::dictionary({{"Subdomain", "acme"},
                                                                                            {"APIKey", "k1"},
                                                                                            {"Destination", "korvanemonitoring"},
                                                                                            {"Disabled", false},
                                                                                            {"serials", Value::array({"C02X"})}})}})},
                           }));
    }
};

TEST_F(EditorSessionTest, ANewCompanyTypedChosenAndAddedComesBackAsACompleteRecord) {
    // These calls write the files and answer their paths. fill_valid_new_company makes them again
    // under the same names, so the paths expected below still match.
    std::string cert = certificate(), key = private_key();
    bool sheet_seen = false, modal_seen = false;
    std::string ok_title;
    Value result = session(Value(), [&] {
        auto sheet = editor->window();
        sheet_seen = owner->window()->attachedSheet() == sheet && sheet->isSheet();
        modal_seen = NSApp()->modalWindow() == sheet && sheet->isKeyWindow();
        ok_title = button("done_button")->title();
        fill_valid_new_company();
        // Depends on the step before: filling the form ends with a click on the add button, which
        // leaves the new row's subdomain cell being edited, and this text goes into that cell.
        table()->set_edited_text("  acme ");
        type(field("key"), " secret ");
        // OK comes while the last typed values are still fresh in their controls, so the record
        // below also shows that pending edits are taken over.
        press_ok();
    });
    EXPECT_TRUE(sheet_seen) << "the editor hangs as a sheet from the status window";
    EXPECT_TRUE(modal_seen) << "and runs the modal session as the key window";
    EXPECT_EQ(ok_title, "Add");
    EXPECT_FALSE(editor->wasCancelled());
    EXPECT_FALSE(editor->window()->isVisible());
    EXPECT_EQ(owner->window()->attachedSheet(), nullptr);

    ASSERT_TRUE(result.is_dictionary()) << result.describe();
    // The subdomain is trimmed and also becomes the row's key in companies, while the pass phrase
    // keeps its spaces. No API key was typed, so the row still has the "key" it was added with.
    Value expected = Value::dictionary({
        {"AppleID", "admin@example.com"},
        {"SoldTo", "0000123456"},
        {"ShipTo", "0000654321"},
        {"Key", " secret "},
        {"Diagnostics", Value::dictionary({{"LastSuccess", ""}, {"LastRunTime", ""}, {"LastFailure", ""}})},
        {"key_file", key},
        {"cert_file", cert},
        {"plist", record_path("0000123456")},
        {"companies", Value::dictionary({{"acme", Value::dictionary({{"Subdomain", "acme"},
                                                                     {"APIKey", "key"},
                                                                     {"Destination", "korvanemonitoring"},
                                                                     {"Disabled", false}})}})},
    });
    EXPECT_EQ(result, expected) << result.describe();
    // The key order is compared on its own, so that a record with the right content put together
    // in another order is noticed.
    EXPECT_EQ(result.keys(), expected.keys()) << "in the order the record is assembled";
}

TEST_F(EditorSessionTest, EditingShowsTheRecordAndOkMergesIntoTheCallersOwnDictionary) {
    Value record = acme();
    // OK writes into the caller's dictionary, so a second handle to it would change along with it.
    // Only a deep copy still holds the old values, nested rows included.
    Value before = record.deep_copy();
    std::vector<std::string> shown;
    std::string ok_title;
    Value result = session(record, [&] {
        // Read before anything is typed, in the order Apple ID, Sold-To, Ship-To, pass phrase. The
        // fields show the stored text with its spaces; trimming waits for OK.
        for (const char* id : {"apple_id", "sold_to", "ship_to", "key"}) shown.push_back(text(id));
        ok_title = button("done_button")->title();
        retype(field("apple_id"), "  new@example.com ");
        press_ok();
    });
    EXPECT_EQ(shown, (std::vector<std::string>{" old@example.com ", "0000123456", "0000123456", "  pass phrase "}))
        << "an empty Ship-To shows the Sold-To number";
    EXPECT_EQ(ok_title, "Save");
    EXPECT_FALSE(editor->wasCancelled());
    // Callers may rely on identity: the edited record is the one they passed in, so other holders
    // of it see the changes as well.
    EXPECT_TRUE(result.identical(record)) << "the very dictionary that was passed in";
    EXPECT_EQ(record.get("AppleID"), Value("new@example.com"));
    // The number shown in place of the empty Ship-To is saved as if it had been typed: "" becomes
    // "0000123456".
    EXPECT_EQ(record.get("ShipTo"), Value("0000123456"));
    EXPECT_EQ(record.get("Key"), Value("  pass phrase ")) << "the pass phrase exactly as typed";
    EXPECT_EQ(record.get("cert_file"), Value("pfx"));
    EXPECT_EQ(record.get("key_file"), Value("pfx"));
    EXPECT_EQ(record.get("plist"), Value(record_path("0000123456")));
    EXPECT_EQ(record.get("Diagnostics"), before.get("Diagnostics"));
    EXPECT_EQ(record.get("companies"), before.get("companies")) << "the agent's keys of a row are kept";
    for (const char* kept : {"Region", "directory", "cert", "Disabled"})
        EXPECT_EQ(record.get(kept), before.get(kept)) << kept;
}

// Whatever the administrator did before Cancel (fields, cells, check boxes, rows, an OK that
// failed validation), the caller's record stays as it was.
TEST_F(EditorSessionTest, CancelAndTheCloseBoxLeaveTheCallersRecordUntouched) {
    // Three ways out of the modal run. The last one calls neither Cancel nor the close button but
    // takes the window off screen, and the run must still end and count as cancelled.
    const std::pair<const char*, std::function<void(EditorSessionTest&)>> endings[] = {
        {"Cancel", [](EditorSessionTest& t) { t.press_cancel(); }},
        {"the close box",
         [](EditorSessionTest& t) {
             auto sheet = t.editor->window();
             EXPECT_TRUE(NSApp()->send_input(sheet, [&] { sheet->performClose(); }));
         }},
        {"the sheet taken away", [](EditorSessionTest& t) { t.editor->window()->orderOut(); }},
    };
    for (const auto& [what, end] : endings) {
        Value record = acme();
        Value before = record.deep_copy();
        std::string validation;
        // The loop's names are structured bindings, which a lambda cannot portably capture by
        // reference, so end is copied into a capture of its own.
        Value result = session(record, [&, end = end] {
            retype(field("apple_id"), "changed@example.com");
            // Column first, then row: this edits the API key of row 0. The click two lines below
            // takes the row first and hits the check box in column 2.
            table()->editColumn_row_withEvent_select(1, 0, Value(), true);
            table()->set_edited_text("changed key");
            table()->click(0, 2);
            click(button("add_button"));
            // Two digits are too few for a Sold-To number, so OK is refused and the sheet stays up
            // for the ending under test. A valid number here could let OK close the session.
            retype(field("sold_to"), "12");
            press_ok();
            // Read before the ending runs. The message proves that OK got as far as validation,
            // the moment when a half-made merge could have reached the caller's record.
            validation = text("validation_errors");
            end(*this);
        });
        EXPECT_NE(validation, "") << what << ": the OK press failed validation";
        EXPECT_TRUE(editor->wasCancelled()) << what;
        EXPECT_TRUE(result.identical(record)) << what;
        // Compared by content with the deep copy, since the identity check above would also pass
        // for a record that had been changed in place.
        EXPECT_EQ(record, before) << what << ": " << record.describe();
        EXPECT_FALSE(editor->window()->isVisible()) << what;
        EXPECT_EQ(owner->window()->attachedSheet(), nullptr) << what;
    }
}

TEST_F(EditorSessionTest, ANewCompanyCancelledComesBackNilOrAsFarAsOkGotIt) {
    // OK is never pressed here, so no record has been started and Cancel answers nil, whatever was
    // typed.
    Value untouched = session(Value(), [&] {
        type(field("sold_to"), "0000123456");
        click(button("add_button"));
        table()->set_edited_text("half typed");
        press_cancel();
    });
    EXPECT_TRUE(untouched.is_nil()) << untouched.describe();
    EXPECT_TRUE(editor->wasCancelled());

    // Starts at a value the test does not expect from the table, so that the -1 below can only
    // come from the step that reads it.
    NSInteger edited_row = -2;
    std::vector<std::string> rows_at_start;
    Value after_failed_ok = session(Value(), [&] {
        edited_row = table()->editedRow();
        rows_at_start = rows();
        type(field("sold_to"), "0000123456");
        // The other fields are empty, so OK is refused, but by then the input has been gathered
        // into a new record, and Cancel hands that back. A caller must therefore ask wasCancelled
        // and not take a non-nil result for a saved company.
        press_ok();
        press_cancel();
    });
    EXPECT_EQ(edited_row, -1) << "nothing of the cancelled session is still being edited";
    EXPECT_TRUE(rows_at_start.empty());
    EXPECT_TRUE(editor->wasCancelled());
    ASSERT_TRUE(after_failed_ok.is_dictionary());
    EXPECT_EQ(after_failed_ok.get("SoldTo"), Value("0000123456"));
}

TEST_F(EditorSessionTest, OneEditorServesSessionAfterSessionStartingAfreshEachTime) {
    Value record = acme();
    std::vector<std::string> titles, focus_on;
    session(record, [&] {
        titles.push_back(button("done_button")->title());
        focus_on.push_back(editor->window()->firstResponder() == field("sold_to") ? "sold_to" : "elsewhere");
        // Moves the focus away from the Sold-To field, so that the next session's check shows the
        // focus being set again and not merely left where it was.
        focus(field("key"));
        // The answer is lined up before the click, because the click raises the alert and needs a
        // reply at once.
        presenter->answer_alert(NSAlertFirstButtonReturn);
        click(button("remove_button"));  // the scripted alert answers "Delete"
        press_ok();                       // refused: no subdomain left
        press_cancel();
    });
    std::vector<std::string> fresh;
    std::string validation, table_rows;
    Value added = session(Value(), [&] {
        titles.push_back(button("done_button")->title());
        focus_on.push_back(editor->window()->firstResponder() == field("sold_to") ? "sold_to" : "elsewhere");
        // The first session ended with a refused OK and a filled form, so each of these five texts
        // had something to leave behind.
        for (const char* id : {"apple_id", "sold_to", "ship_to", "key", "validation_errors"}) fresh.push_back(text(id));
        table_rows = std::to_string(table()->numberOfRows());
        fill_valid_new_company("0000999999");
        press_ok();
    });
    EXPECT_EQ(titles, (std::vector<std::string>{"Save", "Add"}));
    EXPECT_EQ(focus_on, (std::vector<std::string>{"sold_to", "sold_to"}));
    EXPECT_EQ(fresh, (std::vector<std::string>{"", "", "", "", ""}));
    EXPECT_EQ(table_rows, "0");
    ASSERT_TRUE(added.is_dictionary());
    EXPECT_FALSE(added.identical(record));
    // The exact key list shows that extras such as Region do not leak from the first company into
    // the new one.
    EXPECT_EQ(added.keys(), (std::vector<std::string>{"AppleID", "SoldTo", "ShipTo", "Key", "Diagnostics", "key_file",
                                                      "cert_file", "plist", "companies"}))
        << "nothing of the company edited before";
}

// No "Key" reads as the empty pass phrase. No "Diagnostics" stays none: an empty one made up
// here would wipe the first stamps the agent writes while the sheet is up.
TEST_F(EditorSessionTest, ARecordWithoutKeyGetsTheEmptyOneAndWithoutDiagnosticsStaysWithout) {
    Value record = put_company("0000123456", Value::dictionary({{"AppleID", "a@example.com"},
                                                                 {"ShipTo", "0000000042"},
                                                                 {"companies", Value::dictionary({{"acme", Value::dictionary({{"Subdomain", "acme"}})}})}}));
    // find tells a missing key from one with an empty value. These two assertions make sure the
    // store added neither key on reading; otherwise the rest of the test would prove nothing.
    ASSERT_EQ(record.find("Key"), nullptr);
    ASSERT_EQ(record.find("Diagnostics"), nullptr);
    // The question mark stands until the step has run, so an empty string afterwards was really
    // read from the field.
    std::string key_shown = "?";
    Value result = session(record, [&] {
        key_shown = text("key");
        press_ok();
    });
    EXPECT_EQ(key_shown, "");
    EXPECT_FALSE(editor->wasCancelled());
    // The two missing keys are treated differently: the pass phrase is written as an empty string,
    // while Diagnostics must still be absent, not merely empty.
    EXPECT_EQ(result.get("Key"), Value(""));
    EXPECT_EQ(result.find("Diagnostics"), nullptr) << result.describe();
    EXPECT_EQ(result.get("ShipTo"), Value("0000000042"));
}

// Tab walks the settings, the subdomains with their buttons, the help line's link and the
// sheet's buttons, and round; Shift-Tab the other way.
TEST_F(EditorSessionTest, TabReachesEveryControlOfTheSheetInTurn) {
    const std::string link = "help_text:https://www.korvanemonitoring.com/integrations/gsx";
    // Twelve stops, beginning with the one after sold_to and ending back on it. The link inside
    // the help text is a stop of its own, named by the element's id and its address.
    const std::vector<std::string> forward = {"ship_to", "apple_id", "select_cert_file", "select_key_file", "key",
                                              "table_view", "add_button", "remove_button", link, "cancel_button",
                                              "done_button", "sold_to"};
    // Reversed without its last entry, which gives done_button back to ship_to, eleven stops;
    // sold_to is then put at the end because the backward walk also returns to its start.
    std::vector<std::string> backward(forward.rbegin() + 1, forward.rend());
    backward.push_back("sold_to");
    std::string first;
    std::vector<std::string> walked, walked_back;
    session(Value(), [&] {
        auto sheet = editor->window();
        first = key_test::key_stop(*sheet);
        walked = key_test::tab_walk(sheet, 12);
        // Starts where the first walk ended. That is sold_to only if twelve tabs make a full
        // round, so a changed number of stops upsets both lists.
        walked_back = key_test::tab_walk(sheet, 12, NSShiftKeyMask);
        press_cancel();
    });
    EXPECT_EQ(first, "sold_to");
    EXPECT_EQ(walked, forward);
    EXPECT_EQ(walked_back, backward);
}

TEST_F(EditorSessionTest, TheHelpLineIsCentredWithItsAddressAsALink) {
    // No session is run: after init the elements can be looked at without a sheet or a modal run.
    editor->init();
    auto help = element<NSTextView>("help_text");
    EXPECT_EQ(help->alignment(), NSCenterTextAlignment);
    auto links = help->links();
    // Asserted because the next line reads the first link. Each link is a pair, and its second
    // part is the target.
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].second.to_text(), "https://www.korvanemonitoring.com/integrations/gsx");
}

TEST_F(EditorSessionTest, TheEditorIsMadeAndRunByNameToo) {
    // Registration comes before the lookups, so the names resolve whether or not other code has
    // used these classes already.
    tessaly::register_editor_classes();
    for (const char* name : {"EditController", "EditLayout", "PermissiveTextField", "SoldToShipToTextField", "ShipToTextField",
                             "RestrictedTextField", "SubdomainTextField"})
        EXPECT_TRUE(runtime::Class::named(name)) << name;
    auto made = std::dynamic_pointer_cast<tessaly::EditController>(runtime::Class::named("EditController")->make());
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->window()) << "made by name, it is ready";
    EXPECT_EQ(made->window()->title(), "Edit");
    // Before any session the answer is false, so the true at the end can only come from the cancel
    // below.
    EXPECT_FALSE(runtime::send(Value(made), "wasCancelled").as_bool());

    Value record = acme();
    // Queued before the edit starts, because the send below does not return until the modal run is
    // over. The fixture's session helper cannot be used, as it drives the fixture's own editor.
    // Capturing made by reference is fine since the closure runs before that send returns.
    platform::dispatch::main_queue()->async([&] { runtime::send(Value(made), "cancel:", {Value()}); });
    // Each colon in the name stands for one argument: the record, then the window controller whose
    // window the sheet hangs from.
    Value result = runtime::send(Value(made), "edit:from:", {record, Value(owner)});
    EXPECT_TRUE(result.identical(record));
    EXPECT_TRUE(runtime::send(Value(made), "wasCancelled").as_bool());
}

}  // namespace
}  // namespace editor_test
