// The desktop program's command line: which diagnostics a line asks for. What it prints and
// the refused lines are tested on the built program (main_describe_windows_test.cpp).
#include "tessaly/command_line.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(CommandLine, TheLastDiagnosticsCountAndARelaunchChangesNothing) {
    using Ask = CommandLine::Ask;
    struct Case {
        std::vector<std::string> args;
        Ask ask;
        bool with_editor;
        std::string folder;
    };
    const std::vector<Case> cases = {
        {{}, Ask::Windows, false, ""},
        {{"--authed"}, Ask::Windows, false, ""},
        {{"--describe-windows=editor", "--authed"}, Ask::Describe, true, ""},
        {{"--screenshot=editor", "pictures", "--describe-windows"}, Ask::Describe, false, ""},
        {{"--describe-windows=editor", "--screenshot", "pictures"}, Ask::Screenshot, false, "pictures"},
        // The folder is any name that is not an option.
        {{"--screenshot", "--help"}, Ask::Wrong, false, ""},
        {{"--screenshot", "x y"}, Ask::Screenshot, false, "x y"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"Tessaly"};
        arguments.insert(arguments.end(), c.args.begin(), c.args.end());
        const CommandLine line = read_command_line(arguments);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(line.ask, c.ask) << what << ": " << line.problem;
        EXPECT_EQ(line.with_editor, c.with_editor) << what;
        EXPECT_EQ(line.folder, c.folder) << what;
    }
}

}  // namespace
}  // namespace tessaly
