// The agent's command line, run as a process.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "agent_fixture.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "support/scratch_folder.h"

using nlohmann::json;
using platform::Value;

namespace e2e {

// Every save prints its certificate export command; the rest is what the command line says.
std::string without_export_lines(const std::string& out) {
    // Makes exact comparison of standard output possible: "openssl pkcs12 -export ..." followed by
    // "Could not connect to GSX." leaves just "Could not connect to GSX.\n". Each line kept gets a
    // newline, so a last line without one gains it.
    std::string kept;
    for (const auto& line : lines_with(out, ""))
        if (line.rfind("openssl pkcs12 -export ", 0) != 0) kept += line + "\n";
    return kept;
}

// One company, one dashboard and one serial, so that the number of requests alone tells which job
// the agent did.
class CommandLine : public AgentTest {
protected:
    void SetUp() override {
        AgentTest::SetUp();
        dashboard_->set_config({{"dashboards", {{{"subdomain", "demo"}, {"get", {"C02K64NQFFT1"}}}}}});
        gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
        add_company("0000100001", "one@example.com", {{"demo", entry("demo", "KD")}});
    }
    // Counts the list fetches since the start of the test, not since the last run, so a test with
    // several runs has to compare with an earlier count.
    std::size_t fetches() {
        std::size_t n = 0;
        for (const auto& r : dashboard_->requests()) n += r["method"] == "GET";
        return n;
    }
};

// Runs the agent once for each command line and tells the job from its traffic: a full run makes 1
// GET and 2 GSX requests, a subdomain run 1 and 0, a serial run 0 and 2, and no job makes none.
TEST_F(CommandLine, OptionsChooseTheJob) {
    struct Case {
        std::vector<std::string> args;
        std::string job;  // "none", "full", "subdomain", "serial"
        std::string out;  // standard output, exactly
        std::vector<std::string> lines;  // lines of the log that must appear, once each
    };
    // The less obvious lines: --run --all wins over a subdomain named beside it, the order of the
    // options does not matter, stray equals signs are dropped so that "x=demo" and "demo=" both
    // mean demo, and of two --subdomain options the last one counts.
    const std::vector<Case> cases = {
        {{}, "none", "", {}},
        {{"--log"}, "none", "", {}},
        {{"--all", "--run"}, "full", "", {"Found flag to run all companies"}},
        {{"--subdomain=demo", "--run", "--all", "--log"}, "full", "", {"Using subdomain demo"}},
        {{"--subdomain=demo"}, "subdomain", "", {"Single company set to run"}},
        {{"--subdomain=x=demo"}, "subdomain", "", {"Single company set to run"}},
        {{"--subdomain=demo="}, "subdomain", "", {"Single company set to run"}},
        {{"--subdomain=x", "--subdomain=demo"}, "subdomain", "", {"Single company set to run"}},
        {{"--serial=C02K64NQFFT1", "--subdomain=demo"}, "serial", "",
         {"Performing single serial number run on C02K64NQFFT1", "Single serial set to run"}},
    };
    for (const auto& c : cases) {
        std::size_t fetches_before = fetches();
        std::size_t gsx_before = gsx_->requests().size();
        auto result = run_agent(c.args);
        std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(result.exit_code, 0) << what << result.err;
        EXPECT_EQ(without_export_lines(result.out), c.out) << what;
        // Exactly once: a line that is missing and a line logged twice both fail.
        for (const auto& line : c.lines) EXPECT_EQ(lines_with(result.err, line).size(), 1u) << what << "\n" << result.err;
        std::size_t new_fetches = fetches() - fetches_before;
        std::size_t new_gsx = gsx_->requests().size() - gsx_before;
        if (c.job == "none") {
            // The sum of two unsigned counts is 0 only if both are, so one check covers the
            // dashboard and GSX.
            EXPECT_EQ(new_fetches + new_gsx, 0u) << what;
        } else if (c.job == "full") {
            EXPECT_EQ(new_fetches, 1u) << what;
            EXPECT_EQ(new_gsx, 2u) << what;  // authenticate and one lookup
        } else if (c.job == "subdomain") {
            EXPECT_EQ(new_fetches, 1u) << what;
            // A run of one subdomain fetches and stores the list but asks GSX nothing, not even
            // for a session.
            EXPECT_EQ(new_gsx, 0u) << what;
        } else if (c.job == "serial") {
            // The serial comes from the command line, so no list is fetched; the two GSX requests
            // are the session and the one lookup.
            EXPECT_EQ(new_fetches, 0u) << what;
            EXPECT_EQ(new_gsx, 2u) << what;
        }
    }
}

// A run of one serial is a question only: the record's file must be the same to the byte, so not
// even a time of the run may be written, and the dashboard gets no result.
TEST_F(CommandLine, SingleSerialRunChangesNoRecord) {
    auto before = platform::files::read(company_folder("0000100001") + "/0000100001.plist");
    auto result = run_agent({"--subdomain=demo", "--serial=C02K64NQFFT1"});
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(*platform::files::read(company_folder("0000100001") + "/0000100001.plist"), *before);
    EXPECT_EQ(lines_with(result.err, "Single run complete, exiting").size(), 1u);
    for (const auto& r : dashboard_->requests()) EXPECT_NE(r["method"], "POST");
}

TEST_F(CommandLine, SingleSerialRunWithoutGsxSaysSoOnStandardOutput) {
    // Refusing the session rather than the lookup means that the serial is never asked for at all.
    gsx_->set_config({{"authenticate", {{"kind", "status"}, {"status", 500}}}});
    auto result = run_agent({"--subdomain=demo", "--serial=C02K64NQFFT1"});
    ASSERT_EQ(result.exit_code, 1) << "the lookup asked for was not made";
    // The user at the terminal reads the reason on standard output, while the log line with the
    // serial and the subdomain goes to standard error.
    EXPECT_EQ(without_export_lines(result.out), "Could not connect to GSX.\n");
    EXPECT_EQ(lines_with(result.err, "GSX Failure. Skipping C02K64NQFFT1 for demo").size(), 1u) << result.err;
}

// The run of a subdomain and the run of a serial both have to find the company first; each is
// tried with a name no company has.
TEST_F(CommandLine, UnknownSubdomainFailsAndLeavesNoMarker) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--subdomain=nobody"}, {"--subdomain=nobody", "--serial=C02K64NQFFT1"}}) {
        auto result = run_agent(args);
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_EQ(lines_with(result.err, "No company for nobody found in configuration folder").size(), 1u) << result.err;
        EXPECT_FALSE(platform::files::exists(support_folder() + "/run.pid")) << "the run has ended";
    }
    // Checked after both runs: the search for the company fails before anything is asked of the
    // dashboard or of GSX.
    EXPECT_EQ(fetches(), 0u);
    EXPECT_TRUE(gsx_->requests().empty());
}

// The counterpart of the full run: the list is stored and marked complete, but no time of a run is
// recorded.
TEST_F(CommandLine, SingleSubdomainRunStoresTheListOnly) {
    auto result = run_agent({"--subdomain=demo"});
    ASSERT_EQ(result.exit_code, 0);
    Value demo = settings("0000100001", "demo");
    EXPECT_EQ(demo.get("serials"), Value::array({"C02K64NQFFT1"}));
    EXPECT_TRUE(demo.get("serial_check_complete").truthy());
    // Passes for an entry without Diagnostics and for one whose Diagnostics lack LastRunTime; only
    // a recorded run time fails.
    EXPECT_FALSE(demo.contains("Diagnostics") && demo.get("Diagnostics").contains("LastRunTime"));
    EXPECT_FALSE(platform::files::exists(support_folder() + "/run.pid"));
}

// --convert_plists takes the place of the run even when --run --all stands beside it, so no list
// is fetched. --log does not bring debug lines into the conversion either.
TEST_F(CommandLine, ConversionComesFirstAndRunsAtInfo) {
    auto result = run_agent({"--convert_plists", "--run", "--all", "--log"});
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(fetches(), 0u);
    EXPECT_TRUE(lines_with(result.err, "DEBUG").empty()) << result.err;
}

std::string built_agent() {
    // The path for tests that do not use the AgentTest fixture. Without the variable it is
    // relative to the working directory, so the tests then have to be started from the folder that
    // holds "build".
    const char* build = std::getenv("TESSALY_BUILD_DIR");
    return std::string(build ? build : "build") + "/Tessaly.app/Contents/Library/vandrel.app/Contents/MacOS/vandrel";
}

// Everything below `folder`, relative to it.
std::vector<std::string> tree(const std::string& folder) {
    // The iterator throws if `folder` does not exist, and it promises no order, so a result with
    // several entries would need sorting before a comparison.
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        found.push_back(std::filesystem::relative(entry.path(), folder).string());
    return found;
}

// Help, the version and wrong command lines end the agent before it makes the support folder
// or a log, even as root (as CI runs it), which would make the folder first thing; the first
// argument that asks or is wrong decides. A valid line with nothing to do still sets up.
TEST(CommandLineAnswers, HelpVersionAndWrongLinesTouchNothing) {
    testsupport::ScratchFolder tmp("cli");
    const std::string root = tmp / "root";
    // Made beforehand because tree() needs it to exist; from then on, whatever appears in it was
    // put there by the agent.
    std::filesystem::create_directory(root);
    // The version the bundle says.
    auto info = platform::plist::read_dictionary_file(
        std::filesystem::path(built_agent()).parent_path().parent_path().string() + "/Info.plist");
    // Two steps up from Contents/MacOS/vandrel is Contents, where Info.plist lies. Reading the
    // version there keeps the test right when the version changes.
    ASSERT_TRUE(info.ok());
    const std::string version = info.value().get("CFBundleShortVersionString").string_or("");
    // With no version in the bundle, the line expected of --version would hold the program's name
    // alone and prove nothing.
    ASSERT_FALSE(version.empty());

    // Has two parts to play: the first line of the help, and the text that must also appear on
    // standard error after every wrong command line.
    const std::string usage = "Usage: vandrel --run --all [--log]\n";
    const std::string no_subdomain =
        "vandrel: Single serial selected to run, but no subdomain. Set a subdomain with --subdomain= to run the serial\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;  // standard output, exactly; the help's first line for the help
        std::string err;  // what standard error begins with; empty: nothing on it
    };
    // The first decisive argument wins: "--help --bogus" is answered with the help and status 0,
    // "--bogus --help" with the error and status 2. A value of nothing but "=" counts as no
    // subdomain. An empty --serial= is the one wrong line here that writes its message to standard
    // output and leaves just the usage for standard error.
    const std::vector<Case> cases = {
        {{"--help"}, 0, usage, ""},
        {{"-h"}, 0, usage, ""},
        {{"--run", "--all", "--help", "--bogus"}, 0, usage, ""},
        {{"--version"}, 0, "vandrel " + version + "\n", ""},
        {{"--bogus"}, 2, "", "vandrel: unknown option \"--bogus\"\n" + usage},
        {{"--bogus", "--help"}, 2, "", "vandrel: unknown option \"--bogus\"\n" + usage},
        {{"--all=1", "--run"}, 2, "", "vandrel: unknown option \"--all=1\"\n" + usage},
        {{"update"}, 2, "", "vandrel: unexpected argument \"update\""},
        {{"--run"}, 2, "", "vandrel: --run needs --all"},
        {{"--all"}, 2, "", "vandrel: --all needs --run"},
        {{"--serial=X"}, 2, "", no_subdomain + usage},
        {{"--run", "--all", "--serial=X"}, 2, "", no_subdomain + usage},
        {{"--subdomain=", "--run", "--all"}, 2, "",
         "vandrel: Subdomain switch used but no subdomain entered, specificy one with --subdomain=\"demo\"\n" + usage},
        {{"--subdomain=demo", "--subdomain=="}, 2, "", "vandrel: Subdomain switch used but no subdomain entered"},
        {{"--serial="}, 2, "Serial switch used but no serial entered, specify one with --serial=\"C02K64NQFFT1\"\n", usage},
    };
    for (const auto& c : cases) {
        const std::string what = ::testing::PrintToString(c.args);
        std::vector<std::string> argv{built_agent()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Started directly, with a root of this test's own, since the fixture would already have
        // put a support folder there.
        auto r = standin::run_program(argv, {"TESSALY_ROOT=" + root});
        EXPECT_EQ(r.exit_code, c.status) << what << "\n" << r.err;
        // A case that expects the usage line on standard output is a help case; its output is
        // longer than that line, so it is checked by its beginning and by parts of its text.
        if (c.out == usage) {
            // The whole help: the options, the environment and the exit statuses.
            EXPECT_EQ(r.out.rfind(usage, 0), 0u) << what << "\n" << r.out;
            for (const char* part : {"--subdomain=NAME", "--serial=SERIAL", "--convert_plists", "TESSALY_ROOT",
                                     "TESSALY_GSX_HOST", "TESSALY_GSX_TIME_LIMIT", "TESSALY_ADMIN_GROUP", "run.lock",
                                     "Exit status:", "\n  4 ", "128+N", "vandrel(8)"})
                EXPECT_NE(r.out.find(part), std::string::npos) << what << ": " << part;
        } else {
            EXPECT_EQ(r.out, c.out) << what;
        }
        // An expected text is compared with the beginning only, as more may follow it; where none
        // is expected, standard error must be empty.
        if (c.err.empty()) EXPECT_EQ(r.err, "") << what;
        else EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << what << "\n" << r.err;
        // Some cases give just the start of the message, so the usage is looked for separately,
        // anywhere in the output.
        if (c.status == 2) EXPECT_NE(r.err.find(usage), std::string::npos) << what << "\n" << r.err;
        // All cases share one root, so a file left by one of them would fail the later ones too;
        // the first failure names the case to look at.
        EXPECT_EQ(tree(root), std::vector<std::string>{}) << what << (::geteuid() == 0 ? " as root" : "");
    }

    // A valid line with nothing to do sets up as ever: the support folder and its log.
    auto idle = standin::run_program({built_agent(), "--log"}, {"TESSALY_ROOT=" + root});
    EXPECT_EQ(idle.exit_code, 0) << idle.err;
    EXPECT_EQ(idle.out, "");
    EXPECT_TRUE(platform::files::exists(root + "/Library/Application Support/Tessaly/companies"));
    EXPECT_TRUE(platform::files::exists(root + "/Library/Application Support/Tessaly/log"));
}

}  // namespace e2e
