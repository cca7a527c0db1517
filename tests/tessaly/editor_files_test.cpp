// Choosing the certificate and key files: what the open panels offer, the markers a session
// keeps, and the buttons' titles telling whether the company already holds a certificate.
#include <gtest/gtest.h>

#include "editor_fixture.h"

namespace editor_test {
namespace {

// Runs the company editor in sessions and checks how choosing a certificate or key file changes
// its markers, its button titles and the record. Each session() call takes a record, or an empty
// Value for a new company, and a callback that works the open editor and ends it with OK or
// Cancel. The presenter is told beforehand how to answer the next open panel. What the editor
// shows is copied out inside the callback and compared after the session.
class EditorFilesTest : public EditorTest {};

TEST_F(EditorFilesTest, TitlesAndMarkersAtTheStartOfASession) {
    Value with_certificate = put_company("0000000001", Value::dictionary({{"AppleID", "a@example.com"}}), true);
    Value without_certificate = put_company("0000000002", Value::dictionary({{"AppleID", "a@example.com"}}));
    struct Start {
        const char* what;
        Value record;
        const char* title;
        const char* marker;
    };
    // The last two rows share the marker "pfx" and differ only in the title: the marker says that
    // the company exists, the title whether it holds a certificate.
    const Start starts[] = {
        {"a new company", Value(), "Upload", ""},
        {"a company holding cert.pem", with_certificate, "Uploaded", "pfx"},
        {"a company without cert.pem", without_certificate, "Upload", "pfx"},
    };
    for (const auto& start : starts) {
        std::vector<std::string> seen;
        session(start.record, [&] {
            // Read before Cancel, while the session is still open.
            seen = {button("select_cert_file")->title(), button("select_key_file")->title(), editor->cert_file(), editor->key_file()};
            press_cancel();
        });
        // Both buttons must agree, so the title and the marker are each expected twice.
        EXPECT_EQ(seen, (std::vector<std::string>{start.title, start.title, start.marker, start.marker})) << start.what;
    }
}

TEST_F(EditorFilesTest, EachButtonOffersOneFileOfItsTypesAndKeepsItsTitle) {
    std::string cert = certificate(), key = private_key();
    Value cert_answer, key_answer;
    std::vector<std::string> titles;
    session(Value(), [&] {
        presenter->choose({cert});
        // Called directly to see the value it returns; the key below goes through its button
        // instead, and its result is read from the editor.
        cert_answer = editor->select_cert_file();
        presenter->choose({key});
        click(button("select_key_file"));
        key_answer = Value(editor->key_file());
        titles = {button("select_cert_file")->title(), button("select_key_file")->title()};
        press_cancel();
    });
    // An ASSERT, because the loop indexes both panels. They are kept in the order they were
    // opened, certificate first, and the types below follow that order.
    ASSERT_EQ(presenter->panels.size(), 2u);
    const std::vector<std::string> types[] = {{"pem", "crt"}, {"key", "pem"}};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& panel = presenter->panels[i];
        EXPECT_TRUE(panel.can_choose_files) << i;
        EXPECT_FALSE(panel.can_choose_directories) << i;
        EXPECT_FALSE(panel.allows_multiple_selection) << i;
        EXPECT_EQ(panel.allowed_file_types, types[i]) << i;
    }
    EXPECT_EQ(cert_answer, Value(cert));
    EXPECT_EQ(key_answer, Value(key));
    EXPECT_EQ(titles, (std::vector<std::string>{"Upload", "Upload"})) << "a choice does not change the title";
}

TEST_F(EditorFilesTest, ACancelledPanelOrARefusedFileLeavesTheMarker) {
    std::string wrong_type = file("notes.txt");
    // Starts as something other than nil, so a nil afterwards can only have come from the call.
    Value cancelled = Value("?"), refused = Value("?");
    std::string validation;
    session(Value(), [&] {
        presenter->cancel_panel();
        cancelled = editor->select_cert_file();
        // A .txt file is not among the types offered for a certificate, pem and crt.
        presenter->choose({wrong_type});
        refused = editor->select_cert_file();
        fill_valid_new_company();
        // The form is complete by now, with a key chosen; cancelling a second key panel must not
        // clear it, or OK would report an error.
        presenter->cancel_panel();
        click(button("select_key_file"));
        press_ok();
        validation = text("validation_errors");
    });
    EXPECT_TRUE(cancelled.is_nil());
    EXPECT_TRUE(refused.is_nil()) << "the panel lets no file of another type through";
    EXPECT_EQ(validation, "") << "the key chosen before the cancelled panel stays chosen";
    EXPECT_FALSE(editor->wasCancelled());

    // The opposite case: nothing was chosen before the cancelled panel. OK is refused and leaves
    // the editor open, so this session needs Cancel to end.
    session(Value(), [&] {
        presenter->cancel_panel();
        click(button("select_cert_file"));
        press_ok();
        validation = text("validation_errors");
        press_cancel();
    });
    // Looks for one message within the text, as the other empty fields may add their own.
    EXPECT_NE(validation.find("A Certificate must be selected"), std::string::npos) << validation;
}

// The store takes over chosen files only when both are new; a new certificate alone is still
// written to the record, as chosen.
TEST_F(EditorFilesTest, ANewCertificateAloneForAnExistingCompanyKeepsTheKeyMarker) {
    // The last argument makes this a company that already holds a certificate, so both markers
    // start as "pfx".
    Value record = put_company("0000123456", Value::dictionary({{"AppleID", "a@example.com"},
                                                                 {"ShipTo", "0000654321"},
                                                                 {"companies", Value::dictionary({{"acme", Value::dictionary({{"Subdomain", "acme"}})}})}}),
                               true);
    std::string cert = certificate();
    session(record, [&] {
        presenter->choose({cert});
        click(button("select_cert_file"));
        press_ok();
    });
    EXPECT_FALSE(editor->wasCancelled());
    // The editor writes into the record it was given, so the result is read from the same Value.
    // The certificate is now a path while the key is still the marker, which means only one of the
    // two is new.
    EXPECT_EQ(record.get("cert_file"), Value(cert));
    EXPECT_EQ(record.get("key_file"), Value("pfx"));
}

}  // namespace
}  // namespace editor_test
