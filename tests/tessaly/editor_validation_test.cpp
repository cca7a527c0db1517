// What OK refuses, with its messages in their order, and what it lets through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "editor_fixture.h"

namespace editor_test {
namespace {

// Adds to EditorTest only the text the sheet is expected to show; opening the sheet, reaching its
// controls and pressing OK come from the base class. A test passes a script to session(): it sets
// fields, presses OK, reads "validation_errors" at once, and ends with press_cancel() if OK was
// refused. What session() returns is what would be saved.
class EditorValidationTest : public EditorTest {
public:
    // Joins the messages in the given order behind a fixed lead, so {"A", "B"} gives "The
    // following fields have errors: A, B". An empty list would give the bare lead, not an empty
    // text, so a case that passes must be compared with "" instead.
    static std::string shown(const std::vector<std::string>& messages) {
        std::string out = "The following fields have errors: ";
        for (std::size_t i = 0; i < messages.size(); ++i) out += (i ? ", " : "") + messages[i];
        return out;
    }
};

// Each case sets the fields of a new company as they stand (values loaded from a record can hold
// what the fields would refuse to have typed), then presses OK in the same open session.
struct ValidationCase {
    // Names the case in the failure output; all cases share one assertion, so nothing else would
    // tell which one failed.
    const char* what;
    const char* apple_id;
    const char* sold_to;
    const char* ship_to;
    // True makes the script choose both files and add a row if the table has none yet. They stay
    // for the rest of the session, so cases with false must stand before the first case with true.
    bool files_and_row;
    // The whole text is compared, so a missing, extra or misplaced message fails the case.
    std::vector<std::string> messages;
};

TEST_F(EditorValidationTest, OkShowsEveryProblemInRuleOrderAndTheSessionGoesOn) {
    // The last case is "00001234é6": ten characters but eleven bytes in UTF-8. It gets only the
    // message about numbers, which shows that the length is counted in characters. Its literal is
    // split before the 6 because a hex escape takes every hex digit that follows it. An empty
    // number gets "must be entered" and "must be 10 digits", but not "must be exactly 10
    // characters"; nine digits get the last two.
    const std::vector<ValidationCase> cases = {
        {"ten digits each and nothing else", "", "0000123456", "0000654321", false,
         {"An Apple ID must be entered", "A Certificate must be selected", "A Private Key must be selected",
          "You must enter at least one subdomain."}},
        {"nothing at all", "", "", "", false,
         {"An Apple ID must be entered", "Sold To must be entered", "Ship To must be entered", "Sold-To number must be 10 digits",
          "Ship-To number must be 10 digits", "A Certificate must be selected", "A Private Key must be selected",
          "You must enter at least one subdomain."}},
        {"an empty Sold-To", "a@example.com", "", "0000654321", true, {"Sold To must be entered", "Sold-To number must be 10 digits"}},
        {"an empty Ship-To", "a@example.com", "0000123456", "", true, {"Ship To must be entered", "Ship-To number must be 10 digits"}},
        {"a nine-digit Sold-To", "a@example.com", "000012345", "0000654321", true,
         {"Sold To must be exactly 10 characters.", "Sold-To number must be 10 digits"}},
        {"a ten-character Sold-To with a letter", "a@example.com", "00001234a6", "0000654321", true,
         {"Sold-To can only contain numbers"}},
        {"a signed Sold-To", "a@example.com", "+000123456", "0000654321", true, {"Sold-To can only contain numbers"}},
        {"both numbers wrong", "a@example.com", "12345abcde1", "12 4", true,
         {"Sold To must be exactly 10 characters.", "Ship To must be exactly 10 characters.", "Sold-To number must be 10 digits",
          "Sold-To can only contain numbers", "Ship-To number must be 10 digits", "Ship-To can only contain numbers"}},
        {"eleven Ship-To digits", "a@example.com", "0000123456", "00006543210", true,
         {"Ship To must be exactly 10 characters.", "Ship-To number must be 10 digits"}},
        {"ten characters that are not ten bytes", "a@example.com", "00001234\xC3\xA9" "6", "0000654321", true,
         {"Sold-To can only contain numbers"}},
    };
    // The texts are gathered while the sheet is open and compared after the session, since a fatal
    // assertion inside the script would leave only the lambda and not the test.
    std::vector<std::string> seen;
    // Combined with "and" in every round, so a single OK that closes the sheet makes it false for
    // good.
    bool still_open = true;
    session(Value(), [&] {
        for (const auto& c : cases) {
            // The row count stands for "not set up yet". The third case is the first to get here
            // with an empty table; the later ones find its row and skip the block, which keeps the
            // table at one row.
            if (c.files_and_row && table()->numberOfRows() == 0) {
                presenter->choose({certificate()});
                click(button("select_cert_file"));
                presenter->choose({private_key()});
                click(button("select_key_file"));
                click(button("add_button"));
            }
            // All three fields are set in every round, so no value of the case before can leak
            // into this one.
            field("apple_id")->setStringValue(c.apple_id);
            field("sold_to")->setStringValue(c.sold_to);
            field("ship_to")->setStringValue(c.ship_to);
            press_ok();
            seen.push_back(text("validation_errors"));
            // The sheet must still be the application's modal window after a refused OK; the error
            // text alone would not show that.
            still_open = still_open && NSApp()->modalWindow() == editor->window();
        }
        press_cancel();
    });
    // Fatal on purpose: the loop below indexes both lists and would read past the end of the
    // shorter one.
    ASSERT_EQ(seen.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(seen[i], shown(cases[i].messages)) << cases[i].what;
    EXPECT_TRUE(still_open) << "invalid input does not end the session";
}

// Both numbers fail here for their length. "12345abcd" is logged as 9 digits although four of its
// characters are letters, so the count in the log is one of characters. The lines also carry the
// rejected values themselves.
TEST_F(EditorValidationTest, TheChecksThatFailLeaveTheirDebugLines) {
    session(Value(), [&] {
        field("sold_to")->setStringValue("12345abcd");
        field("ship_to")->setStringValue("x");
        press_ok();
        press_cancel();
    });
    // Each line is looked up on its own, so their order in the log is not fixed by this test.
    for (const char* line : {"Validation failed", "Sold-To 9 digits instead of 10", "Sold to string value: 12345abcd",
                             "Ship-To is 1 digits long, and should be 10", "Ship to string value: x"})
        EXPECT_TRUE(log->has(platform::logging::kFlagDebug, line)) << line << "\n" << log->dump();
}

TEST_F(EditorValidationTest, ACompleteNewCompanyPassesAndItsAppleIdIsStoredTrimmed) {
    // A mark that no check produces: if the script never got as far as reading the error text, the
    // comparison with "" would fail instead of passing by accident.
    std::string message = "?";
    Value result = session(Value(), [&] {
        fill_valid_new_company();
        // Set after the helper has filled the sheet, so it replaces the valid Apple ID. Three
        // spaces are not an empty entry to the check, yet what is stored is "".
        field("apple_id")->setStringValue("   ");
        press_ok();
        message = text("validation_errors");
    });
    EXPECT_EQ(message, "");
    EXPECT_FALSE(editor->wasCancelled());
    // Stops the test when nothing was handed back, before AppleID is looked up in it.
    ASSERT_TRUE(result.is_dictionary());
    EXPECT_EQ(result.get("AppleID"), Value("")) << "spaces pass the check and are then trimmed away";
}

// The agent serves only subdomains that are one DNS label, and DNS does not tell letter case
// apart: OK refuses what the agent would skip or serve twice, naming the entry, after the
// twelve rules and before the checks of the Sold-To number and the files.
TEST_F(EditorValidationTest, SubdomainsTheAgentCouldNotServeAreRefusedByName) {
    // The caller passes the name with its quotes already on, so an empty subdomain appears as ""
    // in the message. One sentence covers every kind of unusable label, whichever rule the entry
    // breaks.
    const auto unusable = [](const std::string& shown_name) {
        return "Subdomain " + shown_name + " must be 1 to 63 letters, numbers or hyphens, with no hyphen first or last";
    };
    struct Case {
        const char* what;
        std::vector<std::string> subdomains;  // one row each, in this order
        std::vector<std::string> messages;    // empty: OK passes
    };
    // One character over the limit. The last case below holds the other side of it: "63" and 61
    // times x make exactly 63 characters, which pass.
    const std::string long_label(64, 'a');
    // In the letter case example the two clashing entries have "beta" between them, so comparing
    // neighbours would not be enough. Entries that are equal to the letter are accepted, as they
    // come to one entry.
    const Case cases[] = {
        {"a dot", {"acme.dash"}, {unusable("\"acme.dash\"")}},
        {"a character no address has", {"localhost#"}, {unusable("\"localhost#\"")}},
        {"an inner space", {"ac me"}, {unusable("\"ac me\"")}},
        {"nothing", {""}, {unusable("\"\"")}},
        {"a hyphen first", {"-acme"}, {unusable("\"-acme\"")}},
        {"64 characters", {long_label}, {unusable("\"" + long_label + "\"")}},
        {"letter case alone differs", {"Acme", "beta", "acme"}, {"Subdomains \"Acme\" and \"acme\" differ only in letter case"}},
        {"the same subdomain twice (one entry)", {"acme", "acme"}, {}},
        {"surrounding blanks (trimmed)", {" acme ", "beta-2", "63" + std::string(61, 'x')}, {}},
    };
    for (const auto& c : cases) {
        std::string message = "?";
        // A new session for each case, as a passing OK ends it and the rows typed for one case
        // must not reach the next.
        Value result = session(Value(), [&] {
            fill_valid_new_company();  // one row, to be typed over
            // Row 0 is there already, so a row is added only from the second entry on; three
            // entries take two clicks and fill rows 0, 1 and 2.
            for (std::size_t i = 0; i < c.subdomains.size(); ++i) {
                if (i > 0) click(button("add_button"));
                // Editing has to be opened on the cell before its text can be set. The script
                // makes no separate call to end the edit, so pressing OK must work with the last
                // cell as it was left.
                table()->editColumn_row_withEvent_select(0, static_cast<NSInteger>(i), Value(), true);
                table()->set_edited_text(c.subdomains[i]);
            }
            press_ok();
            message = text("validation_errors");
            // After a passing OK the sheet is gone and there is nothing to cancel; after a refused
            // one, this is what ends the session.
            if (NSApp()->modalWindow() == editor->window()) press_cancel();
        });
        if (c.messages.empty()) {
            EXPECT_EQ(message, "") << c.what;
            EXPECT_FALSE(editor->wasCancelled()) << c.what;
        } else {
            // A refused case ends by the script's own Cancel, which is why wasCancelled() is
            // expected to be true here and false in the other branch.
            EXPECT_EQ(message, shown(c.messages)) << c.what;
            EXPECT_TRUE(editor->wasCancelled()) << c.what << ": nothing is handed back to be saved";
        }
    }

    // After the twelve, before what follows them.
    std::string message;
    // One fault is planted for each of three groups: no Apple ID, the subdomain "a.b", and a text
    // file as certificate. The valid numbers and the chosen key keep other messages out of the
    // way, so the expected text shows the order of the groups alone.
    session(Value(), [&] {
        click(button("add_button"));
        // No editColumn call comes first here: the row just added is already open for typing.
        table()->set_edited_text("a.b");
        field("sold_to")->setStringValue("0000123456");
        field("ship_to")->setStringValue("0000654321");
        presenter->choose({file("not-a-certificate.pem")});
        click(button("select_cert_file"));
        presenter->choose({private_key()});
        click(button("select_key_file"));
        press_ok();
        message = text("validation_errors");
        press_cancel();
    });
    EXPECT_EQ(message, shown({"An Apple ID must be entered", unusable("\"a.b\""), "The Certificate must be a PEM certificate"}));
}

// A Sold-To number names its company's folder: an existing company keeps its number, and a new
// one cannot take a number in use. The field stays editable all the while.
TEST_F(EditorValidationTest, ASoldToNumberInUseOrChangedIsRefusedAfterTheOtherMessages) {
    // Puts the number 0000123456 in use for the whole test: first as the company being edited,
    // then as the number that a new company tries to take.
    Value existing = put_company("0000123456", Value::dictionary({{"AppleID", "a@example.com"},
                                                                   {"ShipTo", "0000654321"},
                                                                   {"companies", Value::dictionary({{"acme", Value::dictionary({{"Subdomain", "acme"}})}})}}));
    // The session is expected to hand back the given record itself, so a change to its number
    // would show in `existing` too. The copy keeps the earlier value to compare with.
    Value before = existing.deep_copy();
    std::vector<std::string> seen;
    bool enabled = false;
    Value result = session(existing, [&] {
        retype(field("sold_to"), "0000999999");
        press_ok();
        seen.push_back(text("validation_errors"));
        // Read after the refusal and while the sheet is open, so it shows that the refusal does
        // not lock the field.
        enabled = field("sold_to")->isEnabled() && field("sold_to")->isEditable();
        retype(field("sold_to"), "0000123456");
        // This OK is accepted and ends the session, so no Cancel follows.
        press_ok();
    });
    EXPECT_EQ(seen, (std::vector<std::string>{shown({"The Sold-To number of an existing company cannot be changed."})}));
    EXPECT_TRUE(enabled);
    EXPECT_FALSE(editor->wasCancelled()) << "back to its own number, the company saves";
    EXPECT_TRUE(result.identical(existing));
    EXPECT_EQ(existing.get("SoldTo"), before.get("SoldTo"));
    EXPECT_EQ(existing.get("cert_file"), Value("pfx")) << "an existing company's files need no new choice";

    seen.clear();
    // OK is pressed three times in one session: with the numbers alone, with everything filled in
    // but the number still taken, and with a free number. The first shows that the message about a
    // taken number comes last, the second that it blocks by itself, the third that nothing of the
    // refusals lingers.
    Value added = session(Value(), [&] {
        type(field("sold_to"), "0000123456");
        type(field("ship_to"), "0000123456");
        press_ok();
        seen.push_back(text("validation_errors"));
        // With the empty argument the Sold-To typed above stays in place, as the second text still
        // finds the number taken.
        fill_valid_new_company("");
        press_ok();
        seen.push_back(text("validation_errors"));
        retype(field("sold_to"), "0000123457");
        press_ok();
    });
    EXPECT_EQ(seen, (std::vector<std::string>{
                        shown({"An Apple ID must be entered", "A Certificate must be selected", "A Private Key must be selected",
                               "You must enter at least one subdomain.", "A company with this Sold-To number already exists."}),
                        shown({"A company with this Sold-To number already exists."})}));
    EXPECT_FALSE(editor->wasCancelled());
    EXPECT_EQ(added.get("SoldTo"), Value("0000123457"));
}

}  // namespace
}  // namespace editor_test

namespace editor_test {
namespace {

// The chosen files as openssl reads them: a certificate that is not one, a key that does not
// open, a key of another certificate. Each keeps the sheet open with one message after the
// others, and the session hands nothing back to be saved.
TEST_F(EditorValidationTest, OkChecksTheChosenCertificateAndKeyBeforeAnythingIsSaved) {
    const auto& material = store_test::Material::get();
    const std::string not_pem = file("not-a-certificate.pem");
    // The same certificate as the valid pair uses, only in binary form, so the encoding is the
    // single reason for refusing it.
    const std::string der = root + "/chosen/first.der.crt";
    store_test::openssl({"x509", "-in", material.first.cert, "-outform", "DER", "-out", der});
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. A check
    // that opened the chosen path like a plain file would hang this test.
    const std::string fifo = root + "/chosen/pipe.pem";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Chains as certificate authorities hand them out: the issuer first, the client after it.
    const auto chain = [&](const std::string& name, const std::vector<std::string>& parts) {
        std::string text;
        for (const auto& part : parts) text += store_test::read(part);
        const std::string path = root + "/chosen/" + name;
        std::ofstream(path) << text;
        return path;
    };
    const std::string ca = material.folder + "/ca.pem";
    // The issuer's certificate stands first, so comparing the key with the first certificate of
    // the file would wrongly refuse this pair. The other chain has no certificate for the first
    // key at all and must be refused.
    const std::string chain_with_first = chain("chain-first.pem", {ca, material.first.cert});
    const std::string chain_with_second = chain("chain-second.pem", {ca, material.second.cert});
    struct Case {
        const char* what;
        std::string cert, key, pass;
        const char* message;  // nullptr: accepted
    };
    const std::string pass = store_test::Material::kAdminPass;
    // The refused cases show the order of the checks: the certificate must read as PEM, then the
    // key must open, then the two must match. A certificate given as the key therefore stops at
    // the second step. Each expects just one message.
    const Case cases[] = {
        {"a text file as the certificate", not_pem, material.first.key, pass, "The Certificate must be a PEM certificate"},
        {"a DER certificate", der, material.first.key, pass, "The Certificate must be a PEM certificate"},
        {"a FIFO as the certificate (nothing waits on it)", fifo, material.first.key, pass,
         "The Certificate must be a PEM certificate"},
        {"a certificate as the key", material.first.cert, material.first.cert, pass,
         "The Private Key must open with the Key's Password"},
        {"a wrong pass phrase", material.first.cert, material.first.key, "wrong",
         "The Private Key must open with the Key's Password"},
        {"no pass phrase for an encrypted key", material.first.cert, material.first.key, "",
         "The Private Key must open with the Key's Password"},
        {"the key of another certificate", material.first.cert, material.second.key, pass,
         "The Private Key must belong to the Certificate"},
        {"a pair with its pass phrase", material.first.cert, material.first.key, pass, nullptr},
        {"the key of the second certificate of a chain", chain_with_first, material.first.key, pass, nullptr},
        {"a chain without the key's certificate", chain_with_second, material.first.key, pass,
         "The Private Key must belong to the Certificate"},
    };
    for (const auto& c : cases) {
        std::string message = "?";
        bool open_after_ok = false;
        Value result = session(Value(), [&] {
            fill_valid_new_company();
            // The helper has already chosen a pair of files; these choices replace it, and the
            // pass phrase is set to go with the new key.
            presenter->choose({c.cert});
            click(button("select_cert_file"));
            presenter->choose({c.key});
            click(button("select_key_file"));
            field("key")->setStringValue(c.pass);
            press_ok();
            message = text("validation_errors");
            // Noted before Cancel, which would close the sheet and lose the answer.
            open_after_ok = NSApp()->modalWindow() == editor->window();
            if (open_after_ok) press_cancel();
        });
        if (c.message) {
            EXPECT_EQ(message, shown({c.message})) << c.what;
            EXPECT_TRUE(open_after_ok) << c.what;
            EXPECT_TRUE(editor->wasCancelled()) << c.what << ": nothing is handed back to be saved";
        } else {
            EXPECT_EQ(message, "") << c.what;
            EXPECT_FALSE(editor->wasCancelled()) << c.what;
            EXPECT_TRUE(result.is_dictionary()) << c.what;
        }
    }
}

// The message comes after the others, and an existing company that keeps its files is not
// checked at all; one that replaces only the key has that key checked alone.
TEST_F(EditorValidationTest, TheCertificateMessageComesLastAndOnlyChosenFilesAreChecked) {
    const auto& material = store_test::Material::get();
    std::string message;
    // The key and both numbers are good, and the Apple ID and the rows are missing, so the
    // certificate message has two others to come after.
    session(Value(), [&] {
        presenter->choose({file("not-a-certificate.pem")});
        click(button("select_cert_file"));
        presenter->choose({private_key()});
        click(button("select_key_file"));
        field("sold_to")->setStringValue("0000123456");
        field("ship_to")->setStringValue("0000654321");
        press_ok();
        message = text("validation_errors");
        press_cancel();
    });
    EXPECT_EQ(message, shown({"An Apple ID must be entered", "You must enter at least one subdomain.",
                              "The Certificate must be a PEM certificate"}));

    // The stored pass phrase is wrong on purpose. The case that keeps its files must still pass,
    // and the new encrypted key must fail on it.
    Value record = put_company("0000777777", Value::dictionary({{"ShipTo", "0000654321"},
                                                                {"AppleID", "a@example.com"},
                                                                {"Key", "not the pass phrase"},
                                                                {"companies", Value::dictionary({{"acme", Value::dictionary({{"Subdomain", "acme"}, {"APIKey", "k"}})}})}}));
    struct Case {
        const char* what;
        std::string key;  // empty: keep the company's files
        const char* message;
    };
    // The unencrypted key passes although a pass phrase that was never meant for it is stored.
    const Case cases[] = {
        {"the files kept", "", ""},
        {"a new key that does not open with the stored pass phrase", material.first.key,
         "The Private Key must open with the Key's Password"},
        {"a new key without a pass phrase", material.plain.key, ""},
    };
    for (const auto& c : cases) {
        // Reset in every round because the variable is shared with the session above, whose text
        // would otherwise remain.
        message = "?";
        session(record, [&] {
            if (!c.key.empty()) {
                presenter->choose({c.key});
                click(button("select_key_file"));
            }
            press_ok();
            message = text("validation_errors");
            if (NSApp()->modalWindow() == editor->window()) press_cancel();
        });
        // An empty expected message means that OK passes; shown() would turn it into the bare
        // lead, so it is compared with an empty string.
        EXPECT_EQ(message, *c.message ? shown({c.message}) : std::string()) << c.what;
    }
}

}  // namespace
}  // namespace editor_test
