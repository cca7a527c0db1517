// The Debian package as an administrator gets it: what it holds, its programs run from where
// dpkg puts them, its units and desktop entry judged by the system's own tools, lintian's
// verdict, and (as root, on a machine without Tessaly) a real installation and removal that
// keeps the administrators' records.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "standin_harness.h"
#include "vandrel_e2e/agent_fixture.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::run_program;

const std::string kBundle = "/Applications/Tessaly.app";
const std::string kAgent = kBundle + "/Contents/Library/vandrel.app/Contents/MacOS/vandrel";
const std::string kSupportFolder = "/Library/Application Support/Tessaly";

std::string package_path() {
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(TESSALY_PACKAGE_DIR, missing))
        if (entry.path().extension() == ".deb") return entry.path().string();
    return "";
}

bool have(const std::string& program) {
    return run_program({"sh", "-c", "command -v \"$0\"", program}).exit_code == 0;
}

// Unpacks the package as dpkg would lay it out, below `root`.
void unpack(const std::string& deb, const std::string& root) {
    auto r = run_program({"dpkg-deb", "-x", deb, root});
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        deb_ = package_path();
        ASSERT_FALSE(deb_.empty()) << "no package was built into " TESSALY_PACKAGE_DIR "";
    }
    std::string deb_;
};

TEST_F(PackageTest, HoldsTheBundleTheLaunchersTheUnitsTheEntryAndTheIcon) {
    auto r = run_program({"dpkg-deb", "--contents", deb_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::set<std::string> paths;
    std::map<std::string, std::string> links;
    std::istringstream lines(r.out);
    // "-rwxr-xr-x root/root 123 2026-12-12 23:00 ./path[ -> target]"
    const std::regex row(R"(^(\S+)\s+(\S+)\s+\d+\s+\S+\s+\S+\s+\.(/.*?)(?: -> (.*))?$)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        EXPECT_EQ(m[2], "root/root") << line;
        std::string path = m[3];
        if (path.size() > 1 && path.back() == '/') path.pop_back();
        paths.insert(path);
        if (m[4].matched) links[path] = m[4];
    }
    for (const std::string& expected :
         {kBundle + "/Contents/MacOS/Tessaly", kAgent, kBundle + "/Contents/Resources/curl", std::string("/usr/bin/tessaly"),
          std::string("/usr/bin/vandrel"), std::string("/usr/lib/systemd/system/tessaly-agent.service"),
          std::string("/usr/lib/systemd/system/tessaly-agent.timer"), std::string("/usr/share/applications/tessaly.desktop"),
          std::string("/usr/share/icons/hicolor/scalable/apps/tessaly.svg"),
          std::string("/usr/share/icons/hicolor/128x128/apps/tessaly.png"),
          std::string("/usr/share/doc/tessaly/copyright"), std::string("/usr/share/man/man8/vandrel.8.gz"),
          std::string("/usr/share/man/man1/tessaly.1.gz")})
        EXPECT_TRUE(paths.count(expected)) << expected << " is missing from the package";
    EXPECT_EQ(links[kBundle + "/Contents/Resources/curl"], "/usr/bin/curl");
    EXPECT_EQ(links["/usr/bin/tessaly"], kBundle + "/Contents/MacOS/Tessaly");
    EXPECT_EQ(links["/usr/bin/vandrel"], kAgent);
    for (const auto& path : paths)
        EXPECT_NE(path.rfind(kSupportFolder, 0), 0u) << path << ": the support folder is the first run's to make";

    auto depends = run_program({"dpkg-deb", "-f", deb_, "Depends"});
    ASSERT_EQ(depends.exit_code, 0);
    for (const char* dependency : {"curl", "openssl", "libc6", "libcurl4", "libqt6widgets6"})
        EXPECT_NE(depends.out.find(dependency), std::string::npos) << depends.out;
}

// The unpacked agent against the stand-ins, from the folder dpkg would install it to.
class UnpackedAgentTest : public e2e::AgentTest {
protected:
    void SetUp() override {
        e2e::AgentTest::SetUp();
        deb_ = package_path();
        ASSERT_FALSE(deb_.empty());
        unpack(deb_, root_);
    }
    std::string deb_;
};

TEST_F(UnpackedAgentTest, RunsFromTheInstalledBundleAndPosts) {
    dashboard_->set_config({{"dashboards", json::array({{{"subdomain", "acme"}, {"get", {"C02PKG000001", "C02PKG000002"}}}})}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000300001", "it@acme.example", {{"acme", entry("acme", "ACME-KEY")}});

    auto run = standin::run_program({root_ + kAgent, "--run", "--all"},
                                    {"TESSALY_ROOT=" + root_, "TESSALY_GSX_HOST=" + gsx_->host(),
                                     "CURL_CA_BUNDLE=" + pki_->ca_cert},
                                    std::chrono::seconds(120));
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(e2e::with_method(dashboard_->requests(), "POST").size(), 2u) << run.err;
    EXPECT_EQ(e2e::operations(gsx_->requests(), "WarrantyStatus").size(), 2u);
    EXPECT_NE(settings("0000300001", "acme").get("Diagnostics").get("LastSuccess").to_text(), "");
}

TEST_F(UnpackedAgentTest, TheDesktopProgramStartsFromTheInstalledBundle) {
    auto r = run_program({root_ + kBundle + "/Contents/MacOS/Tessaly", "--describe-windows"},
                         {"TESSALY_ROOT=" + root_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("\"Tessaly Tool\""), std::string::npos) << r.out.substr(0, 400);
}

// The units in a copy of this machine's unit folder, so that verify finds the targets they
// name and the agent they start without anything being installed, with the drop-in that the
// package's configuration writes (`admin_group_conf`): verify finds nothing to say, and the
// service is hardened and bounded.
void expect_units_verify_and_harden(const std::string& deb, const std::string& admin_group_conf) {
    testsupport::ScratchFolder tmp("units");
    const std::string root = tmp / "root";
    unpack(deb, root);
    fs::create_directories(root + "/lib/systemd/system");
    auto copy = run_program({"cp", "-an", "/lib/systemd/system/.", root + "/lib/systemd/system/"});
    ASSERT_EQ(copy.exit_code, 0) << copy.err;

    const std::string dropin = root + "/etc/systemd/system/tessaly-agent.service.d";
    fs::create_directories(dropin);
    std::ofstream(dropin + "/admin-group.conf") << admin_group_conf;
    // verify opens the units' Documentation= pages: the package's own, not the machine's.
    auto verify = run_program({"systemd-analyze", "verify", "--root=" + root, "tessaly-agent.service",
                               "tessaly-agent.timer"},
                              {"MANPATH=" + root + "/usr/share/man"});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.err, "") << "verify warns about\n" << admin_group_conf;

    auto security = run_program({"systemd-analyze", "security", "--offline=yes", "--root=" + root,
                                 "tessaly-agent.service"});
    std::smatch m;
    const std::string all = security.out + security.err;
    ASSERT_TRUE(std::regex_search(all, m, std::regex(R"(Overall exposure level for tessaly-agent\.service: (\d+\.\d))")))
        << all;
    EXPECT_LE(std::stod(m[1]), 1.6) << all;
    // Not root, no capability at all, and bounded in memory and tasks.
    std::ifstream unit(root + "/usr/lib/systemd/system/tessaly-agent.service");
    std::stringstream text;
    text << unit.rdbuf();
    for (const char* line : {"\nUser=tessaly\n", "\nCapabilityBoundingSet=\n", "\nMemoryMax=", "\nTasksMax="})
        EXPECT_NE(text.str().find(line), std::string::npos) << line;
}

TEST_F(PackageTest, UnitsVerifyAndTheServiceIsHardened) {
    if (!have("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
    // As the configuration writes it for the group sudo (27 on Debian).
    expect_units_verify_and_harden(deb_, "[Service]\nSupplementaryGroups=27\n");
}

TEST_F(PackageTest, TheDesktopEntryIsValid) {
    if (!have("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    testsupport::ScratchFolder tmp("entry");
    unpack(deb_, tmp.path());
    // Hints left out: "System;Settings;" names two main categories on purpose, so that the
    // entry shows under both.
    auto r = run_program({"desktop-file-validate", "--no-hints", tmp / "usr/share/applications/tessaly.desktop"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out + r.err, "");
}

TEST_F(PackageTest, LintianFindsNoErrorAndNoFaultOfTheManualPages) {
    if (!have("lintian")) GTEST_SKIP() << "lintian is not installed";
    auto r = run_program({"lintian", "--tag-display-limit", "0", "--info", "--pedantic", deb_}, {}, std::chrono::seconds(240));
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("E:", 0), 0u) << line;
        // no-manual-page, groff-message, bad-whatis-entry and the other tags of manual pages.
        for (const char* about : {"manual-page", "groff", "whatis", "manpage"})
            EXPECT_EQ(line.find(about), std::string::npos) << line;
    }
}

// The pages as installed: each renders without a warning where a reader's terminal and
// lintian render it, has the sections a reader looks for, and names every option and
// variable that its program's --help names.
TEST_F(PackageTest, ManualPagesRenderCleanlyAndMatchTheHelp) {
    if (!have("man") || !have("groff")) GTEST_SKIP() << "man-db or groff is not installed";
    testsupport::ScratchFolder tmp("man");
    unpack(deb_, tmp.path());
    struct Page {
        std::string path;
        std::string program;
        std::vector<std::string> sections;
    };
    const std::vector<std::string> common{"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS"};
    std::vector<std::string> agent_sections = common;
    agent_sections.insert(agent_sections.end(), {"THE HOURLY RUN", "WHO RUNS WHAT", "GIVING AN ADMINISTRATOR ACCESS"});
    std::vector<std::string> app_sections = common;
    app_sections.push_back("ACCESS");
    const std::vector<Page> pages = {
        {tmp / "usr/share/man/man8/vandrel.8.gz", tmp.path() + kAgent, agent_sections},
        {tmp / "usr/share/man/man1/tessaly.1.gz", tmp.path() + kBundle + "/Contents/MacOS/Tessaly", app_sections},
    };
    for (const auto& page : pages) {
        std::string rendered;
        for (const char* width : {"80", "120"}) {
            auto r = run_program({"man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page.path},
                                 {"LC_ALL=C.UTF-8", "MANROFFSEQ=", std::string("MANWIDTH=") + width});
            EXPECT_EQ(r.exit_code, 0) << page.path;
            EXPECT_EQ(r.err, "") << page.path << " at " << width << " columns";
        }
        auto groff = run_program({"sh", "-c", "zcat \"$0\" | groff -ww -man -Tutf8 -z", page.path});
        EXPECT_EQ(groff.exit_code, 0);
        EXPECT_EQ(groff.err, "") << page.path;
        auto text = run_program({"man", "-l", page.path}, {"LC_ALL=C.UTF-8", "MANWIDTH=80", "MAN_KEEP_FORMATTING="});
        for (const auto& section : page.sections)
            EXPECT_NE(text.out.find("\n" + section + "\n"), std::string::npos) << page.path << ": " << section;

        // The page's source, its escaped minus signs read as the program prints them.
        auto source = run_program({"zcat", page.path});
        ASSERT_EQ(source.exit_code, 0);
        const std::string roff = std::regex_replace(source.out, std::regex(R"(\\-)"), "-");
        auto help = run_program({page.program, "--help"}, {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
        ASSERT_EQ(help.exit_code, 0) << help.err;
        std::set<std::string> named;
        const std::regex option(R"((?:^|[\s\[|,])(--?[a-z][a-z_-]*=?))");
        for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator(); ++it)
            named.insert((*it)[1]);
        // The variables: the first words of the lines under "Environment:".
        const auto environment = help.out.find("Environment:\n");
        ASSERT_NE(environment, std::string::npos) << help.out;
        std::istringstream block(help.out.substr(environment));
        std::string line;
        std::getline(block, line);
        const std::regex variable(R"(^  ([A-Z][A-Z_]+)(?:, ([A-Z][A-Z_]+))?\s)");
        while (std::getline(block, line) && !line.empty()) {
            std::smatch m;
            if (!std::regex_search(line, m, variable)) continue;
            for (std::size_t i = 1; i < m.size(); ++i)
                if (m[i].matched) named.insert(m[i]);
        }
        EXPECT_GE(named.size(), 6u) << help.out;
        for (const auto& name : named) EXPECT_NE(roff.find(name), std::string::npos) << page.path << " does not name " << name;
    }
}

// dpkg for real: only as root, and only where neither Tessaly nor its support folder is present,
// so that an administrator's installation is never touched.
TEST_F(PackageTest, InstallsEnablesTheTimerAndRemovalKeepsTheRecords) {
    if (geteuid() != 0) GTEST_SKIP() << "installing needs root";
    if (fs::exists(kBundle) || fs::exists(kSupportFolder) || fs::exists("/usr/bin/vandrel") ||
        run_program({"dpkg-query", "-W", "tessaly"}).exit_code == 0)
        GTEST_SKIP() << "Tessaly is installed on this machine; not touching it";

    std::vector<std::string> made;  // parent folders that the test (through dpkg) brought into being
    for (const std::string dir : {"/Applications", "/Library", "/Library/Application Support"})
        if (!fs::exists(dir)) made.push_back(dir);

    const bool had_user = ::getpwnam("tessaly") != nullptr;
    auto install = run_program({"dpkg", "-i", deb_}, {"DEBIAN_FRONTEND=noninteractive"}, std::chrono::seconds(120));
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    EXPECT_TRUE(fs::exists(kAgent));
    EXPECT_TRUE(fs::is_symlink("/usr/bin/tessaly"));
    EXPECT_TRUE(fs::is_symlink("/etc/systemd/system/timers.target.wants/tessaly-agent.timer"))
        << "installing enables the hourly timer";
    // The system user of the hourly run, and the support folder for the administrators' group,
    // so that the first company can be added before any run.
    const struct passwd* user = ::getpwnam("tessaly");
    ASSERT_NE(user, nullptr) << "installing made no system user";
    EXPECT_LT(user->pw_uid, 1000u);
    EXPECT_EQ(std::string(user->pw_shell), "/usr/sbin/nologin");
    const struct group* admins = ::getgrnam("sudo");
    for (const std::string& folder : {kSupportFolder, kSupportFolder + "/companies", kSupportFolder + "/log"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder << " was not made";
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
        EXPECT_EQ(st.st_mode & 07777, 02770u) << folder;
        EXPECT_EQ(st.st_uid, 0u) << folder;
        if (admins) {
            EXPECT_EQ(st.st_gid, admins->gr_gid) << folder;
        }
    }
    const std::string dropin = "/etc/systemd/system/tessaly-agent.service.d/admin-group.conf";
    const auto dropin_text = [&] {
        std::ifstream groups(dropin);
        std::stringstream said;
        said << groups.rdbuf();
        return said.str();
    };
    if (admins) {
        EXPECT_NE(dropin_text().find("\nSupplementaryGroups=" + std::to_string(admins->gr_gid) + "\n"), std::string::npos)
            << dropin_text();
    }

    // The administrators' data, as a run would have left it, and a member's hard link to a
    // file of root's.
    const std::string company = kSupportFolder + "/companies/0000300009";
    fs::create_directories(company);
    std::ofstream(company + "/0000300009.plist") << "<plist version=\"1.0\"><dict/></plist>\n";
    testsupport::ScratchFolder outside("root-only");
    const std::string secret = outside / "secret";
    std::ofstream(secret) << "root only\n";
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(::link(secret.c_str(), (company + "/notes").c_str()), 0);

    // A group of Tessaly's own, given to the folder as the manual says, with a name that a unit
    // file would take for a specifier; the reconfiguration gives it to the hourly service.
    const std::string own_group = "tessaly-test%n";
    ASSERT_EQ(run_program({"groupadd", own_group}).exit_code, 0);
    const std::unique_ptr<const std::string, void (*)(const std::string*)> own_group_goes(
        &own_group, [](const std::string* name) { run_program({"groupdel", *name}); });
    const struct group* own = ::getgrnam(own_group.c_str());
    ASSERT_NE(own, nullptr);
    const gid_t own_gid = own->gr_gid;
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"chmod", "2750", kSupportFolder},
          {"find", kSupportFolder, "-mindepth", "1", "-maxdepth", "1", "-type", "d", "(", "-name", "companies", "-o",
           "-name", "log", ")", "-exec", "chgrp", own_group, "{}", "+"},
          {"chgrp", own_group, kSupportFolder},
          {"chmod", "2770", kSupportFolder}}) {
        auto done = run_program(step);
        EXPECT_EQ(done.exit_code, 0) << step[0] << ": " << done.err;
    }
    auto reconfigure = run_program({"dpkg-reconfigure", "tessaly"}, {"DEBIAN_FRONTEND=noninteractive"},
                                   std::chrono::seconds(120));
    EXPECT_EQ(reconfigure.exit_code, 0) << reconfigure.out << reconfigure.err;
    for (const std::string& folder : {kSupportFolder, kSupportFolder + "/companies", kSupportFolder + "/log"}) {
        struct stat st {};
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_gid, own_gid) << folder;
        EXPECT_EQ(st.st_mode & 07777, 02770u) << folder;
    }
    struct stat secret_st {};
    ASSERT_EQ(::stat(secret.c_str(), &secret_st), 0);
    EXPECT_EQ(secret_st.st_gid, 0u) << "the procedure gave a hard-linked file of root's to the group";
    EXPECT_NE(dropin_text().find("\nSupplementaryGroups=" + std::to_string(own_gid) + "\n"), std::string::npos)
        << dropin_text();
    if (have("systemd-analyze")) expect_units_verify_and_harden(deb_, dropin_text());

    auto remove = run_program({"dpkg", "-r", "tessaly"}, {}, std::chrono::seconds(120));
    EXPECT_EQ(remove.exit_code, 0) << remove.out << remove.err;
    EXPECT_FALSE(fs::exists(kAgent));
    EXPECT_FALSE(fs::exists("/usr/bin/tessaly"));
    EXPECT_FALSE(fs::exists("/etc/systemd/system/timers.target.wants/tessaly-agent.timer"))
        << "removing leaves the timer enabled";
    EXPECT_TRUE(fs::exists(company + "/0000300009.plist")) << "removing took the records";

    auto purge = run_program({"dpkg", "-P", "tessaly"}, {}, std::chrono::seconds(120));
    EXPECT_EQ(purge.exit_code, 0) << purge.out << purge.err;
    EXPECT_TRUE(fs::exists(company + "/0000300009.plist")) << "purging took the records";
    EXPECT_FALSE(fs::exists("/etc/systemd/system/tessaly-agent.timer")) << "purging left the timer masked";
    EXPECT_FALSE(fs::exists(dropin)) << "purging left the service's group";
    EXPECT_NE(::getpwnam("tessaly"), nullptr) << "purging removed the user who owns files in the support folder";

    fs::remove_all(kSupportFolder);
    // This machine as it was: without the user, when the test brought it.
    if (!had_user) {
        run_program({"userdel", "tessaly"});
        run_program({"groupdel", "tessaly"});
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        std::error_code ignored;
        fs::remove(*it, ignored);  // only if empty
    }
}

}  // namespace
