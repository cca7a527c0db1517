// The demo empties the folder it is given: only a new, empty or earlier demo's folder may be it,
// and a line it does not take leaves everything as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "standin_harness.h"
#include "support/scratch_folder.h"

namespace fs = std::filesystem;

namespace {

TEST(DemoFolder, OnlyItsOwnFolderIsEmptiedAndOtherLinesTouchNothing) {
    testsupport::ScratchFolder scratch("demo");
    const fs::path cwd = fs::path(scratch.path()) / "cwd", foreign = fs::path(scratch.path()) / "foreign";
    fs::create_directories(cwd);
    fs::create_directories(foreign);
    std::ofstream(foreign / "notes.txt") << "someone's work\n";

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;  // in standard output or error
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: tessaly-demo [FOLDER]"},
        {{"-h"}, 0, "Usage: tessaly-demo [FOLDER]"},
        {{"--bogus"}, 2, "Usage: tessaly-demo [FOLDER]"},
        {{"one", "two"}, 2, "Usage: tessaly-demo [FOLDER]"},
        {{foreign.string()}, 1, "is not a folder an earlier demo made"},
    };
    const fs::path before = fs::current_path();
    fs::current_path(cwd);
    for (const Case& c : cases) {
        std::vector<std::string> argv{TESSALY_DEMO_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto r = standin::run_program(argv, {}, std::chrono::seconds(30));
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    fs::current_path(before);
    EXPECT_TRUE(fs::is_empty(cwd)) << "a line the demo does not take made a folder";
    EXPECT_TRUE(fs::exists(foreign / "notes.txt"));
}

// Run by root, the agent keeps root's rights in a demo's tree only where nobody else could
// change it: the demo says so at once instead of running an agent that stops.
TEST(DemoFolder, RootIsToldAtOnceWhenOthersCouldChangeTheFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "a refusal of root's; CI runs as root";
    testsupport::ScratchFolder scratch("demo");
    const fs::path open_to_all = fs::path(scratch.path()) / "shared";
    fs::create_directories(open_to_all);
    fs::permissions(open_to_all, fs::perms::all);
    auto r = standin::run_program({TESSALY_DEMO_PROGRAM, (open_to_all / "demo").string()}, {}, std::chrono::seconds(30));
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("may be written by others than root"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Run the demo as an ordinary user"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Created"), std::string::npos) << "companies were made before the refusal";
}

}  // namespace
