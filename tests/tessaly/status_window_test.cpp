// The status window as an administrator meets it: the company table read from the store, the
// padlock that governs changes, adding, editing and removing through the editor and the store,
// the error alert of a failed save, and the removal page.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "support/scarce_memory.h"
#include "key_stops.h"
#include "platform/services/date_format.h"
#include "platform/services/locale.h"
#include "platform/appkit/scroll_view.h"

namespace app_test {

using models::Companies;
namespace {

class StatusWindowTest : public AppTest {};

// What the date column shows for a time stamp: the medium date and time of the user's locale.
std::string shown_date(const std::string& stamp) {
    NSDateFormatter formatter;
    formatter.setDateStyle(NSDateFormatterMediumStyle);
    formatter.setTimeStyle(NSDateFormatterMediumStyle);
    formatter.setLocale(NSLocale::currentLocale());
    return formatter.stringFromDate(*parse_agent_timestamp(stamp));
}

TEST_F(StatusWindowTest, TableShowsEachCompanyWithItsLastSuccessfulRun) {
    make_company("0000100002", "never@example.com", "");
    make_company("0000100001", "ran@example.com", "2015-06-01 14:05:09 -0500");
    make_company("0000100003", "new@example.com");  // no diagnostics yet
    launch();

    EXPECT_EQ(rows(), (std::vector<std::string>{"ran@example.com|0000100001|" + shown_date("2015-06-01 14:05:09 -0500"),
                                                "never@example.com|0000100002|", "new@example.com|0000100003|"}));
    // Each row is the live dictionary of the company the store read.
    ASSERT_EQ(controller->all_companies().size(), 3u);
    EXPECT_TRUE(controller->content_array()->arranged_object(0).identical(controller->all_companies()[0]->to_h()));
    // The companies folder and each company folder are watched.
    EXPECT_EQ(controller->watched_folders(), 4u);
    for (const auto& watcher : controller->watchers()) EXPECT_TRUE(watcher->is_watching());
}

// A row holds what the table shows of its company, not the rest of the record, which may be
// large: many such records would add up. Opening the company reads it whole.
TEST_F(StatusWindowTest, RowsKeepWhatTheTableShowsAndTheEditorGetsTheWholeRecord) {
    make_company("0000100001", "a@example.com", "2015-06-01 14:05:09 -0500");
    Value record = record_on_disk("0000100001");
    record.set("Notes", platform::Data(std::string(1 << 16, 'n')));
    record.get("Diagnostics").set("LastFailure", "2015-06-02 10:00:00 -0500");
    ASSERT_TRUE(platform::plist::write_file(record_path("0000100001"), record));
    launch();

    const Value row = controller->content_array()->arranged_object(0);
    EXPECT_EQ(row.get("AppleID"), Value("a@example.com"));
    EXPECT_EQ(row.get("Diagnostics"), Value::dictionary({{"LastSuccess", "2015-06-01 14:05:09 -0500"}}));
    for (const char* key : {"Notes", "companies", "Key", "ShipTo"}) EXPECT_FALSE(row.contains(key)) << key;

    unlock();
    table()->double_click(0, 0);
    ASSERT_EQ(editor->sessions.size(), 1u);
    const Value opened = editor->sessions[0].record;
    for (const char* key : {"Notes", "companies", "Diagnostics", "ShipTo"}) EXPECT_EQ(opened.get(key), record.get(key)) << key;
    EXPECT_EQ(opened.get("directory"), Value(companies_folder() + "/0000100001"));
}

TEST_F(StatusWindowTest, MissingCompaniesFolderIsAnEmptyTableAndIsNotMade) {
    launch();
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(platform::files::exists(companies_folder()));
    ASSERT_EQ(controller->watchers().size(), 1u);
    EXPECT_FALSE(controller->watchers()[0]->is_watching());
    ASSERT_TRUE(controller->minute_timer());
    EXPECT_EQ(RC::timers().count(*controller->minute_timer()), 1u) << "the minute refresh still runs";
    // A double-click on the empty table edits nothing, even unlocked.
    unlock();
    table()->double_click(-1, 0);
    EXPECT_TRUE(editor->sessions.empty());
}

TEST_F(StatusWindowTest, PadlockGovernsTheButtonsAndEditing) {
    make_company("0000100001", "a@example.com");
    make_company("0000100002", "b@example.com");
    launch();
    const std::vector<AuthorizationItem> admin{{"system.privilege.admin", {}, 0}};
    EXPECT_EQ(padlock()->authorizationRights(), admin);

    const auto enabled = [&] {
        return std::vector<bool>{button("add_button")->isEnabled(), button("remove_button")->isEnabled(),
                                 button("run_button")->isEnabled()};
    };
    EXPECT_EQ(padlock()->authorizationState(), SFAuthorizationViewLockedState);
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false}));
    table()->double_click(0, 0);
    EXPECT_TRUE(editor->sessions.empty()) << "a double-click while locked edits nothing";

    authorizer->grant = false;
    click(padlock());
    EXPECT_FALSE(controller->is_authorized());
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false}));

    unlock();
    EXPECT_EQ(authorizer->requests().back(), admin);
    select_row(0);
    EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true}));
    table()->deselectAll();
    EXPECT_EQ(enabled(), (std::vector<bool>{true, false, true})) << "\"-\" needs a selected row";
    select_row(1);
    EXPECT_TRUE(button("remove_button")->isEnabled());
    table()->double_click(1, 0);
    ASSERT_EQ(editor->sessions.size(), 1u);
    EXPECT_EQ(editor->sessions[0].record.get("SoldTo"), Value("0000100002"));
    EXPECT_EQ(editor->sessions[0].owner.lock(), controller);

    click(padlock());  // locks again
    EXPECT_FALSE(controller->is_authorized());
    EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false}));
    select_row(0);
    EXPECT_FALSE(button("remove_button")->isEnabled()) << "no longer bound to the selection";
    table()->double_click(0, 0);
    EXPECT_EQ(editor->sessions.size(), 1u);
}

// The keyboard alone: Tab and Shift-Tab reach every control, passing by those the padlock
// keeps disabled; the arrows choose a company, Space opens the padlock and presses "+", and
// Return opens the chosen company.
TEST_F(StatusWindowTest, TheKeyboardReachesEveryControlInTurn) {
    make_company("0000100001", "a@example.com");
    launch();
    auto w = controller->window();
    const std::string setup = "above_notes:" + tessaly::WindowLayoutStyles::setup_instructions_url();
    const std::string gsx = "above_notes:" + tessaly::WindowLayoutStyles::gsx_test_url();
    EXPECT_EQ(key_test::key_stop(*w), "table_view");
    EXPECT_EQ(key_test::tab_walk(w, 4), (std::vector<std::string>{"auth_view", setup, gsx, "table_view"})) << "locked";

    EXPECT_TRUE(key_test::press(w, function_key(NSDownArrowFunctionKey)));
    EXPECT_EQ(table()->selectedRow(), 0);
    EXPECT_EQ(key_test::tab_walk(w, 1), std::vector<std::string>{"auth_view"});
    EXPECT_TRUE(key_test::press(w, " "));
    ASSERT_TRUE(controller->is_authorized()) << "Space on the padlock";
    w->makeFirstResponder(table());
    EXPECT_EQ(key_test::tab_walk(w, 7), (std::vector<std::string>{"add_button", "remove_button", "run_button", "auth_view",
                                                                  setup, gsx, "table_view"}));
    EXPECT_EQ(key_test::tab_walk(w, 7, NSShiftKeyMask), (std::vector<std::string>{gsx, setup, "auth_view", "run_button",
                                                                                   "remove_button", "add_button", "table_view"}));

    EXPECT_TRUE(key_test::press(w, "\r"));
    ASSERT_EQ(editor->sessions.size(), 1u) << "Return opens the chosen company";
    EXPECT_EQ(editor->sessions[0].record.get("SoldTo"), Value("0000100001"));
    key_test::tab_walk(w, 1);
    EXPECT_TRUE(key_test::press(w, " "));
    ASSERT_EQ(editor->sessions.size(), 2u) << "Space on \"+\"";
    EXPECT_TRUE(editor->sessions[1].record.is_nil());
}

TEST_F(StatusWindowTest, AddSavesThroughTheStoreAndWatchesTheNewFolder) {
    struct Case {
        const char* name;
        bool ok;
    };
    for (const Case c : {Case{"OK", true}, Case{"Cancel", false}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        std::filesystem::remove_all(scratch.support_folder());  // each case starts from no company
        SetUp();
        make_company("0000100001", "a@example.com");
        launch();
        unlock();
        editor->answer = [&](const Value& record) -> std::optional<Value> {
            EXPECT_TRUE(record.is_nil()) << "a new company starts from no record";
            if (!c.ok) return std::nullopt;
            return company_record("0000200002", "added@example.com");
        };
        const auto timer = controller->minute_timer();

        click(button("add_button"));
        ASSERT_EQ(editor->sessions.size(), 1u);
        EXPECT_EQ(platform::files::exists(record_path("0000200002")), c.ok);
        if (c.ok) EXPECT_EQ(record_on_disk("0000200002").get("AppleID"), Value("added@example.com"));
        EXPECT_EQ(rows().size(), c.ok ? 2u : 1u);
        // Watching starts again either way, now with the folders that exist.
        EXPECT_EQ(controller->watched_folders(), c.ok ? 3u : 2u);
        EXPECT_NE(controller->minute_timer(), timer);
        EXPECT_EQ(RC::timers().count(*timer), 0u) << "the old timer is cancelled";
    }
}

TEST_F(StatusWindowTest, DoubleClickSavesTheEditedRecordAndCancelSavesNothing) {
    make_company("0000100001", "a@example.com");
    make_company("0000100002", "b@example.com");
    launch();
    unlock();

    editor->answer = [](const Value& record) -> std::optional<Value> {
        record.set("AppleID", "edited@example.com");
        return record;
    };
    table()->double_click(0, 0);
    EXPECT_EQ(record_on_disk("0000100001").get("AppleID"), Value("edited@example.com"));
    EXPECT_EQ(rows()[0].substr(0, 19), "edited@example.com|");

    const auto before = controller->all_companies();
    editor->answer = [](const Value&) -> std::optional<Value> { return std::nullopt; };
    table()->double_click(1, 0);
    EXPECT_EQ(editor->sessions.size(), 2u);
    EXPECT_EQ(record_on_disk("0000100002").get("AppleID"), Value("b@example.com"));
    EXPECT_EQ(controller->all_companies(), before) << "a cancelled edit does not re-read the table";
    EXPECT_TRUE(presenter->alerts.empty());
}

// The editor writes into the live record it is given; whatever it leaves there unsaved (a
// cancelled session, a failed save) is not what the table shows after the next refresh, even
// though the record file is as it was.
TEST_F(StatusWindowTest, TheTableShowsTheRecordsOnDiskNotWhatAnEditorLeftInThem) {
    make_company("0000100001", "a@example.com");
    make_company("0000100002", "b@example.com");
    launch();
    controller->read_cache() = Companies::Cache(0);  // unchanged files are not read again
    controller->refresh_table();
    unlock();

    struct Case {
        const char* what;
        bool save_fails;
    };
    for (const Case& c : {Case{"cancelled", false}, Case{"failed save", true}}) {
        editor->answer = [&c](const Value& record) -> std::optional<Value> {
            record.set("AppleID", std::string("typed, ") + c.what);
            if (!c.save_fails) return std::nullopt;
            record.set("SoldTo", "0000999999");  // a folder that does not exist: the save fails
            return record;
        };
        presenter->answer_alert(NSAlertFirstButtonReturn);
        table()->double_click(0, 0);
        controller->refresh_table();
        EXPECT_EQ(rows()[0], "a@example.com|0000100001|") << c.what;
        EXPECT_EQ(rows()[1], "b@example.com|0000100002|") << c.what;
    }
}

// A record whose reading fails (here: the memory for it is not there) costs its own row alone,
// with the warnings that say which and why; the table lists every other company.
TEST_F(StatusWindowTest, ARecordThatCannotBeReadLeavesTheOtherCompaniesListed) {
    make_company("0000100001", "a@example.com");
    make_company("0000100002", "b@example.com");
    make_company("0000100003", "c@example.com");
    Value large = record_on_disk("0000100002");
    large.set("Note", std::string(3 << 20, 'n'));  // as another tool may write
    ASSERT_TRUE(platform::plist::write_file(record_path("0000100002"), large));
    {
        testsupport::ScarceMemory memory(2 << 20);
        launch();
        EXPECT_EQ(rows(), (std::vector<std::string>{"a@example.com|0000100001|", "c@example.com|0000100003|"}));
        controller->refresh_table();
        EXPECT_EQ(rows(), (std::vector<std::string>{"a@example.com|0000100001|", "c@example.com|0000100003|"}));
        EXPECT_GT(memory.refused(), 0u);
    }
    EXPECT_TRUE(log->has(platform::logging::kFlagWarn,
                         "WARNING: Failed to read company plist for " + companies_folder() + "/0000100002"));
    EXPECT_TRUE(log->has(platform::logging::kFlagWarn,
                         "WARNING: " + record_path("0000100002") + ": not enough memory (std::bad_alloc)"));
    controller->refresh_table();
    EXPECT_EQ(rows().size(), 3u);
}

TEST_F(StatusWindowTest, FailedSaveShowsTheErrorAlertOnce) {
    make_company("0000100001", "a@example.com");
    launch();
    unlock();
    // A record whose folder does not exist cannot be written.
    editor->answer = [](const Value& record) -> std::optional<Value> {
        Value moved = record.deep_copy();
        moved.set("SoldTo", "0000999999");
        return moved;
    };
    presenter->answer_alert(NSAlertFirstButtonReturn);
    table()->double_click(0, 0);

    ASSERT_EQ(presenter->alerts.size(), 1u);
    const AlertRequest& alert = presenter->alerts[0];
    EXPECT_EQ(alert.style, NSCriticalAlertStyle);
    EXPECT_EQ(alert.message, "Error:");
    // What went wrong, as the store found it; no program of this system owns the folder alone.
    EXPECT_EQ(alert.informative,
              "There was a problem saving your changes.\n\nCould not save company 0000999999: its folder " +
                  companies_folder() + "/0000999999 does not exist (the company was removed, or never made)");
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(StatusWindowTest, RemoveAsksAndDeletesOnlyTheCompanyAskedAbout) {
    make_company("0000100001", "a@example.com");
    make_company("0000100002", "b@example.com");
    make_company("0000100003", "c@example.com");
    launch();
    unlock();

    // Cancel changes nothing.
    select_row(1);
    presenter->answer_alert(NSAlertSecondButtonReturn);
    click(button("remove_button"));
    ASSERT_EQ(presenter->alerts.size(), 1u);
    EXPECT_EQ(presenter->alerts[0].style, NSWarningAlertStyle);
    EXPECT_EQ(presenter->alerts[0].message,
              "Deleting this entry will destory its copies of related certificates. Are you sure you want to continue?");
    EXPECT_EQ(presenter->alerts[0].informative, "");
    EXPECT_EQ(presenter->alerts[0].buttons, (std::vector<std::string>{"Delete", "Cancel"}));
    EXPECT_TRUE(log->has(platform::logging::kFlagDebug, "Canceled"));
    EXPECT_TRUE(platform::files::exists(record_path("0000100002")));
    EXPECT_EQ(rows().size(), 3u);

    // Delete removes the folder and the row, and watching starts again without it.
    presenter->answer_alert(NSAlertFirstButtonReturn);
    click(button("remove_button"));
    EXPECT_FALSE(platform::files::exists(companies_folder() + "/0000100002"));
    EXPECT_TRUE(log->has(platform::logging::kFlagDebug, "Removing 0000100002"));
    EXPECT_TRUE(log->has(platform::logging::kFlagInfo, "Deleting 0000100002")) << "the store's own line";
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(controller->watched_folders(), 3u);

    // The minute refresh may run while the question is up; the answer still removes the
    // company that was selected when "-" was pressed.
    select_row(0);
    presenter->answer_later = true;
    presenter->on_show = [&](DialogId) {
        controller->refresh_table();
        EXPECT_EQ(controller->content_array()->selectionIndex(), 0u) << "the refresh moved the selection";
    };
    presenter->answer_alert(NSAlertFirstButtonReturn);
    click(button("remove_button"));
    EXPECT_FALSE(platform::files::exists(companies_folder() + "/0000100001"));
    EXPECT_TRUE(platform::files::exists(record_path("0000100003")));
    EXPECT_EQ(rows(), std::vector<std::string>{"c@example.com|0000100003|"});
}

// The agent saves records while the administrator works: every save reads the table again,
// and "-" must still stand for the company the administrator chose, and for no other.
TEST_F(StatusWindowTest, RefreshesKeepTheChosenCompanyAndRemoveTakesOnlyIt) {
    // More companies than the table shows at once, so that a row can be out of sight.
    std::vector<std::string> sold_tos;
    for (int i = 0; i < 40; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "00070000%02d", i);
        sold_tos.emplace_back(number);
        make_company(number, "c" + std::to_string(i) + "@example.com");
    }
    launch();
    unlock();
    const auto remove_enabled = [&] { return button("remove_button")->isEnabled(); };
    const auto selected = [&] { return controller->content_array()->selectedObjects(); };
    EXPECT_EQ(selected().size(), 0u) << "a company selected before anyone chose one";
    EXPECT_FALSE(remove_enabled());

    auto clip = std::dynamic_pointer_cast<NSClipView>(table()->superview());
    ASSERT_TRUE(clip);
    const auto in_sight = [&](NSInteger row) {
        const CGRect shown = clip->documentVisibleRect(), rect = table()->rectOfRow(row);
        return rect.origin.y >= shown.origin.y && rect.origin.y + rect.size.height <= shown.origin.y + shown.size.height;
    };
    select_row(30);
    table()->scrollRowToVisible(0);
    ASSERT_FALSE(in_sight(30));

    // A save of another company, as the agent makes it, and the refresh it brings.
    const std::size_t before = controller->refresh_count();
    change_elsewhere(sold_tos[12], "agent@example.com");
    ASSERT_TRUE(run_until([&] { return shows("agent@example.com"); }));
    EXPECT_GT(controller->refresh_count(), before);
    ASSERT_EQ(selected().size(), 1u);
    EXPECT_EQ(selected().at(0).get("SoldTo").to_text(), sold_tos[30]);
    EXPECT_TRUE(in_sight(30)) << "the chosen company is out of sight after the refresh";
    EXPECT_TRUE(remove_enabled());

    presenter->answer_alert(NSAlertFirstButtonReturn);
    click(button("remove_button"));
    EXPECT_FALSE(platform::files::exists(companies_folder() + "/" + sold_tos[30]));
    for (const std::string& other : {sold_tos[29], sold_tos[31], sold_tos[39]})
        EXPECT_TRUE(platform::files::exists(record_path(other))) << other << " went as well";
    EXPECT_EQ(rows().size(), 39u);
    EXPECT_EQ(selected().size(), 0u) << "the removal chose another company";
    EXPECT_FALSE(remove_enabled());

    // A chosen company that goes away (by hand, or another administrator) leaves nothing chosen.
    select_row(5);
    std::error_code ec;
    std::filesystem::remove_all(companies_folder() + "/" + sold_tos[5], ec);
    ASSERT_TRUE(run_until([&] { return rows().size() == 38; }));
    EXPECT_EQ(selected().size(), 0u);
    EXPECT_FALSE(remove_enabled());
    controller->remove();
    EXPECT_EQ(presenter->alerts.size(), 1u) << "\"-\" asked about a company nobody chose";
}

TEST_F(StatusWindowTest, RemoveWithoutASoldToOrASelectionDoesNothing) {
    make_company("0000100001", "a@example.com");
    make_company("0000100002", "b@example.com");
    launch();
    unlock();

    table()->deselectAll();
    controller->remove();
    EXPECT_TRUE(presenter->alerts.empty());

    // A row whose record has lost its number (the store reads no such record, but the row's
    // dictionary is live and anyone holding it may change it).
    select_row(1);
    controller->content_array()->arranged_object(1).erase("SoldTo");
    controller->remove();
    EXPECT_TRUE(presenter->alerts.empty());
    EXPECT_TRUE(log->has(platform::logging::kFlagWarn, "The selected company has no Sold-To number; it cannot be removed"));
    EXPECT_FALSE(log->has_containing("Deleting")) << "nothing reaches the store's delete";
    EXPECT_TRUE(platform::files::exists(record_path("0000100001")));
    EXPECT_TRUE(platform::files::exists(record_path("0000100002")));
}

TEST_F(StatusWindowTest, UninstallOpensTheRemovalPageAndTheNotesLinkOut) {
    launch();
    NSApp()->sendAction_to_from("uninstall:", nullptr, nullptr);
    auto requests = launcher->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, "url");
    EXPECT_EQ(requests[0].target, "https://www.korvanemonitoring.com/tessaly-tool/#removal");

    auto notes = element<NSTextView>("above_notes");
    std::vector<std::string> links;
    for (const auto& [range, target] : notes->links()) links.push_back(target.to_text());
    EXPECT_EQ(links, (std::vector<std::string>{"https://www.korvanemonitoring.com/tessaly-tool/",
                                               "https://" + platform::paths::gsx_host() + "/"}));
    EXPECT_EQ(notes->font()->pointSize(), 13);
    EXPECT_EQ(controller->window()->initialFirstResponder(), table());
}

}  // namespace
}  // namespace app_test
