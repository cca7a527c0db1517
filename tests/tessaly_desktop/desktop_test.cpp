// Adding a company as an administrator does it, on a real (virtual) X display: the built
// program started against a support folder of its own, the padlock clicked, "+" clicked, the
// form typed, the certificate and key chosen in the file choosers, a dashboard added, "Add"
// pressed with Return (after one session cancelled with Escape); then the record on disk and
// its row in the status window's table.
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
#include "platform/foundation/admin_group.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/process.h"
#include "x_display.h"

namespace desktop_test {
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
    std::string root;
    std::string log_path;

    void SetUp() override {
        char folder[] = "/tmp/tessaly-desktop-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root = folder;
        log_path = root + "/program.log";
        ::setenv("TESSALY_ROOT", root.c_str(), 1);
    }
    void TearDown() override {
        if (HasFailure()) {
            std::ifstream log(log_path);
            std::stringstream said;
            said << log.rdbuf();
            std::cerr << "The program said:\n" << said.str();
        }
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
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
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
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
    const std::string status = wait_for_window(display, "Tessaly Tool");
    ASSERT_FALSE(status.empty()) << "the status window did not come";
    auto geometry = window_geometry(display, status);
    ASSERT_TRUE(geometry);
    const int menu_bar = geometry->height - kStatusContentHeight;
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
    ASSERT_TRUE(key(display, "ctrl+q"));
    int ended = 0;
    ASSERT_TRUE(eventually([&] { return !program.running(&ended); })) << "Ctrl+Q did not quit";
    EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << "wait status " << ended;
}

}  // namespace
}  // namespace desktop_test
