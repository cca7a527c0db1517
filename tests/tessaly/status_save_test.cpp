// What the status window's saves keep, driven through the real company editor: a save that
// fails leaves the sheet up with everything typed and says why, and an administrator's save
// changes only what the administrator changed, on the record as the agent left it meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "editor_fixture.h"
#include "models/store_fixture.h"
#include "support/immutable_file.h"
#include "tessaly/controllers/edit_controller.h"

namespace app_test {

using models::Company;
using models::Companies;
namespace {

class StatusSaveTest : public AppTest {
public:
    // The status window with the real editor, unlocked.
    void open_window() {
        controller = runtime::make<tessaly::WindowController>()->init();
        controller->window()->makeKeyAndOrderFront();
        unlock();
    }
    std::shared_ptr<tessaly::EditController> editor_of() const {
        return runtime::as<tessaly::EditController>(Value(controller->edit_controller()));
    }
    // Runs `steps` inside the session that `open` starts; a session the steps leave open is
    // cancelled, and the test fails.
    void session(const std::function<void()>& open, std::function<void(tessaly::EditController&)> steps) {
        platform::dispatch::main_queue()->async([this, steps = std::move(steps)] {
            auto editor = editor_of();
            ASSERT_TRUE(editor);
            steps(*editor);
            if (NSApp()->modalWindow() == editor->window()) {
                ADD_FAILURE() << "the steps left the editor open";
                editor->cancel();
            }
        });
        open();
    }
    static std::shared_ptr<NSTextField> field(tessaly::EditController& editor, const char* id) {
        return editor.edit_layout()->get<NSTextField>(id);
    }
    void press(tessaly::EditController& editor, const char* id) const { click(editor.edit_layout()->get<NSButton>(id)); }
    static bool sheet_up(tessaly::EditController& editor) { return NSApp()->modalWindow() == editor.window(); }
    // Makes the company of the record through the store, with the files given.
    static void create(const Value& record, const Company::ChosenFiles& chosen = {}) {
        bool created = false;
        Companies().create(record, chosen, [&](const Company::Outcome& outcome) {
            created = outcome.success();
            return Value();
        });
        ASSERT_TRUE(created);
    }
    // The company `sold_to`, made by the store with the first pair's files.
    static void make_company_with_certificate(const std::string& sold_to) {
        create(company_record(sold_to, "a@example.com"), store_test::chosen(store_test::Material::get().first));
    }
    static Value subdomain(const char* name, const char* key) {
        return Value::dictionary({{"Subdomain", name}, {"APIKey", key}, {"Destination", "korvanemonitoring"}, {"Disabled", false}});
    }
    // The company folder's files, name to content.
    std::map<std::string, std::string> files_of(const std::string& sold_to) const {
        std::map<std::string, std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(companies_folder() + "/" + sold_to))
            out[entry.path().filename()] = store_test::read(entry.path());
        return out;
    }
    // What the agent does to a record while the sheet is up: under the lock, its own keys.
    static void agent_saves(const std::string& sold_to, const std::function<void(Value& record)>& change) {
        auto agent = Companies().find_by_sold_to(Value(sold_to));
        ASSERT_TRUE(agent);
        testing::internal::CaptureStdout();
        const auto outcome = agent->modify([&](Company& fresh) {
            Value record = fresh.to_h();
            change(record);
            return true;
        });
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(outcome.success()) << outcome.cause();
    }
};

// On a machine where the support folder was never made and this user cannot make it, and for
// a company whose record was removed while it was being edited: the alert names the cause, the
// sheet stays with what was typed, and once the cause is gone the same OK saves it.
TEST_F(StatusSaveTest, ASaveThatFailsKeepsTheSheetWithWhatWasTypedAndSaysWhy) {
    // A file where the support folder's parent should be: nobody can make the folder.
    std::ofstream(root + "/Library") << "not a folder";
    open_window();
    const store_test::Pair& pair = store_test::Material::get().plain;
    const std::string support = root + "/Library/Application Support/Tessaly";
    std::string typed_after_failure;
    bool up_after_failure = false, up_at_the_end = true;
    presenter->answer_alert(NSAlertFirstButtonReturn);
    session([&] { click(button("add_button")); },
            [&](tessaly::EditController& editor) {
                editor_test::type(field(editor, "sold_to"), "0000200002");
                editor_test::type(field(editor, "ship_to"), "0000200003");
                editor_test::type(field(editor, "apple_id"), "added@example.com");
                presenter->choose({pair.cert});
                press(editor, "select_cert_file");
                presenter->choose({pair.key});
                press(editor, "select_key_file");
                press(editor, "add_button");
                editor.edit_layout()->get<NSTableView>("table_view")->set_edited_text("acme");
                press(editor, "done_button");
                up_after_failure = sheet_up(editor);
                typed_after_failure = field(editor, "apple_id")->stringValue() + "|" + field(editor, "sold_to")->stringValue() +
                                      "|" + editor.cert_file();
                // The cause goes away: the same OK now saves.
                std::filesystem::remove(root + "/Library");
                press(editor, "done_button");
                up_at_the_end = sheet_up(editor);
            });
    ASSERT_EQ(presenter->alerts.size(), 1u);
    const AlertRequest& alert = presenter->alerts[0];
    EXPECT_EQ(alert.message, "Error:");
    EXPECT_EQ(alert.style, NSCriticalAlertStyle);
    EXPECT_EQ(alert.informative, "There was a problem saving your changes.\n\nThe support folder " + support +
                                     " does not exist and this user cannot make it; installing the package makes it, "
                                     "and so does starting Tessaly as root");
    EXPECT_TRUE(up_after_failure) << "the sheet stays up";
    EXPECT_EQ(typed_after_failure, "added@example.com|0000200002|" + pair.cert);
    EXPECT_FALSE(up_at_the_end);
    EXPECT_EQ(record_on_disk("0000200002").get("AppleID"), Value("added@example.com"));
    EXPECT_EQ(rows(), std::vector<std::string>{"added@example.com|0000200002|"});

    // Removed by someone else while the administrator edits it: not made again.
    std::string typed;
    bool up = false;
    presenter->alerts.clear();
    presenter->answer_alert(NSAlertFirstButtonReturn);
    session([&] { table()->double_click(0, 0); },
            [&](tessaly::EditController& editor) {
                std::filesystem::remove_all(companies_folder() + "/0000200002");
                editor_test::retype(field(editor, "apple_id"), "edited@example.com");
                press(editor, "done_button");
                up = sheet_up(editor);
                typed = field(editor, "apple_id")->stringValue();
                press(editor, "cancel_button");
            });
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].informative,
              "There was a problem saving your changes.\n\nCould not save company 0000200002: its folder " +
                  companies_folder() + "/0000200002 does not exist (the company was removed, or never made)");
    EXPECT_TRUE(up);
    EXPECT_EQ(typed, "edited@example.com");
    EXPECT_FALSE(std::filesystem::exists(companies_folder() + "/0000200002"));
}

// The agent saves serial lists, run dates and outcomes while the administrator edits the same
// company: the administrator's save changes what the administrator changed and nothing else.
TEST_F(StatusSaveTest, AnAdministratorsSaveKeepsWhatTheAgentSavedMeanwhile) {
    Value record = company_record("0000100001", "a@example.com", "2026-01-01 10:00:00 +0000");
    record.set("companies", Value::dictionary({{"acme", subdomain("acme", "k1")},
                                               {"beta", subdomain("beta", "k2")},
                                               {"gamma", subdomain("gamma", "k3")}}));
    create(record);
    open_window();

    const std::string later = "2026-01-02 11:00:00 +0000";
    const auto agent_saves = [&] {
        StatusSaveTest::agent_saves("0000100001", [&](Value& fresh) {
            Value subdomains = fresh.get("companies");
            for (const char* name : {"acme", "beta", "gamma"}) {
                Value entry = subdomains.get(name);
                entry.set("serials", Value::array({std::string("C02") + name}));
                entry.set("Diagnostics", Value::dictionary({{"LastSuccess", later}, {"LastRunTime", later}}));
                entry.set("finished", true);
            }
            fresh.get("Diagnostics").set("LastSuccess", later);
        });
    };
    presenter->answer_alert(NSAlertFirstButtonReturn);  // "Delete" the row
    session([&] { table()->double_click(0, 0); },
            [&](tessaly::EditController& editor) {
                agent_saves();
                auto subdomains = editor.edit_layout()->get<NSTableView>("table_view");
                editor_test::retype(field(editor, "apple_id"), "edited@example.com");
                subdomains->editColumn_row_withEvent_select(1, 0, Value(), true);  // acme's API key
                subdomains->set_edited_text("new key");
                subdomains->selectRowIndexes_byExtendingSelection({1}, false);  // beta
                press(editor, "remove_button");
                press(editor, "add_button");
                subdomains->set_edited_text("delta");
                press(editor, "done_button");
            });
    EXPECT_TRUE(presenter->alerts.size() == 1 && presenter->alerts[0].message.starts_with("Are you sure"))
        << "no error alert";

    const Value saved = record_on_disk("0000100001");
    const Value subdomains = saved.get("companies");
    EXPECT_EQ(saved.get("AppleID"), Value("edited@example.com"));
    EXPECT_EQ(subdomains.keys(), (std::vector<std::string>{"acme", "gamma", "delta"})) << "beta stays removed";
    // Changed by both: the administrator's key and the agent's keys.
    EXPECT_EQ(subdomains.get("acme").get("APIKey"), Value("new key"));
    EXPECT_EQ(subdomains.get("acme").get("serials"), Value::array({"C02acme"}));
    EXPECT_EQ(subdomains.get("acme").get("Diagnostics").get("LastSuccess"), Value(later));
    EXPECT_EQ(subdomains.get("acme").get("finished"), Value(true));
    // Changed by the agent alone.
    EXPECT_EQ(subdomains.get("gamma").get("serials"), Value::array({"C02gamma"}));
    EXPECT_EQ(subdomains.get("gamma").get("APIKey"), Value("k3"));
    EXPECT_EQ(subdomains.get("delta").get("APIKey"), Value("key"));
    EXPECT_EQ(saved.get("Diagnostics").get("LastSuccess"), Value(later)) << "the status window's last successful run";
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_TRUE(rows()[0].starts_with("edited@example.com|0000100001|")) << "the table shows the record as saved";
}

// Entries the administrator did not touch, however their keys are written (a converted record's
// " beta ", another letter case), and a record without "Diagnostics": the agent's saves made
// while the sheet was up stay, and so do the keys.
TEST_F(StatusSaveTest, WhatTheAdministratorLeftAloneStaysAsTheRecordHoldsIt) {
    Value record = company_record("0000100001", "a@example.com");
    ASSERT_EQ(record.find("Diagnostics"), nullptr);
    record.set("companies", Value::dictionary({{"acme", subdomain("acme", "k1")},
                                               {" beta ", subdomain(" beta ", "k2")},
                                               {"Gamma", subdomain("gamma", "k3")}}));
    create(record);
    open_window();

    const std::string later = "2026-01-02 11:00:00 +0000";
    session([&] { table()->double_click(0, 0); },
            [&](tessaly::EditController& editor) {
                agent_saves("0000100001", [&](Value& fresh) {
                    for (const char* name : {"acme", " beta ", "Gamma"})
                        fresh.get("companies").get(name).set("serials", Value::array({std::string("C02") + name}));
                    fresh.set("Diagnostics", Value::dictionary({{"LastSuccess", later}}));
                });
                editor_test::retype(field(editor, "apple_id"), "edited@example.com");
                press(editor, "done_button");
            });
    EXPECT_TRUE(presenter->alerts.empty());

    const Value saved = record_on_disk("0000100001");
    EXPECT_EQ(saved.get("AppleID"), Value("edited@example.com"));
    EXPECT_EQ(saved.get("Diagnostics"), Value::dictionary({{"LastSuccess", later}})) << "the agent's first stamps";
    const Value subdomains = saved.get("companies");
    EXPECT_EQ(subdomains.keys(), (std::vector<std::string>{"acme", " beta ", "Gamma"}));
    for (const char* name : {"acme", " beta ", "Gamma"})
        EXPECT_EQ(subdomains.get(name).get("serials"), Value::array({std::string("C02") + name})) << name;
    EXPECT_EQ(subdomains.get(" beta ").get("Subdomain"), Value(" beta "));
}

// A member of the group rewrites the record while the administrator has it open, so that its
// markers name a file only the administrator may read and a key of the member's: the save
// opens neither, and the company's files stay those it had.
TEST_F(StatusSaveTest, FilesThatARecordNamesAreNeverOpened) {
    const store_test::Material& material = store_test::Material::get();
    make_company_with_certificate("0000100001");
    const std::string secret = root + "/secret";
    std::ofstream(secret) << "-----BEGIN OPENSSH PRIVATE KEY-----\nthe administrator's own\n";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const auto before = files_of("0000100001");
    open_window();

    session([&] { table()->double_click(0, 0); },
            [&](tessaly::EditController& editor) {
                Value rewritten = record_on_disk("0000100001");
                rewritten.set("cert_file", secret);
                rewritten.set("key_file", material.plain.key);
                rewritten.set("Key", "");
                ASSERT_TRUE(platform::plist::write_file(record_path("0000100001"), rewritten));
                editor_test::retype(field(editor, "apple_id"), "edited@example.com");
                press(editor, "done_button");
            });
    EXPECT_TRUE(presenter->alerts.empty());
    EXPECT_EQ(record_on_disk("0000100001").get("AppleID"), Value("edited@example.com"));
    auto after = files_of("0000100001");
    for (const char* name : {"cert.pem", "raw.key", "clientcert.pem"}) EXPECT_EQ(after[name], before.at(name)) << name;
    for (const auto& [name, content] : after)
        EXPECT_EQ(content.find("the administrator's own"), std::string::npos) << name;
}

// The new certificate goes in, but its key cannot take the old one's place: the company keeps
// its previous pair and record whole, the alert says why and the sheet keeps what was chosen
// and typed; once the cause is gone, the same OK saves the new pair.
TEST_F(StatusSaveTest, APairThatCannotBeReplacedWholeIsNotReplacedAtAll) {
    const store_test::Material& material = store_test::Material::get();
    make_company_with_certificate("0000100001");
    const std::string folder = companies_folder() + "/0000100001";
    const auto before = files_of("0000100001");
    auto fixed = std::make_unique<testsupport::ImmutableFile>(folder + "/raw.key");
    if (!fixed->held()) GTEST_SKIP() << "this file system or user cannot make a file immutable";
    open_window();

    bool up_after_failure = false, up_at_the_end = true;
    std::string chosen_after_failure, typed_after_failure;
    std::map<std::string, std::string> after_failure;
    presenter->answer_alert(NSAlertFirstButtonReturn);
    session([&] { table()->double_click(0, 0); },
            [&](tessaly::EditController& editor) {
                editor_test::retype(field(editor, "apple_id"), "edited@example.com");
                presenter->choose({material.second.cert});
                press(editor, "select_cert_file");
                presenter->choose({material.second.key});
                press(editor, "select_key_file");
                editor_test::retype(field(editor, "key"), store_test::Material::kAdminPass);
                press(editor, "done_button");
                up_after_failure = sheet_up(editor);
                chosen_after_failure = editor.cert_file() + "|" + editor.key_file();
                typed_after_failure = field(editor, "apple_id")->stringValue();
                after_failure = files_of("0000100001");
                fixed.reset();
                press(editor, "done_button");
                up_at_the_end = sheet_up(editor);
            });
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].informative,
              "There was a problem saving your changes.\n\nCould not save company 0000100001: cannot replace " + folder +
                  "/raw.key: Operation not permitted; the company's files are as they were");
    EXPECT_TRUE(up_after_failure) << "the sheet stays up";
    EXPECT_EQ(chosen_after_failure, material.second.cert + "|" + material.second.key);
    EXPECT_EQ(typed_after_failure, "edited@example.com");
    EXPECT_EQ(after_failure, before) << "the previous pair, record and exports whole, and no side file";

    EXPECT_FALSE(up_at_the_end);
    EXPECT_EQ(store_test::cert_modulus_in(folder + "/cert.pem"), material.second.modulus);
    EXPECT_EQ(store_test::key_modulus_in(folder + "/raw.key", store_test::kFixed), material.second.modulus);
    EXPECT_EQ(store_test::pfx_moduli(folder + "/clientcert.pfx").second, material.second.modulus);
    EXPECT_EQ(record_on_disk("0000100001").get("AppleID"), Value("edited@example.com"));
}

}  // namespace
}  // namespace app_test
