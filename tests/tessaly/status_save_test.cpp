// What the status window's saves keep, driven through the real company editor: a save that
// fails leaves the sheet up with everything typed and says why, and an administrator's save
// changes only what the administrator changed, on the record as the agent left it meanwhile.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "editor_fixture.h"
#include "models/store_fixture.h"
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
              "There was a problem saving your changes.\n\nCould not save company 0000200002: its record could not be "
              "read again (it was removed, or no longer reads as this company's record)");
    EXPECT_TRUE(up);
    EXPECT_EQ(typed, "edited@example.com");
    EXPECT_FALSE(std::filesystem::exists(companies_folder() + "/0000200002"));
}

// The agent saves serial lists, run dates and outcomes while the administrator edits the same
// company: the administrator's save changes what the administrator changed and nothing else.
TEST_F(StatusSaveTest, AnAdministratorsSaveKeepsWhatTheAgentSavedMeanwhile) {
    const auto row = [](const char* name, const char* key) {
        return Value::dictionary({{"Subdomain", name}, {"APIKey", key}, {"Destination", "korvanemonitoring"}, {"Disabled", false}});
    };
    Value record = company_record("0000100001", "a@example.com", "2026-01-01 10:00:00 +0000");
    record.set("companies", Value::dictionary({{"acme", row("acme", "k1")}, {"beta", row("beta", "k2")}, {"gamma", row("gamma", "k3")}}));
    bool created = false;
    Companies().create(record, [&](const Company::Outcome& outcome) {
        created = outcome.success();
        return Value();
    });
    ASSERT_TRUE(created);
    open_window();

    const std::string later = "2026-01-02 11:00:00 +0000";
    // What the agent does to the record while the sheet is up: under the lock, its own keys.
    const auto agent_saves = [&] {
        auto agent = Companies().find_by_sold_to(Value("0000100001"));
        ASSERT_TRUE(agent);
        testing::internal::CaptureStdout();
        const auto outcome = agent->modify([&](Company& fresh) {
            Value subdomains = fresh.to_h().get("companies");
            for (const char* name : {"acme", "beta", "gamma"}) {
                Value entry = subdomains.get(name);
                entry.set("serials", Value::array({std::string("C02") + name}));
                entry.set("Diagnostics", Value::dictionary({{"LastSuccess", later}, {"LastRunTime", later}}));
                entry.set("finished", true);
            }
            fresh.to_h().get("Diagnostics").set("LastSuccess", later);
            return true;
        });
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(outcome.success());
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

}  // namespace
}  // namespace app_test
