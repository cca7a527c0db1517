#include "vandrel/stop_signals.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "support/scratch_folder.h"

namespace {

ino_t inode_of(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Another run making its marker: a process of its own, which removes the marker it finds and
// makes its own in its place.
void another_run_makes_its_marker() {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        vandrel::StopSignals::make_run_marker();
        ::_exit(platform::files::exists(platform::paths::run_marker()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace

// A run takes away the marker it made, and leaves whatever stands under that name since, even
// a file that got the inode its own marker had.
TEST(RunMarker, ARunRemovesOnlyTheMarkerItMade) {
    testsupport::ScratchRoot root("marker");
    ASSERT_TRUE(platform::files::make_directories(platform::paths::support_folder(), 0770));
    const std::string marker = platform::paths::run_marker();
    struct Case {
        const char* what;
        std::function<void()> meanwhile;
        bool stays;
    };
    bool inode_given_again = false;
    const std::vector<Case> cases = {
        {"as it was made", [] {}, false},
        {"removed, and made again by another run",
         [&] {
             const ino_t ours = inode_of(marker);
             another_run_makes_its_marker();
             inode_given_again = inode_of(marker) == ours;
         },
         true},
        {"replaced by another's file", [&] { ASSERT_TRUE(platform::files::write_atomic(marker, "another run's", 0660)); },
         true},
        {"holding more than this run wrote",
         [&] {
             const std::string ours = platform::files::read(marker).value();
             ASSERT_TRUE(platform::files::write_atomic(marker, ours + ours, 0660));
         },
         true},
        // Neither waited on nor read.
        {"replaced by a FIFO",
         [&] {
             ASSERT_EQ(::unlink(marker.c_str()), 0);
             ASSERT_EQ(::mkfifo(marker.c_str(), 0660), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vandrel::StopSignals::make_run_marker();
        ASSERT_TRUE(platform::files::exists(marker));
        c.meanwhile();
        vandrel::StopSignals::remove_owned_run_marker();
        EXPECT_EQ(platform::files::exists(marker), c.stays);
        platform::files::remove_all(marker);
    }
    // Where the file system gives a removed file's inode to the next file made (ext4 does, tmpfs
    // does not), the second case met what an inode-based check takes for its own marker.
    if (!inode_given_again) std::printf("note: the file system gave the other run's marker an inode of its own\n");
}
