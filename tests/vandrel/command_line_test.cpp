// The agent's command line as read before anything is touched: which job a valid line asks
// for, with which values, and which lines end the agent at once.
#include "vandrel/command_line.h"

#include <gtest/gtest.h>

namespace vandrel {
namespace {

using Ask = CommandLine::Ask;
using Job = CommandLine::Job;

// Puts a program path in front, as a real argument vector has one, so the tables list just what
// follows it.
CommandLine read(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/usr/bin/vandrel");
    return read_command_line(arguments);
}

// Flattens the switches into one text, in the order they were given, so that order and repeats can
// be compared at once: two subdomains give "subdomain=x;subdomain=y;".
std::string said(const CommandLine& line) {
    std::string out;
    for (const auto& s : line.switches) out += (s.serial ? "serial=" : "subdomain=") + s.value + ";";
    return out;
}

TEST(CommandLine, ValidLinesChooseTheJobAndKeepEverySwitchInOrder) {
    struct Case {
        std::vector<std::string> args;
        Job job;
        std::optional<std::string> subdomain, serial;
        std::string switches;
        bool debug = false;
    };
    // Rows leave out what they expect to be unset. When a value has several parts around equals
    // signs, the last part that is not empty counts: both x=demo and demo= give demo. When a
    // switch is repeated, the last value wins, while the list of switches keeps both. The full run
    // needs --run and --all, in either order.
    const std::vector<Case> cases = {
        {{}, Job::None, {}, {}, ""},
        {{"--log"}, Job::None, {}, {}, "", true},
        {{"--all", "--run"}, Job::Run, {}, {}, ""},
        {{"--run", "--log", "--all"}, Job::Run, {}, {}, "", true},
        // The full run comes before the single runs; the subdomain only says its line.
        {{"--subdomain=demo", "--run", "--all"}, Job::Run, "demo", {}, "subdomain=demo;"},
        {{"--subdomain=demo", "--serial=X", "--all", "--run"}, Job::Run, "demo", "X", "subdomain=demo;serial=X;"},
        {{"--serial=X", "--subdomain=demo"}, Job::Serial, "demo", "X", "serial=X;subdomain=demo;"},
        {{"--subdomain=demo"}, Job::Subdomain, "demo", {}, "subdomain=demo;"},
        {{"--subdomain=x=demo"}, Job::Subdomain, "demo", {}, "subdomain=demo;"},
        {{"--subdomain=demo="}, Job::Subdomain, "demo", {}, "subdomain=demo;"},
        {{"--subdomain=x", "--subdomain=y"}, Job::Subdomain, "y", {}, "subdomain=x;subdomain=y;"},
        // The conversion comes first of all and uses no other option.
        {{"--convert_plists", "--run", "--all", "--log"}, Job::Convert, {}, {}, "", true},
        {{"--subdomain=demo", "--convert_plists"}, Job::Convert, "demo", {}, "subdomain=demo;"},
    };
    for (const auto& c : cases) {
        const CommandLine line = read(c.args);
        const std::string what = ::testing::PrintToString(c.args);
        // Job and values matter just for a line that asks for work, so a refused line stops the
        // test here and shows its problem.
        ASSERT_EQ(line.ask, Ask::Work) << what << ": " << line.problem;
        EXPECT_EQ(line.job, c.job) << what;
        EXPECT_EQ(line.subdomain, c.subdomain) << what;
        EXPECT_EQ(line.serial, c.serial) << what;
        EXPECT_EQ(said(line), c.switches) << what;
        EXPECT_EQ(line.debug, c.debug) << what;
    }
}

TEST(CommandLine, TheFirstArgumentThatAsksOrIsWrongDecides) {
    struct Case {
        std::vector<std::string> args;
        Ask ask;
        std::string problem;  // the start of it
    };
    // Arguments are read from left to right, so -h before a bad option still gives help, and a bad
    // option before --help is an error. A missing companion shows at the end of the line:
    // --serial=X followed by --help gives help. That check also comes before the choice of job,
    // which is why --serial=X with --convert_plists is refused although the conversion uses no
    // serial.
    const std::vector<Case> cases = {
        {{"--help"}, Ask::Help, ""},
        {{"-h", "--bogus"}, Ask::Help, ""},
        {{"--run", "--all", "--version"}, Ask::Version, ""},
        {{"--bogus", "--help"}, Ask::Wrong, "unknown option \"--bogus\""},
        {{"--subdomain=", "--help"}, Ask::Wrong, "Subdomain switch used but no subdomain entered"},
        {{"-help"}, Ask::Wrong, "unknown option \"-help\""},
        {{"--help=1"}, Ask::Wrong, "unknown option \"--help=1\""},
        {{"--subdomain"}, Ask::Wrong, "unknown option \"--subdomain\""},
        {{"--ALL", "--run"}, Ask::Wrong, "unknown option \"--ALL\""},
        {{" --all", "--run"}, Ask::Wrong, "unexpected argument \" --all\""},
        {{"run"}, Ask::Wrong, "unexpected argument \"run\""},
        // Companions are checked once the whole line is read.
        {{"--run"}, Ask::Wrong, "--run needs --all"},
        {{"--all", "--log"}, Ask::Wrong, "--all needs --run"},
        {{"--run", "--all", "--serial=X"}, Ask::Wrong,
         "Single serial selected to run, but no subdomain. Set a subdomain with --subdomain= to run the serial"},
        {{"--serial=X", "--convert_plists"}, Ask::Wrong, "Single serial selected to run"},
        {{"--serial=X", "--help"}, Ask::Help, ""},
    };
    for (const auto& c : cases) {
        const CommandLine line = read(c.args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(line.ask, c.ask) << what << ": " << line.problem;
        // Compares just the beginning, so long messages can be given in part. An empty expectation
        // matches any text, so the help and version rows do not check the problem.
        EXPECT_EQ(line.problem.substr(0, c.problem.size()), c.problem) << what;
        EXPECT_FALSE(line.problem_on_stdout) << what;
    }
    // The one text that has always gone to standard output.
    const CommandLine serial = read({"--serial=="});
    EXPECT_EQ(serial.ask, Ask::Wrong);
    EXPECT_TRUE(serial.problem_on_stdout);
    // Nothing is left of the value once its equals sign is taken away, so it counts as missing.
    EXPECT_EQ(serial.problem, "Serial switch used but no serial entered, specify one with --serial=\"C02K64NQFFT1\"");
}

}  // namespace
}  // namespace vandrel
