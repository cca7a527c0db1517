// A member of the administrators' group may rename, replace or plant any name in the support
// folder. Here the member (nobody) plants names that would turn a run with root's rights against
// root, then root's run follows, keeping its rights (TESSALY_ROOT moves the tree and the system
// user does not exist, as in every test): the names alone must keep it safe. Nothing outside
// the tree may change, no root-only byte may reach a file the group can read, and the run goes
// on for the other companies.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "member_fixture.h"
#include "platform/foundation/plist.h"
#include "support/scratch_folder.h"

using nlohmann::json;

namespace e2e {
namespace {

namespace fs = std::filesystem;
namespace admin = platform::admin_group;

class HostileMember : public MemberTest {
protected:
    void SetUp() override {
        MemberTest::SetUp();
        if (IsSkipped()) return;
        ::setenv(admin::kVariable, member_group_.c_str(), 1);
        // Root's own files, outside the tree: nobody may pass into this folder.
        outside_ = *tmp_ / "outside";
        fs::create_directories(outside_);
        ::chmod(outside_.c_str(), 0700);
        secret_ = outside_ + "/secret";
        std::ofstream(secret_) << "root only\n";
        ::chmod(secret_.c_str(), 0600);
        dashboard_->set_config({{"dashboards",
                                 {{{"subdomain", "alpha"}, {"get", {"C02ALPHA1", "C02ALPHA2", "C02ALPHA3"}}},
                                  {{"subdomain", "beta"}, {"get", {"C02BETA1"}}}}}});
        gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
        add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
        add_company("0000100002", "two@example.com", {{"beta", entry("beta", "KB")}});
        // The first run exports both pfx files.
        auto first = run_agent({"--run", "--all"});
        ASSERT_EQ(first.exit_code, 0) << first.err;
        ASSERT_TRUE(fs::exists(company_folder("0000100001") + "/clientcert.pfx"));
        before_ = outside_state();
    }

    // Names, owners, modes and contents of everything outside the tree (a hard link planted in
    // the tree adds to a count, which is no change of the file).
    std::string outside_state() const {
        std::string state;
        for (const auto& e : fs::recursive_directory_iterator(outside_)) {
            struct stat st {};
            ::lstat(e.path().c_str(), &st);
            state += e.path().string() + " " + std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
                     std::to_string(st.st_mode) + "\n";
            if (S_ISREG(st.st_mode)) state += read_file(e.path()) + "\n";
        }
        return state;
    }
    // Root's run after the member's doing: the other company is served all the same.
    standin::ProgramResult roots_run() {
        const std::size_t seen = gsx_->requests().size();
        auto result = run_agent({"--run", "--all"});
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.term_signal, 0) << result.err;
        auto requests = gsx_->requests();
        requests_ = std::vector<json>(requests.begin() + static_cast<std::ptrdiff_t>(std::min(seen, requests.size())),
                                      requests.end());
        bool beta_looked_up = false;
        for (const auto& l : operations(requests_, "WarrantyStatus")) beta_looked_up |= l["serialNumber"] == "C02BETA1";
        EXPECT_TRUE(beta_looked_up) << result.err;
        EXPECT_EQ(outside_state(), before_) << "root's run changed something outside the tree\n" << result.err;
        return result;
    }
    std::string alpha(const std::string& name) const { return company_folder("0000100001") + "/" + name; }

    std::string outside_, secret_, before_;
    std::vector<json> requests_;  // what GSX received during the last roots_run()
};

// A key of root's own, with its certificate, outside the tree.
struct RootKey {
    std::string key, cert;
};
RootKey make_root_key(const std::string& folder) {
    RootKey made{folder + "/root.key", folder + "/root.pem"};
    auto r = standin::run_program({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", made.key,
                                   "-out", made.cert, "-subj", "/CN=root only", "-days", "2"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ::chmod(made.key.c_str(), 0600);
    ::chmod(made.cert.c_str(), 0644);
    return made;
}

TEST_F(HostileMember, ARootOnlyKeyNeverReachesThePfx) {
    const RootKey root_key = make_root_key(outside_);
    before_ = outside_state();
    const std::string pfx_before = read_file(alpha("clientcert.pfx"));
    struct Case {
        const char* how;
        bool hard;
    };
    for (const Case& c : {Case{"a link", false}, Case{"a hard link", true}}) {
        SCOPED_TRACE(c.how);
        fs::remove(alpha("raw.key"));
        // A member may plant the link; a hard link to root's file needs fs.protected_hardlinks=0,
        // which root plants in the member's stead here.
        if (c.hard)
            ASSERT_EQ(::link(root_key.key.c_str(), alpha("raw.key").c_str()), 0);
        else
            member_does({"ln", "-s", root_key.key, alpha("raw.key")});
        fs::remove(alpha("cert.pem"));
        fs::copy_file(root_key.cert, alpha("cert.pem"));
        auto result = roots_run();
        EXPECT_EQ(read_file(alpha("clientcert.pfx")), pfx_before) << "the pfx was exported from the planted key";
        EXPECT_FALSE(lines_with(result.err, "Could not create PFX for one@example.com").empty()) << result.err;
        EXPECT_FALSE(lines_with(result.err, c.hard ? "other hard links" : "symbolic link").empty()) << result.err;
    }
}

TEST_F(HostileMember, SideFilesSwappedDuringTheSaveChangeNothingOutside) {
    // The member swaps every hidden file of the company folder for a link to root's file, again
    // and again, while root's run saves the company.
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string folder = company_folder("0000100001");
        const std::string link = *tmp_ / "planted-link";
        while (!stop) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder, ec)) {
                const std::string name = e.path().filename();
                if (name.empty() || name[0] != '.') continue;
                fs::remove(link, ec);
                fs::create_symlink(secret_, link, ec);
                fs::rename(link, e.path(), ec);
            }
        }
    });
    for (int run = 0; run < 3; ++run) roots_run();
    stop = true;
    swapper.join();
}

TEST_F(HostileMember, LinksNamedLikeTheLogsAreNeverWritten) {
    // Named like a log file started now, so that it is the newest; pointing at a file of root's.
    const std::string profile = outside_ + "/.profile";
    std::ofstream(profile) << "# root's shell start-up\n";
    ::chmod(profile.c_str(), 0600);
    before_ = outside_state();
    char stamp[32];
    const std::time_t now = std::time(nullptr) + 60;
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", std::localtime(&now));
    const std::string planted = support_folder() + "/log/vandrel " + stamp + ".log";
    member_does({"ln", "-s", profile, planted});
    // A company whose name would be a command, were a log line ever run.
    add_company("0000100003", "$(touch /tmp/pwned)", json::object());
    auto result = roots_run();
    EXPECT_TRUE(fs::is_symlink(planted));
    EXPECT_FALSE(lines_with(result.err, planted + " is named like a log file but is none").empty()) << result.err;

    // The application started as root does the same with its own log.
    const std::string app_planted = support_folder() + "/log/Tessaly " + stamp + ".log";
    member_does({"ln", "-s", profile, app_planted});
    const char* build = std::getenv("TESSALY_BUILD_DIR");
    auto app = standin::run_program({std::string(build ? build : "build") + "/Tessaly.app/Contents/MacOS/Tessaly",
                                     "--describe-windows"},
                                    {"TESSALY_ROOT=" + root_, "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                                    std::chrono::seconds(60));
    EXPECT_EQ(app.exit_code, 0) << app.err;
    EXPECT_EQ(outside_state(), before_) << app.err;
}

TEST_F(HostileMember, ALinkedLogFolderLeavesTheRunOnTheConsole) {
    const std::string elsewhere = outside_ + "/logs";
    fs::create_directories(elsewhere);
    before_ = outside_state();
    fs::remove_all(support_folder() + "/log");
    member_does({"ln", "-s", elsewhere, support_folder() + "/log"});
    auto result = roots_run();
    EXPECT_EQ(result.exit_code, 0) << result.err;
    const auto said = lines_with(result.err, "Logging to the console only");
    ASSERT_EQ(said.size(), 1u) << result.err;
    EXPECT_NE(said[0].find("WARN"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("symbolic link"), std::string::npos) << said[0];
}

TEST_F(HostileMember, ARunMarkerPutBackAsALinkIsNeverFollowed) {
    const std::string nologin = outside_ + "/nologin";
    std::atomic<bool> stop{false};
    std::thread planter([&] {
        const std::string marker = support_folder() + "/run.pid";
        const std::string link = *tmp_ / "marker-link";
        while (!stop) {
            std::error_code ec;
            fs::remove(link, ec);
            fs::create_symlink(nologin, link, ec);
            fs::rename(link, marker, ec);
        }
    });
    for (int run = 0; run < 3; ++run) roots_run();
    stop = true;
    planter.join();
    EXPECT_FALSE(fs::exists(nologin));
}

TEST_F(HostileMember, AHardLinkInACompanyFolderKeepsItsOwnerAndMode) {
    // fs.protected_hardlinks=0 lets a member link root's file; root plants it in the member's stead,
    // in the place of a file whose permissions every run settles.
    fs::remove(alpha("clientcert.pem"));
    ASSERT_EQ(::link(secret_.c_str(), alpha("clientcert.pem").c_str()), 0);
    before_ = outside_state();
    auto result = roots_run();
    EXPECT_EQ(owner_of(secret_), (Owner{0, 0, 0600}));
    EXPECT_EQ(lines_with(result.err, "could not be given the administrators' group").size(), 1u) << "once per run: " << result.err;
}

// Owners, modes and contents of a tree, by the paths within it: the same wherever it is moved.
std::string tree_state(const std::string& top) {
    std::string state;
    const auto add = [&](const fs::path& path) {
        const Owner o = owner_of(path);
        state += fs::relative(path, top).string() + " " + std::to_string(o.uid) + ":" + std::to_string(o.gid) + " " +
                 std::to_string(o.mode) + "\n";
        if (fs::is_regular_file(fs::symlink_status(path))) state += read_file(path) + "\n";
    };
    add(top);
    for (const auto& e : fs::recursive_directory_iterator(top)) add(e.path());
    return state;
}

// A member moves a folder of their own into the tree with a plain rename, holding root's private
// files and folders: under a name that is no company, under a hidden name, and into a company
// folder. Root's run changes nothing in it: moved out again, it gives the member nothing to read.
TEST_F(HostileMember, AFolderAMemberMovesInKeepsEveryOwnerModeAndContent) {
    const std::string home = *tmp_ / "member";
    fs::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), nobody_uid_, member_gid_), 0);
    ::chmod(home.c_str(), 0755);
    const std::string stash = home + "/stash";
    const std::string companies = support_folder() + "/companies";
    const struct {
        const char* what;
        std::string into;
    } cases[] = {
        {"as a name that is no company", companies + "/notes"},
        {"as a hidden name", companies + "/.drop"},
        {"into a company folder", company_folder("0000100001") + "/.extra"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(stash);
        fs::create_directories(stash + "/vault");
        for (const std::string& file : {stash + "/private", stash + "/vault/key", stash + "/vault/notes"}) {
            std::ofstream(file) << "root only: " << file << "\n";
            ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        }
        ASSERT_EQ(::chmod((stash + "/vault").c_str(), 0700), 0);
        ASSERT_EQ(::chown(stash.c_str(), nobody_uid_, member_gid_), 0);
        ASSERT_EQ(::chmod(stash.c_str(), 0700), 0);
        const std::string state = tree_state(stash);

        member_does({"mv", stash, c.into});
        roots_run();
        EXPECT_EQ(tree_state(c.into), state);
        member_does({"mv", c.into, stash});
        for (const std::string& file : {stash + "/private", stash + "/vault/key"})
            EXPECT_NE(as_nobody({"cat", file}, {}).exit_code, 0) << "the member read " << file;
    }
}

TEST_F(HostileMember, ARegionIsARegionCodeAndNeverAPattern) {
    // The administrator's editor or another tool wrote it; the record is the group's to write.
    platform::Value record = this->record("0000100001");
    record.set("Region", "am[1-40]");
    ASSERT_TRUE(platform::plist::write_file(company_folder("0000100001") + "/0000100001.plist", record));
    auto result = roots_run();
    for (const auto& request : requests_)
        EXPECT_NE(request.value("serviceAccountNo", ""), "0000100001") << "GSX was called for the company";
    EXPECT_FALSE(lines_with(result.err, "is not a region code").empty()) << result.err;
}

TEST_F(HostileMember, AHugeKeyIsRefusedAtOnceSayingWhy) {
    member_does({"truncate", "-s", "64G", alpha("raw.key")});
    const auto started = std::chrono::steady_clock::now();
    auto result = roots_run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "saves waited on openssl";
    EXPECT_FALSE(lines_with(result.err, "larger than 1048576 bytes").empty()) << result.err;
}

// A run that holds the lock for hours is stuck, and every later run does nothing: that must not
// look like success to the service manager.
TEST_F(HostileMember, ARunLockHeldForLongEndsWithItsOwnStatusNamingTheHolder) {
    const std::string lock = support_folder() + "/run.lock";
    auto holder = std::make_unique<standin::BackgroundProgram>(
        std::vector<std::string>{"runuser", "-u", "nobody", "--", "flock", lock, "sleep", "60"},
        std::vector<std::string>{}, *tmp_ / "holder.err");
    // Until the member holds it.
    for (int i = 0; i < 200; ++i) {
        int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        const bool busy = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        if (busy) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string marker = support_folder() + "/run.pid";
    std::ofstream(marker).close();

    // An ordinary overlap: said as information, status 0.
    auto overlap = run_agent({"--run", "--all"});
    EXPECT_EQ(overlap.exit_code, 0);
    EXPECT_EQ(lines_with(overlap.err, "Another run is already going on").size(), 1u) << overlap.err;
    EXPECT_TRUE(lines_with(overlap.err, "WARN").empty()) << overlap.err;

    // Held for two hours: a warning, and status 4 for a full run and a single one alike.
    const struct timeval old[2] = {{std::time(nullptr) - 7200, 0}, {std::time(nullptr) - 7200, 0}};
    ASSERT_EQ(::utimes(marker.c_str(), old), 0);
    const std::string before = read_file(company_folder("0000100001") + "/0000100001.plist");
    for (const auto& args : std::vector<std::vector<std::string>>{{"--run", "--all"}, {"--subdomain=alpha"}}) {
        auto stuck = run_agent(args);
        EXPECT_EQ(stuck.exit_code, 4) << stuck.err;
        const auto said = lines_with(stuck.err, "has been held for 120 minutes");
        ASSERT_EQ(said.size(), 1u) << stuck.err;
        EXPECT_NE(said[0].find("WARN"), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("with status 4"), std::string::npos) << said[0];
        // The kernel names the holder where its table of locks is readable.
        if (std::ifstream("/proc/locks")) EXPECT_NE(said[0].find("by process "), std::string::npos) << said[0];
    }
    EXPECT_EQ(read_file(company_folder("0000100001") + "/0000100001.plist"), before);

    // The hourly service's sandbox (ProcSubset=pid) hides that table: the warning says so.
    const auto in_sandbox = [](std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"unshare", "--mount", "--pid", "--fork", "sh", "-c",
                                   "mount -t proc -o subset=pid proc /proc && exec \"$0\" \"$@\""});
        return argv;
    };
    if (standin::run_program(in_sandbox({"test", "!", "-e", "/proc/locks"})).exit_code != 0) {
        std::cout << "[ SKIPPED  ] the part in a sandbox: no mount namespace with a proc of processes only\n";
    } else {
        auto hidden = standin::run_program(in_sandbox({agent_path(), "--run", "--all"}), agent_env({}),
                                           std::chrono::seconds(120));
        EXPECT_EQ(hidden.exit_code, 4) << hidden.err;
        const auto said = lines_with(hidden.err, "has been held for 120 minutes");
        ASSERT_EQ(said.size(), 1u) << hidden.err;
        EXPECT_NE(said[0].find("cannot be named here"), std::string::npos) << said[0];
        EXPECT_NE(said[0].find("lslocks"), std::string::npos) << said[0];
    }
    holder->signal(SIGTERM);
    holder->wait(std::chrono::seconds(10));
}

// Started with root's rights, the agent becomes the system user (here nobody, named by
// TESSALY_SERVICE_USER) with the folder's group before it touches the folder.
TEST_F(HostileMember, RootGivesUpItsRightsForTheServiceUser) {
    auto result = run_agent({"--run", "--all"}, {"TESSALY_SERVICE_USER=nobody"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (const char* name : {"0000100001.plist", "clientcert.pfx"})
        EXPECT_EQ(owner_of(alpha(name)).uid, nobody_uid_) << name << " was written with root's rights";
    EXPECT_EQ(owner_of(alpha("0000100001.plist")).gid, member_gid_);
    EXPECT_TRUE(lines_with(result.err, "Keeping root's rights").empty()) << result.err;
}

// Where the tree is the installed one, root without the system user does not go on: it stops
// before it makes or touches anything.
TEST_F(HostileMember, RootWithoutTheServiceUserStopsOnTheInstalledTree) {
    auto result = run_agent({"--run", "--all"}, {"TESSALY_ROOT", "TESSALY_SERVICE_USER=tessaly-absent-user"});
    EXPECT_EQ(result.exit_code, 3) << result.err;
    EXPECT_FALSE(lines_with(result.err, "the system user tessaly-absent-user").empty()) << result.err;
    EXPECT_EQ(result.err.find("\n"), result.err.rfind("\n")) << "one line, and nothing done: " << result.err;
}

// Where a member could change the tree above the support folder, root does not go on: both
// programs stop with status 3 before they make anything, saying why.
using RootsTree = MemberTest;
TEST_F(RootsTree, RootStopsWhereOthersCouldChangeTheFoldersAboveTheSupportFolder) {
    struct Case {
        const char* what;
        std::function<void(const std::string& tree)> prepare;
        const char* said;
        const char* left_empty;  // below the tree
    };
    const std::vector<Case> cases = {
        {"a tree of the member's",
         [&](const std::string& tree) { ASSERT_EQ(::chown(tree.c_str(), nobody_uid_, member_gid_), 0); },
         "belongs to user", ""},
        {"a tree everyone may write", [](const std::string& tree) { ASSERT_EQ(::chmod(tree.c_str(), 0777), 0); },
         "may be written by others than root (mode 0777)", ""},
        {"a link the member planted above the support folder",
         [&](const std::string& tree) {
             fs::create_directories(tree + "/Library");
             ASSERT_EQ(::chmod((tree + "/Library").c_str(), 0777), 0);
             member_does({"mkdir", tree + "/Library/mine"});
             member_does({"ln", "-s", tree + "/Library/mine", tree + "/Library/Application Support"});
         },
         "is a symbolic link that someone other than root could have put there", "/Library/mine"},
    };
    const char* build = std::getenv("TESSALY_BUILD_DIR");
    const std::string application = std::string(build ? build : "build") + "/Tessaly.app/Contents/MacOS/Tessaly";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string tree = *tmp_ / ("tree-" + std::to_string(&c - cases.data()));
        fs::create_directories(tree);
        ASSERT_EQ(::chmod(tree.c_str(), 0755), 0);
        c.prepare(tree);
        // With a system user to become, as on an installed machine.
        const std::vector<std::string> env{"TESSALY_ROOT=" + tree, "TESSALY_SERVICE_USER=nobody"};
        auto agent = run_agent({"--run", "--all"}, env);
        auto app = standin::run_program({application, "--describe-windows"},
                                        {env[0], env[1], "DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="},
                                        std::chrono::seconds(60));
        for (const auto* run : {&agent, &app}) {
            EXPECT_EQ(run->exit_code, 3) << run->err;
            EXPECT_EQ(lines_with(run->err, c.said).size(), 1u) << run->err;
        }
        EXPECT_TRUE(fs::is_empty(tree + c.left_empty)) << "made something in " << tree + c.left_empty;
    }
}

}  // namespace
}  // namespace e2e
