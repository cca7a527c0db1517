// The agent's command line, run as a process.
#include <gtest/gtest.h>

#include "agent_fixture.h"
#include "platform/foundation/files.h"

using nlohmann::json;
using platform::Value;

namespace e2e {

// Every save prints its certificate export command; the rest is what the command line says.
std::string without_export_lines(const std::string& out) {
    std::string kept;
    for (const auto& line : lines_with(out, ""))
        if (line.rfind("openssl pkcs12 -export ", 0) != 0) kept += line + "\n";
    return kept;
}

class CommandLine : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        dashboard_->set_config({{"dashboards", {{{"subdomain", "demo"}, {"get", {"C02K64NQFFT1"}}}}}});
        gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
        add_company("0000100001", "one@example.com", {{"demo", entry("demo", "KD")}});
    }
    std::size_t fetches() {
        std::size_t n = 0;
        for (const auto& r : dashboard_->requests()) n += r["method"] == "GET";
        return n;
    }
};

TEST_F(CommandLine, OptionsChooseTheJob) {
    struct Case {
        std::vector<std::string> args;
        std::string job;  // "none", "full", "subdomain", "serial"
        std::string out;  // standard output, exactly
        std::string line; // a line of the log that must appear
    };
    const std::vector<Case> cases = {
        {{}, "none", "", ""},
        {{"--run"}, "none", "", ""},
        {{"--all"}, "none", "", ""},
        {{"--ALL", "--run"}, "none", "", ""},
        {{"--all=1", "--run"}, "none", "", ""},
        {{"--all", "--run"}, "full", "", "Found flag to run all companies"},
        {{"--subdomain=demo", "--run", "--all", "--log"}, "full", "", "Using subdomain demo"},
        {{"--run", "--all", "--serial=X"}, "none", "",
         "Single serial selected to run, but no subdomain. Set a subdomain with --subdomain= to run the serial"},
        {{"--subdomain=demo"}, "subdomain", "", "Single company set to run"},
        {{"--subdomain=x=demo"}, "subdomain", "", "Single company set to run"},
        {{"--subdomain=demo="}, "subdomain", "", "Single company set to run"},
        {{"--subdomain=x", "--subdomain=demo"}, "subdomain", "", "Single company set to run"},
        {{"--serial=C02K64NQFFT1", "--subdomain=demo"}, "serial", "", "Single serial set to run"},
        {{"--subdomain="}, "none", "",
         "Subdomain switch used but no subdomain entered, specificy one with --subdomain=\"demo\""},
        {{"--subdomain=="}, "none", "", "Subdomain switch used but no subdomain entered"},
        {{"--serial="}, "none", "Serial switch used but no serial entered, specify one with --serial=\"C02K64NQFFT1\"\n",
         "Performing single serial number run on "},
    };
    for (const auto& c : cases) {
        std::size_t fetches_before = fetches();
        std::size_t gsx_before = gsx_->requests().size();
        auto result = run_agent(c.args);
        std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(result.exit_code, 0) << what << result.err;
        EXPECT_EQ(without_export_lines(result.out), c.out) << what;
        if (!c.line.empty()) EXPECT_EQ(lines_with(result.err, c.line).size(), 1u) << what << "\n" << result.err;
        std::size_t new_fetches = fetches() - fetches_before;
        std::size_t new_gsx = gsx_->requests().size() - gsx_before;
        if (c.job == "none") {
            EXPECT_EQ(new_fetches + new_gsx, 0u) << what;
        } else if (c.job == "full") {
            EXPECT_EQ(new_fetches, 1u) << what;
            EXPECT_EQ(new_gsx, 2u) << what;  // authenticate and one lookup
        } else if (c.job == "subdomain") {
            EXPECT_EQ(new_fetches, 1u) << what;
            EXPECT_EQ(new_gsx, 0u) << what;
        } else if (c.job == "serial") {
            EXPECT_EQ(new_fetches, 0u) << what;
            EXPECT_EQ(new_gsx, 2u) << what;
        }
    }
}

TEST_F(CommandLine, SingleSerialRunChangesNoRecord) {
    auto before = platform::files::read(company_folder("0000100001") + "/0000100001.plist");
    auto result = run_agent({"--subdomain=demo", "--serial=C02K64NQFFT1"});
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(*platform::files::read(company_folder("0000100001") + "/0000100001.plist"), *before);
    EXPECT_EQ(lines_with(result.err, "Single run complete, exiting").size(), 1u);
    for (const auto& r : dashboard_->requests()) EXPECT_NE(r["method"], "POST");
}

TEST_F(CommandLine, SingleSerialRunWithoutGsxSaysSoOnStandardOutput) {
    gsx_->set_config({{"authenticate", {{"kind", "status"}, {"status", 500}}}});
    auto result = run_agent({"--subdomain=demo", "--serial=C02K64NQFFT1"});
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(without_export_lines(result.out), "Could not connect to GSX.\n");
    EXPECT_EQ(lines_with(result.err, "GSX Failure. Skipping C02K64NQFFT1 for demo").size(), 1u) << result.err;
}

TEST_F(CommandLine, UnknownSubdomainLeavesTheMarker) {
    auto result = run_agent({"--subdomain=nobody"});
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(lines_with(result.err, "No company for nobody found in configuration folder").size(), 1u);
    EXPECT_TRUE(platform::files::exists(support_folder() + "/run.pid"));
}

TEST_F(CommandLine, SingleSubdomainRunStoresTheListOnly) {
    auto result = run_agent({"--subdomain=demo"});
    ASSERT_EQ(result.exit_code, 0);
    Value demo = settings("0000100001", "demo");
    EXPECT_EQ(demo.get("serials"), Value::array({"C02K64NQFFT1"}));
    EXPECT_TRUE(demo.get("serial_check_complete").truthy());
    EXPECT_FALSE(demo.contains("Diagnostics") && demo.get("Diagnostics").contains("LastRunTime"));
    EXPECT_FALSE(platform::files::exists(support_folder() + "/run.pid"));
}

TEST_F(CommandLine, ConversionComesFirstAndRunsAtInfo) {
    auto result = run_agent({"--convert_plists", "--run", "--all", "--log"});
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(fetches(), 0u);
    EXPECT_TRUE(lines_with(result.err, "DEBUG").empty()) << result.err;
}

}  // namespace e2e
