// What the agent's log lines tell, and to whom: no API key in any of them, the system's reason
// for a failed call, and lines fit for the journal when it is the journal that reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "agent_fixture.h"
#include "support/scratch_folder.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace e2e {

namespace {

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> lines_of(const std::string& text) { return lines_with(text, ""); }

}  // namespace

class LogLines : public AgentTest {
protected:
    // Every line of the agent's log files.
    std::string log_files() const {
        std::string all;
        const std::string folder = support_folder() + "/log";
        if (!std::filesystem::is_directory(folder)) return all;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) all += read_whole(entry.path().string());
        return all;
    }
};

TEST_F(LogLines, ADashboardRefusingItsKeyLeavesTheKeyInNoLine) {
    const std::string alpha_key = "KEY-ALPHA-7f3e";
    const std::string beta_key = "KEY-BETA-91c2";
    // alpha's key is refused outright; beta's list comes, but each post is refused with an
    // answer that repeats the key, as a dashboard's error page may.
    dashboard_->set_config(
        {{"dashboards",
          {{{"subdomain", "beta"},
            {"get", {"C02B1"}},
            {"post",
             {{"kind", "status"}, {"status", 401}, {"json", {{"error", "Invalid API key"}, {"api_key", beta_key}}}}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", alpha_key)}, {"beta", entry("beta", beta_key)}});

    auto result = run_agent({"--run", "--all", "--log"});
    ASSERT_EQ(result.exit_code, 1) << "refused keys fail the run\n" << result.err;
    // The keys went where they belong.
    const auto requests = dashboard_->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0]["api_key"], alpha_key);

    const std::string files = log_files();
    for (const auto& [name, text] : {std::pair{"standard error", result.err}, std::pair{"log files", files}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(text.find("KEY-"), std::string::npos) << text;
        // The lines are otherwise whole: the refused fetch with its URL, the refused post with
        // the dashboard's answer.
        EXPECT_EQ(lines_with(text, "Problem checking alpha with error 401, are the subdomain and API keys correct?").size(),
                  1u);
        const auto response = lines_with(text, "<HTTPURLResponse URL: " + dashboard_->applecare_url("alpha") +
                                                   "?api_key=\u2026, status code: 401, headers: {");
        EXPECT_EQ(response.size(), 1u) << text;
        EXPECT_EQ(lines_with(text, "Failed to update warranty data with Korvane Monitoring for beta. Code: 401  "
                                   "Response: {\"api_key\" => \"\u2026\", \"error\" => \"Invalid API key\"}")
                      .size(),
                  1u);
        EXPECT_FALSE(lines_with(text, "Raw data being sent to ZR: ").empty()) << "debug lines are there too";
    }
}

// A run under a low descriptor limit ("ulimit -n"): at each limit, every line about a failed GSX
// call or dashboard request says that there were too many open files, between them the limits
// make both kinds fail, and a run that could not do its work never ends as a good one (a
// companies folder it cannot list holds companies it did not serve). The limits go up to the
// first at which a whole run succeeds: above it, runs are alike.
TEST_F(LogLines, ALowDescriptorLimitIsNamedInTheLinesOfFailedCalls) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02A1"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});

    const std::vector<std::string> gsx_failures = {"WARNING: Unknown error. ", "Certificate expired, GSX calls will fail",
                                                   "WARNING: Received HTTP error while requesting GSX Data",
                                                   "while communicating with GSX regarding"};
    const std::vector<std::string> dashboard_failures = {"Could not connect to Korvane Monitoring",
                                                         "Failed to update warranty data"};
    bool gsx_named = false, dashboard_named = false, succeeded = false;
    std::string runs;
    for (int limit = 4; limit <= 40 && !succeeded; ++limit) {
        auto result = standin::run_program(
            {"prlimit", "--nofile=" + std::to_string(limit), "--", agent_path(), "--run", "--all"}, agent_env({}), 120s);
        runs += "--- limit " + std::to_string(limit) + "\n" + result.err;
        for (const auto& line : lines_of(result.err)) {
            auto any_of = [&](const std::vector<std::string>& parts) {
                return std::any_of(parts.begin(), parts.end(),
                                   [&](const std::string& p) { return line.find(p) != std::string::npos; });
            };
            const bool gsx = any_of(gsx_failures), dashboard = any_of(dashboard_failures);
            if (!gsx && !dashboard) continue;
            const bool named = line.find("Too many open files") != std::string::npos;
            EXPECT_TRUE(named) << "limit " << limit << ": " << line << "\n" << result.err;
            gsx_named |= gsx && named;
            dashboard_named |= dashboard && named;
        }
        const bool posted = !lines_with(result.err, "Successfully posted serial number data for alpha").empty();
        EXPECT_TRUE(posted || result.exit_code != 0) << "limit " << limit << ": nothing posted, and status 0\n"
                                                     << result.err;
        succeeded |= posted;
    }
    EXPECT_TRUE(gsx_named) << runs;
    EXPECT_TRUE(dashboard_named) << runs;
    EXPECT_TRUE(succeeded) << "no limit tried was enough for a whole run\n" << runs;
}

// A record that does not read is said twice: the line every reader of the log knows, and beside
// it the file, the reason and the line of the fault, on the console and in the log file alike.
TEST_F(LogLines, ARecordThatDoesNotReadIsSaidWithTheReadersReason) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", json::array()}}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    const std::string folder = support_folder() + "/companies/0000100002";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/0000100002.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                   "<plist version=\"1.0\">\n"
                                                   "<dict>\n"
                                                   "  <key>SoldTo</key>\n"
                                                   "  <string>0000100002</strin>\n"
                                                   "</dict>\n"
                                                   "</plist>\n";

    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 1) << result.err;
    for (const auto& [name, text] : {std::pair{"standard error", result.err}, std::pair{"log files", log_files()}}) {
        SCOPED_TRACE(name);
        const auto said = lines_with(text, "WARN  WARNING: Failed to read company plist for " + folder);
        const auto reasons = lines_with(text, "WARN  WARNING: " + folder + "/0000100002.plist: ");
        ASSERT_FALSE(said.empty()) << text;
        ASSERT_EQ(reasons.size(), said.size()) << text;
        for (const auto& reason : reasons) EXPECT_TRUE(reason.ends_with("(line 5)")) << reason;
    }
}

TEST_F(LogLines, OnTheJournalsStreamLinesCarryTheirPriorityAndNoTimeStamp) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02A1"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});

    for (bool journal : {true, false}) {
        SCOPED_TRACE(journal ? "journal" : "a file");
        // The stream systemd would hand over: the agent's standard error, named by its device
        // and inode. Without a match the variable is one inherited from elsewhere.
        const std::string err_path = *tmp_ / (journal ? "journal.err" : "file.err");
        std::ofstream(err_path).close();
        struct stat st {};
        ASSERT_EQ(::stat(err_path.c_str(), &st), 0);
        const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + (journal ? 0 : 1));
        std::vector<std::string> argv{agent_path(), "--run", "--all"};
        standin::BackgroundProgram agent(argv, agent_env({"JOURNAL_STREAM=" + stream}), err_path);
        auto result = agent.wait(120s);
        ASSERT_EQ(result.exit_code, 0) << result.err;

        const std::regex journal_line(R"(<[3467]>(ERROR|WARN |INFO |DEBUG) .*)");
        const std::regex stamped_line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (ERROR|WARN |INFO |DEBUG) .*)");
        const auto lines = lines_of(result.err);
        ASSERT_FALSE(lines.empty());
        for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, journal ? journal_line : stamped_line)) << line;
        EXPECT_EQ(lines_with(result.err, journal ? "<4>WARN  Pulling data from " : "WARN  Pulling data from ").size(), 1u);
        EXPECT_EQ(lines_with(result.err, journal ? "<6>INFO  Connection established to GSX" : "INFO  Connection established to GSX")
                      .size(),
                  1u);
        // The log file keeps its time stamps either way.
        for (const auto& line : lines_of(log_files()))
            EXPECT_TRUE(std::regex_match(line, stamped_line)) << line;
    }
}

}  // namespace e2e
