// The desktop application as an administrator uses it, on a real (virtual) X display: the
// built program started against a support folder of its own. A company added with the mouse
// and keys (the padlock clicked, "+" clicked, the form typed, the certificate and key chosen
// in the file choosers, a dashboard added, "Add" pressed with Return, after one session
// cancelled with Escape), and one added with the keyboard alone; then the record on disk and
// its row in the table. "Update Now" stopped with Escape while GSX does not answer, and the
// status window keeping its size when something asks the X server for another, and the
// keyboard coming back to it after an alert.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "models/companies.h"
#include "models/store_fixture.h"
#include "platform/foundation/json.h"
#include "platform/foundation/admin_group.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/process.h"
#include "standin_harness.h"
#include "x_display.h"
#include "support/comma_locale.h"
#include "support/scratch_folder.h"
#include "support/wait.h"

namespace desktop_test {

using models::Company;
using models::Companies;
namespace {

using platform::Value;

// Where the elements are, in the client area of each window (below the status window's menu
// bar), as the application lays them out.
constexpr int kStatusContentHeight = 428;
struct Point {
    int x, y;
};
constexpr Point kPadlock{25, 400};
constexpr Point kAddCompany{31, 361};
// The first row of the companies table, left of the column lines.
constexpr int kFirstRowTop = 178, kRowHeight = 20, kFirstColumnLeft = 22, kFirstColumnWidth = 210;
constexpr Point kSoldTo{180, 47}, kShipTo{180, 72}, kAppleId{180, 97}, kKey{500, 97};
constexpr Point kChooseCertificate{500, 47}, kChooseKey{500, 71};
constexpr Point kAddSubdomain{20, 307};
constexpr Point kSubdomainRow{12, 154};

class DesktopTest : public ::testing::Test {
protected:
    testsupport::ScratchRoot scratch{"desktop"};
    const std::string root = scratch.path();
    const std::string log_path = root + "/program.log";

    void TearDown() override {
        if (HasFailure()) {
            std::ifstream log(log_path);
            std::stringstream said;
            said << log.rdbuf();
            std::cerr << "The program said:\n" << said.str();
        }
    }

    // The program's environment: the display, its support folder, a private runtime folder, and
    // a fixed font resolution. A process that is not root gets a stand-in pkcheck that grants,
    // as the desktop's authentication agent would once the password was typed.
    std::map<std::string, std::string> environment(const std::string& display, bool as_root = ::geteuid() == 0) const {
        const std::string runtime = root + "/run";
        std::filesystem::create_directories(runtime);
        ::chmod(runtime.c_str(), 0700);
        std::map<std::string, std::string> env{{"DISPLAY", display},       {"TESSALY_ROOT", root},
                                               {"XDG_RUNTIME_DIR", runtime}, {"QT_FONT_DPI", "96"},
                                               {"QT_QPA_PLATFORM", "xcb"}};
        std::string lsan = std::string("suppressions=") + LSAN_SUPPRESSIONS;
        if (const char* given = std::getenv("LSAN_OPTIONS"); given && *given) lsan = std::string(given) + ":" + lsan;
        env["LSAN_OPTIONS"] = lsan;
        if (!as_root) {
            const std::string bin = root + "/bin";
            std::filesystem::create_directories(bin);
            std::ofstream(bin + "/pkcheck") << "#!/bin/sh\nexit 0\n";
            ::chmod((bin + "/pkcheck").c_str(), 0755);
            const char* path = std::getenv("PATH");
            env["PATH"] = bin + ":" + (path ? path : "/usr/bin:/bin");
        }
        return env;
    }

    // Waits for the condition for up to `seconds`.
    static bool eventually(const std::function<bool()>& condition, double seconds = 20) {
        return testsupport::eventually(condition, std::chrono::duration<double>(seconds),
                                       [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    }

    // The status window once it is on screen, and the height of the menu bar above its content.
    struct StatusWindow {
        std::string id;
        int menu_bar = 0;
    };
    static std::optional<StatusWindow> status_window(const std::string& display) {
        const std::string id = wait_for_window(display, "Tessaly Tool");
        auto geometry = id.empty() ? std::nullopt : window_geometry(display, id);
        if (!geometry) return std::nullopt;
        return StatusWindow{id, geometry->height - kStatusContentHeight};
    }

    // The padlock from the keyboard: the companies table has the keyboard at start, and Tab
    // passes by the buttons the padlock keeps disabled to reach it; Space opens it. Answers
    // once "+" shows enabled.
    static bool unlock_by_keyboard(const std::string& display, const std::string& status, int menu_bar) {
        if (!eventually([&] { return focused_window(display) == status; })) return false;
        const Point add{kAddCompany.x, kAddCompany.y + menu_bar};
        auto locked = capture(display, status);
        if (!locked || !key(display, "Tab") || !key(display, "space")) return false;
        return eventually([&] {
            auto now = capture(display, status);
            if (!now) return false;
            for (int dy = -6; dy <= 6; ++dy)
                for (int dx = -6; dx <= 6; ++dx)
                    if (now->at(add.x + dx, add.y + dy) != locked->at(add.x + dx, add.y + dy)) return true;
            return false;
        });
    }

    // Quits with Ctrl+Q; the program ends with status 0.
    static void quit(const std::string& display, Background& program) {
        ASSERT_TRUE(key(display, "ctrl+q"));
        int ended = 0;
        ASSERT_TRUE(eventually([&] { return !program.running(&ended); })) << "Ctrl+Q did not quit";
        EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "wait status " << ended;
    }

    // Starts the program (argv), then adds a company through its windows, the chosen files
    // being `pair`, and quits it; the company is on disk and in the table afterwards.
    void add_a_company(const std::string& display, const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env, const store_test::Pair& pair);
};

TEST_F(DesktopTest, AnAdministratorAddsACompany) {
    XServer x;
    if (!x.failure().empty()) GTEST_SKIP() << "no X display for the desktop test: " << x.failure();
    add_a_company(x.display(), {TESSALY_PROGRAM}, environment(x.display()), store_test::Material::get().first);
}

// An administrator who is not root: the user nobody, with the administrators' group named as
// nobody's own group, after a first start as root made the support folder for that group.
TEST_F(DesktopTest, AMemberOfTheAdministratorsGroupAddsACompanyAsTheirOwnUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "running the program as another user (runuser) needs root";
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody || !::getgrgid(nobody->pw_gid)) GTEST_SKIP() << "this machine has no user nobody with a group";
    const uid_t nobody_uid = nobody->pw_uid;
    const gid_t group = nobody->pw_gid;
    const std::string group_name = ::getgrgid(group)->gr_name;
    const auto runuser = platform::find_executable("runuser");
    if (!runuser) GTEST_SKIP() << "runuser is not installed";
    XServer x;
    if (!x.failure().empty()) GTEST_SKIP() << "no X display for the desktop test: " << x.failure();

    ::setenv(platform::admin_group::kVariable, group_name.c_str(), 1);
    ASSERT_TRUE(platform::admin_group::prepare_support_folder(Companies::HOME_FOLDER()));
    ::chmod(root.c_str(), 0755);
    // The files as the administrator has them: theirs to read.
    const store_test::Pair& material = store_test::Material::get().first;
    const std::string chosen = root + "/chosen";
    std::filesystem::create_directories(chosen);
    const store_test::Pair pair{chosen + "/client.pem", chosen + "/client.key", material.modulus};
    std::filesystem::copy_file(material.cert, pair.cert);
    std::filesystem::copy_file(material.key, pair.key);
    for (const std::string& path : {chosen, pair.cert, pair.key}) ::chown(path.c_str(), nobody_uid, group);

    auto env = environment(x.display(), false);
    env[platform::admin_group::kVariable] = group_name;
    ::chown(env["XDG_RUNTIME_DIR"].c_str(), nobody_uid, group);
    // runuser keeps only part of the environment: env gives the program all of it.
    std::vector<std::string> argv{*runuser, "-u", "nobody", "--", "env"};
    for (const auto& [name, value] : env) argv.push_back(name + "=" + value);
    argv.push_back(TESSALY_PROGRAM);
    auto reach = platform::run_process({*runuser, "-u", "nobody", "--", "test", "-x", TESSALY_PROGRAM});
    if (!reach.succeeded()) GTEST_SKIP() << "the built program cannot be run by nobody; build in a tree everyone may pass through";

    add_a_company(x.display(), argv, {}, pair);
    ::unsetenv(platform::admin_group::kVariable);
    if (HasFatalFailure()) return;
    // Made by nobody, for the group: another administrator and root's runs read and write it.
    const std::string folder = Companies::COMPANIES_FOLDER() + "/0000200002";
    for (const char* name : {"", "/0000200002.plist", "/cert.pem", "/raw.key", "/clientcert.pem"}) {
        struct stat st {};
        ASSERT_EQ(::stat((folder + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_uid, nobody_uid) << name;
        EXPECT_EQ(st.st_gid, group) << name;
        EXPECT_EQ(st.st_mode & 07777, *name ? 0660u : 02770u) << name;
    }
}

void DesktopTest::add_a_company(const std::string& display, const std::vector<std::string>& argv,
                                const std::map<std::string, std::string>& env, const store_test::Pair& pair) {
    Background program(argv, env, log_path);
    ASSERT_TRUE(program.started());
    const auto shown = status_window(display);
    ASSERT_TRUE(shown) << "the status window did not come";
    const std::string status = shown->id;
    const int menu_bar = shown->menu_bar;
    ASSERT_GT(menu_bar, 0) << "the menu bar is above the content";
    auto status_point = [&](Point p) { return Point{p.x, p.y + menu_bar}; };

    auto picture = capture(display, status);
    ASSERT_TRUE(picture);
    const Point row = status_point({kFirstColumnLeft, kFirstRowTop});
    EXPECT_EQ(picture->colours(row.x, row.y, kFirstColumnWidth, kRowHeight), 1u) << "no companies yet";

    // Locked at start, "+" does nothing; the padlock unlocks it.
    const Point add = status_point(kAddCompany), padlock = status_point(kPadlock);
    ASSERT_TRUE(click(display, status, add.x, add.y));
    ASSERT_TRUE(click(display, status, padlock.x, padlock.y));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(wait_for_window(display, "Edit", 0.2).empty()) << "the editor opened while the padlock was locked";
    ASSERT_TRUE(click(display, status, add.x, add.y));
    std::string editor = wait_for_window(display, "Edit");
    ASSERT_FALSE(editor.empty()) << "\"+\" did not open the editor once the padlock was open";

    // Escape is Cancel: the editor goes and nothing is added.
    ASSERT_TRUE(eventually([&] { return focused_window(display) == editor; })) << "the editor has the keyboard";
    ASSERT_TRUE(key(display, "Escape"));
    EXPECT_TRUE(eventually([&] { return wait_for_window(display, "Edit", 0).empty(); })) << "Escape did not cancel the editor";
    EXPECT_FALSE(platform::files::exists(Companies::COMPANIES_FOLDER() + "/0000200002"));
    ASSERT_TRUE(click(display, status, add.x, add.y));
    editor = wait_for_window(display, "Edit");
    ASSERT_FALSE(editor.empty()) << "\"+\" did not open the editor again";

    auto fill = [&](Point field, const std::string& text) {
        return click(display, editor, field.x, field.y) && type(display, text);
    };
    // A file chooser opens over the editor; the name typed into it, Return chooses. The dialog
    // shows before it takes the keyboard, and keys typed in between would go to the editor.
    auto choose = [&](Point button, const std::string& path) {
        if (!click(display, editor, button.x, button.y)) return false;
        const std::string dialog = wait_for_window(display, "Open");
        if (dialog.empty() || !eventually([&] { return focused_window(display) == dialog; })) return false;
        if (!type(display, path) || !key(display, "Return")) return false;
        return eventually([&] { return wait_for_window(display, "Open", 0).empty(); });
    };
    ASSERT_TRUE(fill(kSoldTo, "0000200002"));
    ASSERT_TRUE(fill(kShipTo, "0000200003"));
    ASSERT_TRUE(fill(kAppleId, "added@example.com"));
    ASSERT_TRUE(choose(kChooseCertificate, pair.cert)) << "the certificate's file chooser";
    ASSERT_TRUE(choose(kChooseKey, pair.key)) << "the key's file chooser";
    ASSERT_TRUE(fill(kKey, store_test::Material::kAdminPass));
    // A new dashboard row starts with its subdomain being edited.
    ASSERT_TRUE(click(display, editor, kAddSubdomain.x, kAddSubdomain.y));
    ASSERT_TRUE(eventually([&] {
        auto shown = capture(display, editor);
        return shown && shown->colours(kSubdomainRow.x, kSubdomainRow.y, 140, 18) > 2;
    })) << "no dashboard row came";
    ASSERT_TRUE(type(display, "acme") && key(display, "Return"));
    // The first Return ends the cell's edit on a later turn of the program's event loop: on a
    // busy machine a key sent at once still reaches the cell. Once the cell is painted like the
    // rest of its row, its edit is over. The table keeps the keyboard, where Return would edit
    // the row again: from a field, Return is the editor's, "Add".
    ASSERT_TRUE(eventually([&] {
        auto shown = capture(display, editor);
        const int middle = kSubdomainRow.y + 9;
        return shown && shown->at(kSubdomainRow.x + 120, middle) == shown->at(kSubdomainRow.x + 200, middle);
    })) << "the subdomain's edit did not end";
    ASSERT_TRUE(click(display, editor, kAppleId.x, kAppleId.y) && key(display, "Return"));

    EXPECT_TRUE(eventually([&] { return wait_for_window(display, "Edit", 0).empty(); })) << "the editor went away";
    // The record first, then the certificate files taken over from the chosen ones.
    const std::string folder = Companies::COMPANIES_FOLDER() + "/0000200002";
    Value record;
    ASSERT_TRUE(eventually([&] {
        for (const char* file : {"cert.pem", "raw.key", "clientcert.pfx"})
            if (!platform::files::exists(folder + "/" + file)) return false;
        auto read = platform::plist::read_file(folder + "/0000200002.plist");
        if (read) record = *read;
        return read.ok();
    })) << "the company is not on disk in " << folder;
    EXPECT_EQ(record.get("AppleID"), Value("added@example.com"));
    EXPECT_EQ(record.get("ShipTo"), Value("0000200003"));
    EXPECT_TRUE(record.get("companies").get("acme").is_dictionary());
    EXPECT_TRUE(eventually([&] {
        picture = capture(display, status);
        return picture && picture->colours(row.x, row.y, kFirstColumnWidth, kRowHeight) > 2;
    })) << "the company's row shows in the table";

    // Quitting from the keyboard ends the program cleanly (and, under the leak checker, with
    // nothing of ours left behind).
    quit(display, program);
}

// A company added without the mouse: Tab and Space through the status window, then the
// sheet's fields, its file choosers, the subdomain table ("+", the typed subdomain, Tab to its
// API key, Return; Space ticks "Disabled"), and Tab to "Add".
TEST_F(DesktopTest, AnAdministratorAddsACompanyWithTheKeyboardAlone) {
    XServer x;
    if (!x.failure().empty()) GTEST_SKIP() << "no X display for the desktop test: " << x.failure();
    const std::string display = x.display();
    const store_test::Pair& pair = store_test::Material::get().first;
    Background program({TESSALY_PROGRAM}, environment(display), log_path);
    ASSERT_TRUE(program.started());
    const auto status = status_window(display);
    ASSERT_TRUE(status) << "the status window did not come";
    ASSERT_TRUE(unlock_by_keyboard(display, status->id, status->menu_bar)) << "the padlock did not open";
    // Back past "Update Now" and "-" (no company is chosen) to "+".
    ASSERT_TRUE(key(display, "shift+Tab") && key(display, "shift+Tab") && key(display, "space"));
    const std::string editor = wait_for_window(display, "Edit");
    ASSERT_FALSE(editor.empty()) << "Space on \"+\" did not open the editor";
    ASSERT_TRUE(eventually([&] { return focused_window(display) == editor; })) << "the editor has the keyboard";

    // Each file chooser opens over the editor, which has the keyboard again once it is gone.
    auto choose = [&](const std::string& path) {
        if (!key(display, "space")) return false;
        const std::string dialog = wait_for_window(display, "Open");
        if (dialog.empty() || !eventually([&] { return focused_window(display) == dialog; })) return false;
        if (!type(display, path) || !key(display, "Return")) return false;
        return eventually([&] { return wait_for_window(display, "Open", 0).empty() && focused_window(display) == editor; });
    };
    ASSERT_TRUE(type(display, "0000300003") && key(display, "Tab"));
    ASSERT_TRUE(type(display, "0000300004") && key(display, "Tab"));
    ASSERT_TRUE(type(display, "keys@example.com") && key(display, "Tab"));
    ASSERT_TRUE(choose(pair.cert)) << "the certificate's file chooser";
    ASSERT_TRUE(key(display, "Tab"));
    ASSERT_TRUE(choose(pair.key)) << "the key's file chooser";
    ASSERT_TRUE(key(display, "Tab") && type(display, store_test::Material::kAdminPass));
    // Into the table, on to "+": a new row with its subdomain being edited.
    ASSERT_TRUE(key(display, "Tab") && key(display, "Tab") && key(display, "space"));
    ASSERT_TRUE(eventually([&] {
        auto shown = capture(display, editor);
        return shown && shown->colours(kSubdomainRow.x, kSubdomainRow.y, 140, 18) > 2;
    })) << "no dashboard row came";
    ASSERT_TRUE(type(display, "acme") && key(display, "Tab") && type(display, "KEY-1") && key(display, "Return"));
    // The edit is over once the cell is painted like the rest of its row; the table keeps the
    // keyboard, and Space ticks the row's "Disabled".
    ASSERT_TRUE(eventually([&] {
        auto shown = capture(display, editor);
        const int middle = kSubdomainRow.y + 9;
        return shown && shown->at(kSubdomainRow.x + 120, middle) == shown->at(kSubdomainRow.x + 200, middle);
    })) << "the API key's edit did not end";
    ASSERT_TRUE(key(display, "space"));
    // "+", "-", the help line's link, Cancel, then "Add", pressed with Space.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(key(display, "Tab"));
    ASSERT_TRUE(key(display, "space"));
    EXPECT_TRUE(eventually([&] { return wait_for_window(display, "Edit", 0).empty(); })) << "the editor went away";

    const std::string folder = Companies::COMPANIES_FOLDER() + "/0000300003";
    Value record;
    ASSERT_TRUE(eventually([&] {
        auto read = platform::plist::read_file(folder + "/0000300003.plist");
        if (read) record = *read;
        return read.ok() && platform::files::exists(folder + "/clientcert.pfx");
    })) << "the company is not on disk in " << folder;
    EXPECT_EQ(record.get("AppleID"), Value("keys@example.com"));
    EXPECT_EQ(record.get("ShipTo"), Value("0000300004"));
    const Value acme = record.get("companies").get("acme");
    EXPECT_EQ(acme.get("APIKey"), Value("KEY-1")) << record.describe();
    EXPECT_EQ(acme.get("Disabled"), Value(true)) << record.describe();
    quit(display, program);
}

// While the administrator has a company open, a member of the group rewrites its record so
// that "cert_file" names a file only the administrator (root here) may read and "key_file" a
// key of the member's. The administrator changes the Apple ID and presses Return: the record is
// saved, and neither file is opened: the company's certificate files stay as they were.
TEST_F(DesktopTest, AFileThatARecordNamesIsNeverOpenedBySave) {
    XServer x;
    if (!x.failure().empty()) GTEST_SKIP() << "no X display for the desktop test: " << x.failure();
    const std::string display = x.display();
    const store_test::Material& material = store_test::Material::get();
    Value record = Value::dictionary({{"SoldTo", "0000500005"},
                                      {"ShipTo", "0000500005"},
                                      {"AppleID", "kept@example.com"},
                                      {"Key", store_test::Material::kAdminPass},
                                      {"cert_file", "pfx"},
                                      {"key_file", "pfx"},
                                      {"companies", Value::dictionary({{"acme", Value::dictionary({{"Subdomain", "acme"},
                                                                                                 {"APIKey", "K"},
                                                                                                 {"Disabled", false}})}})}});
    bool saved = false;
    Companies().create(record, store_test::chosen(material.first), [&](const Company::Outcome& outcome) {
        saved = outcome.success();
        return Value();
    });
    ASSERT_TRUE(saved);
    const std::string folder = Companies::COMPANIES_FOLDER() + "/0000500005";
    const std::string secret = root + "/id_ed25519";
    std::ofstream(secret) << "-----BEGIN OPENSSH PRIVATE KEY-----\nroot's own key\n-----END OPENSSH PRIVATE KEY-----\n";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    std::map<std::string, std::string> before;
    for (const char* name : {"cert.pem", "raw.key", "clientcert.pem"}) before[name] = store_test::read(folder + "/" + name);

    Background program({TESSALY_PROGRAM}, environment(display), log_path);
    ASSERT_TRUE(program.started());
    const auto status = status_window(display);
    ASSERT_TRUE(status) << "the status window did not come";
    ASSERT_TRUE(unlock_by_keyboard(display, status->id, status->menu_bar)) << "the padlock did not open";
    // A double click on the company's row opens the editor.
    const Point row{kFirstColumnLeft + 20, kFirstRowTop + kRowHeight / 2 + status->menu_bar};
    ASSERT_TRUE(x_tool(display, {"xdotool", "mousemove", "--sync", "--window", status->id, std::to_string(row.x),
                                 std::to_string(row.y), "click", "--repeat", "2", "--delay", "100", "1"}));
    const std::string editor = wait_for_window(display, "Edit");
    ASSERT_FALSE(editor.empty()) << "a double click on the row did not open the editor";

    // The member's rewrite, while the sheet is up.
    auto on_disk = platform::plist::read_file(folder + "/0000500005.plist");
    ASSERT_TRUE(on_disk);
    Value rewritten = *on_disk;
    rewritten.set("cert_file", secret);
    rewritten.set("key_file", material.plain.key);
    rewritten.set("Key", "");
    ASSERT_TRUE(platform::plist::write_file(folder + "/0000500005.plist", rewritten));

    ASSERT_TRUE(click(display, editor, kAppleId.x, kAppleId.y) && key(display, "End") && type(display, ".edited"));
    ASSERT_TRUE(key(display, "Return"));
    EXPECT_TRUE(eventually([&] { return wait_for_window(display, "Edit", 0).empty(); })) << "the editor went away";
    Value after;
    EXPECT_TRUE(eventually([&] {
        auto read = platform::plist::read_file(folder + "/0000500005.plist");
        if (read) after = *read;
        return read && after.get("AppleID") == Value("kept@example.com.edited");
    })) << "the record was not saved: " << after.describe();
    for (const auto& [name, content] : before) EXPECT_EQ(store_test::read(folder + "/" + name), content) << name;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(store_test::read(entry.path()).find("root's own key"), std::string::npos) << entry.path();
    quit(display, program);
}

// "Update Now" against a GSX that never answers, stopped with Escape: the agent stops as it
// does for SIGTERM (its own words in the log, its curl ended, its run marker gone), and the
// program goes on and quits cleanly.
TEST_F(DesktopTest, EscapeStopsARunThatGsxNeverAnswers) {
    XServer x;
    if (!x.failure().empty()) GTEST_SKIP() << "no X display for the desktop test: " << x.failure();
    const std::string display = x.display();
    const std::string services = root + "/services";
    std::filesystem::create_directories(services);
    const auto pki = standin::TestPki::make(services + "/pki");
    standin::DashboardStandin dashboard(services, {{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02HANG"}}}}}});
    standin::GsxStandin gsx(services, {{"authenticate", {{"kind", "session"}, {"delay_ms", 600000}}}}, pki);
    // The agent where "Update Now" looks for it, under the support folder's root.
    const std::string agent = root + "/Applications/Tessaly.app/Contents/Library/vandrel.app/Contents/MacOS/vandrel";
    std::filesystem::create_directories(std::filesystem::path(agent).parent_path());
    std::filesystem::create_symlink(TESSALY_AGENT, agent);
    auto record = platform::json::parse(nlohmann::json{
        {"SoldTo", "0000400004"}, {"ShipTo", "0000400004"}, {"AppleID", "hang@example.com"}, {"Key", ""},
        {"cert_file", pki.client_cert}, {"key_file", pki.client_key},
        {"companies", {{"alpha", {{"Subdomain", "alpha"}, {"APIKey", "KA"}, {"Destination", "korvanemonitoring"},
                                  {"Disabled", false}, {"ReportingFQDN", dashboard.reporting_fqdn("alpha")}}}}},
        {"Diagnostics", {{"LastSuccess", ""}, {"LastRunTime", ""}, {"LastFailure", ""}}}}.dump());
    ASSERT_TRUE(record);
    bool saved = false;
    Companies().create(*record, {pki.client_cert, pki.client_key, ""}, [&](const Company::Outcome& outcome) {
        saved = outcome.success();
        return Value();
    });
    ASSERT_TRUE(saved);

    auto env = environment(display);
    env["TESSALY_GSX_HOST"] = gsx.host();
    env["CURL_CA_BUNDLE"] = pki.ca_cert;
    Background program({TESSALY_PROGRAM}, env, log_path);
    ASSERT_TRUE(program.started());
    const auto status = status_window(display);
    ASSERT_TRUE(status) << "the status window did not come";
    ASSERT_TRUE(unlock_by_keyboard(display, status->id, status->menu_bar)) << "the padlock did not open";
    // Back to "Update Now", and Space.
    ASSERT_TRUE(key(display, "shift+Tab") && key(display, "space"));
    auto curls = [&] { return standin::processes_with(gsx.host()); };
    ASSERT_TRUE(eventually([&] { return !gsx.requests().empty() && !curls().empty(); }, 30))
        << "the agent did not reach GSX";
    const std::string run_marker = Companies::HOME_FOLDER() + "/run.pid";
    EXPECT_TRUE(platform::files::exists(run_marker));

    ASSERT_TRUE(key(display, "Escape"));
    EXPECT_TRUE(eventually([&] { return curls().empty(); }, 10)) << "curl outlived the stop";
    EXPECT_TRUE(eventually([&] { return !platform::files::exists(run_marker); }, 10)) << "the run marker stayed";
    EXPECT_TRUE(eventually([&] {
        auto said = platform::files::read(log_path);
        return said && said->find("Received SIGTERM; stopping the run") != std::string::npos;
    })) << "the agent's own stop is not in the log";
    quit(display, program);
}

// "View Logs" where nothing can open the folder: an alert says so, and once it is answered with
// Return the status window has the keyboard again, though no window manager hands it back.
TEST_F(DesktopTest, AnAnsweredAlertGivesTheKeyboardBack) {
    XServer x;
    if (!x.failure().empty()) GTEST_SKIP() << "no X display for the desktop test: " << x.failure();
    const std::string display = x.display();
    auto env = environment(display);
    // An xdg-open that finds no program to open the folder with.
    const std::string tools = root + "/tools";
    std::filesystem::create_directories(tools);
    std::ofstream(tools + "/xdg-open") << "#!/bin/sh\nexit 3\n";
    ::chmod((tools + "/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    env["PATH"] = tools + ":" + (env.count("PATH") ? env["PATH"] : path ? path : "/usr/bin:/bin");
    Background program({TESSALY_PROGRAM}, env, log_path);
    ASSERT_TRUE(program.started());
    const auto status = status_window(display);
    ASSERT_TRUE(status) << "the status window did not come";
    ASSERT_TRUE(eventually([&] { return focused_window(display) == status->id; }));

    ASSERT_TRUE(key(display, "ctrl+l"));
    // While the status window gives the keyboard up, the root window holds it for a moment:
    // the alert is the program's own window (one that names its process) with the keyboard.
    std::string alert;
    ASSERT_TRUE(eventually([&] {
        alert = focused_window(display);
        return !alert.empty() && alert != status->id && x_tool(display, {"xdotool", "getwindowpid", alert});
    })) << "no alert took the keyboard";
    ASSERT_TRUE(key(display, "Return"));
    // A slow (sanitized) build may give the alert the keyboard a moment before it reads keys:
    // while the alert still has the keyboard, Return is pressed again. Once it is gone, the
    // keyboard must be back on the status window, not lost to the root window.
    EXPECT_TRUE(eventually([&] {
        const std::string focused = focused_window(display);
        if (focused == alert) key(display, "Return");
        return focused == status->id;
    }, 10)) << "the status window did not get the keyboard back";
    quit(display, program);
}

// An administrator whose desktop speaks German (LANG=de_DE.UTF-8, whose numbers have a decimal
// comma) edits a company whose record holds a number another tool put there: the save writes it
// with a decimal point, and the record reads back, number and edit both.
TEST_F(DesktopTest, ARecordSavedOnAGermanDesktopReadsBack) {
    const auto german = testsupport::CommaLocale::for_programs();
    if (!german.failure().empty()) GTEST_SKIP() << german.failure();
    XServer x;
    if (!x.failure().empty()) GTEST_SKIP() << "no X display for the desktop test: " << x.failure();
    const std::string display = x.display();
    Value record = Value::dictionary({{"SoldTo", "0000500005"},
                                      {"ShipTo", "0000500005"},
                                      {"AppleID", "before@example.com"},
                                      {"Key", ""},
                                      {"cert_file", "pfx"},
                                      {"key_file", "pfx"},
                                      {"companies", Value::dictionary({{"acme", Value::dictionary({{"Subdomain", "acme"},
                                                                                                 {"APIKey", "k"},
                                                                                                 {"Disabled", false}})}})},
                                      {"SyncInterval", 1.5}});
    bool saved = false;
    Companies().create(record, Company::ChosenFiles{}, [&](const Company::Outcome& outcome) {
        saved = outcome.success();
        return Value();
    });
    ASSERT_TRUE(saved);
    const std::string path = Companies::COMPANIES_FOLDER() + "/0000500005/0000500005.plist";

    auto env = environment(display);
    env.merge(german.environment());
    Background program({TESSALY_PROGRAM}, env, log_path);
    ASSERT_TRUE(program.started());
    const auto status = status_window(display);
    ASSERT_TRUE(status) << "the status window did not come";
    const Point padlock{kPadlock.x, kPadlock.y + status->menu_bar};
    ASSERT_TRUE(click(display, status->id, padlock.x, padlock.y));
    // A double click on the company's row opens it in the editor once the padlock is open.
    const Point row{kFirstColumnLeft + 40, kFirstRowTop + kRowHeight / 2 + status->menu_bar};
    std::string editor;
    ASSERT_TRUE(eventually([&] {
        x_tool(display, {"xdotool", "mousemove", "--sync", "--window", status->id, std::to_string(row.x),
                         std::to_string(row.y), "click", "--repeat", "2", "--delay", "80", "1"});
        editor = wait_for_window(display, "Edit", 1);
        return !editor.empty();
    })) << "a double click on the row did not open the editor";
    ASSERT_TRUE(eventually([&] { return focused_window(display) == editor; })) << "the editor has the keyboard";
    ASSERT_TRUE(click(display, editor, kAppleId.x, kAppleId.y) && key(display, "ctrl+a") &&
                type(display, "nachher@example.com") && key(display, "Return"));
    EXPECT_TRUE(eventually([&] { return wait_for_window(display, "Edit", 0).empty(); })) << "the editor went away";

    Value read;
    std::string why;
    ASSERT_TRUE(eventually([&] {
        auto now = platform::plist::read_file(path);
        if (!now) why = now.error();
        if (now) read = *now;
        return now && read.get("AppleID") == Value("nachher@example.com");
    })) << "the saved record does not read back: " << why;
    EXPECT_EQ(read.get("SyncInterval"), Value(1.5));
    quit(display, program);
}

// Something asks the X server to resize the status window, which cannot be resized: it keeps
// its size, whatever the window manager (here, none) lets through.
TEST_F(DesktopTest, TheStatusWindowKeepsItsSize) {
    XServer x;
    if (!x.failure().empty()) GTEST_SKIP() << "no X display for the desktop test: " << x.failure();
    const std::string display = x.display();
    Background program({TESSALY_PROGRAM}, environment(display), log_path);
    ASSERT_TRUE(program.started());
    const auto status = status_window(display);
    ASSERT_TRUE(status) << "the status window did not come";
    auto before = window_geometry(display, status->id);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->width, 691);
    ASSERT_TRUE(x_tool(display, {"xdotool", "windowsize", status->id, "400", "300"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(eventually([&] {
        auto now = window_geometry(display, status->id);
        return now && now->width == before->width && now->height == before->height;
    }, 5)) << "the status window took another size";
    quit(display, program);
}

}  // namespace
}  // namespace desktop_test
