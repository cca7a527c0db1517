// The demo empties the folder it is given: only a new, empty or earlier demo's folder may be it,
// and a line it does not take leaves everything as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
