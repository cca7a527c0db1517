// The Debian package as an administrator gets it: what it holds, its programs run from where
// dpkg puts them, its units and desktop entry judged by the system's own tools, lintian's
// verdict, and (as root, on a machine without Tessaly) a real installation and removal that
// keeps the administrators' records.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "standin_harness.h"
#include "vandrel_e2e/agent_fixture.h"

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
          std::string("/usr/share/doc/tessaly/copyright")})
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
// name and the agent they start without anything being installed.
TEST_F(PackageTest, UnitsVerifyAndTheServiceIsHardened) {
    if (!have("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
    standin::TempDir tmp("tessaly-units");
    const std::string root = tmp.file("root");
    unpack(deb_, root);
    fs::create_directories(root + "/lib/systemd/system");
    auto copy = run_program({"cp", "-an", "/lib/systemd/system/.", root + "/lib/systemd/system/"});
    ASSERT_EQ(copy.exit_code, 0) << copy.err;

    auto verify = run_program({"systemd-analyze", "verify", "--root=" + root, "tessaly-agent.service",
                               "tessaly-agent.timer"});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.err, "") << "verify warns";

    auto security = run_program({"systemd-analyze", "security", "--offline=yes", "--root=" + root,
                                 "tessaly-agent.service"});
    std::smatch m;
    const std::string all = security.out + security.err;
    ASSERT_TRUE(std::regex_search(all, m, std::regex(R"(Overall exposure level for tessaly-agent\.service: (\d+\.\d))")))
        << all;
    EXPECT_LE(std::stod(m[1]), 2.5) << all;
}

TEST_F(PackageTest, TheDesktopEntryIsValid) {
    if (!have("desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    standin::TempDir tmp("tessaly-entry");
    unpack(deb_, tmp.path());
    // Hints left out: "System;Settings;" names two main categories on purpose, so that the
    // entry shows under both.
    auto r = run_program({"desktop-file-validate", "--no-hints", tmp.file("usr/share/applications/tessaly.desktop")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out + r.err, "");
}

TEST_F(PackageTest, LintianFindsNoError) {
    if (!have("lintian")) GTEST_SKIP() << "lintian is not installed";
    auto r = run_program({"lintian", "--tag-display-limit", "0", deb_}, {}, std::chrono::seconds(240));
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) EXPECT_NE(line.rfind("E:", 0), 0u) << line;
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

    auto install = run_program({"dpkg", "-i", deb_}, {"DEBIAN_FRONTEND=noninteractive"}, std::chrono::seconds(120));
    ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
    EXPECT_TRUE(fs::exists(kAgent));
    EXPECT_TRUE(fs::is_symlink("/usr/bin/tessaly"));
    EXPECT_TRUE(fs::is_symlink("/etc/systemd/system/timers.target.wants/tessaly-agent.timer"))
        << "installing enables the hourly timer";
    EXPECT_FALSE(fs::exists(kSupportFolder)) << "installing made the support folder";

    // The administrators' data, as a run would have left it.
    const std::string company = kSupportFolder + "/companies/0000300009";
    fs::create_directories(company);
    std::ofstream(company + "/0000300009.plist") << "<plist version=\"1.0\"><dict/></plist>\n";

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

    fs::remove_all(kSupportFolder);
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        std::error_code ignored;
        fs::remove(*it, ignored);  // only if empty
    }
}

}  // namespace
