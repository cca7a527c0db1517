#include <gtest/gtest.h>

#include <fstream>

#include "standin_harness.h"
#include "support/scratch_folder.h"

namespace {

using namespace std::chrono_literals;

TEST(RunProgram, CapturesOutputStatusEnvironmentAndInput) {
    // cat ends only when its input does, so a standard input left open after the text would run
    // into the 10 s limit.
    auto r = standin::run_program({"sh", "-c", "echo \"$GREETING\"; cat; echo oops >&2; exit 3"},
                                  {"GREETING=hello there"}, 10s, "from stdin\n");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.out, "hello there\nfrom stdin\n");
    EXPECT_EQ(r.err, "oops\n");
    EXPECT_FALSE(r.timed_out);
}

TEST(RunProgram, ArgumentsReachTheProgramUnchanged) {
    // Quotes, spaces and shell words travel as they are: no shell is involved.
    const std::vector<std::string> args = {"a b", "'q'", "$HOME", "; rm -rf /", ""};
    // printf reuses its format for each further argument, so each lands in its own brackets on its
    // own line, and the empty last one still shows as "[]".
    std::vector<std::string> argv = {"printf", "[%s]\\n"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = standin::run_program(argv);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "[a b]\n['q']\n[$HOME]\n[; rm -rf /]\n[]\n");
}

TEST(RunProgram, KillsAProgramThatOverrunsItsTime) {
    auto start = std::chrono::steady_clock::now();
    auto r = standin::run_program({"sleep", "30"}, {}, 200ms);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.term_signal, SIGKILL);
    // Far below the 30 s of sleep, so the call returned because of the kill, yet far enough above
    // 200 ms for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunProgram, MissingProgramExits127) {
    auto r = standin::run_program({"/nonexistent/program"});
    EXPECT_EQ(r.exit_code, 127);
}

TEST(ReadJsonLines, LeavesOutAnUnfinishedLastLine) {
    testsupport::ScratchFolder tmp;
    // Of these four lines two count: the blank one is skipped, and the last has neither its value
    // nor a newline.
    std::ofstream(tmp / "log.jsonl") << "{\"a\":1}\n\n{\"b\":2}\n{\"c\":";
    auto lines = standin::read_json_lines(tmp / "log.jsonl");
    // Stops the test here on a wrong count, as the indexing below would run past the end.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["a"], 1);
    EXPECT_EQ(lines[1]["b"], 2);
    EXPECT_TRUE(standin::read_json_lines(tmp / "missing.jsonl").empty());
}

TEST(StandinProcess, ReportsAChildThatNeverPrintsItsPort) {
    // sleep stays alive and silent until the limit; echo prints a line that is no port and exits
    // at once.
    EXPECT_THROW(standin::StandinProcess({"/bin/sleep", "30"}, 200ms), std::runtime_error);
    EXPECT_THROW(standin::StandinProcess({"/bin/echo", "hello"}), std::runtime_error);
}

TEST(StandinProcess, StartupErrorsOfTheServersEndThemWithStatus2) {
    testsupport::ScratchFolder tmp;
    std::ofstream(tmp / "broken.json") << "{not json";
    std::ofstream(tmp / "list.json") << "[1, 2]";
    const std::vector<std::vector<std::string>> cases = {
        {standin::dashboard_standin_path(), "--config", tmp / "broken.json"},
        {standin::dashboard_standin_path(), "--config", tmp / "list.json"},
        {standin::dashboard_standin_path(), "--config", tmp / "missing.json"},
        {standin::dashboard_standin_path(), "--port", "70000"},
        {standin::dashboard_standin_path(), "--cert", tmp / "broken.json"},
        {standin::dashboard_standin_path(), "--bogus"},
        {standin::gsx_standin_path()},  // TLS with a client CA is not optional
        {standin::gsx_standin_path(), "--cert", tmp / "broken.json", "--key", tmp / "broken.json",
         "--client-ca", tmp / "broken.json"},
    };
    for (const auto& argv : cases) {
        auto r = standin::run_program(argv, {}, 10s);
        EXPECT_EQ(r.exit_code, 2) << argv.back() << "\n" << r.err;
        EXPECT_EQ(r.out, "") << argv.back();
    }
}

}  // namespace
