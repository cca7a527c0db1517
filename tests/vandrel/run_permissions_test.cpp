// What a run's permission step settles: the support folder's own layout (its run marker and run
// lock, the companies and log folders, the log files, each company folder that holds its record,
// with its record and certificate files) and nothing else, wherever a member put it.
#include "vandrel/permissions.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "support/file_mode.h"
#include "support/scratch_folder.h"

namespace {

namespace admin = platform::admin_group;
namespace fs = std::filesystem;

using testsupport::Mode;
using testsupport::mode_of;

TEST(RunPermissions, OnlyTheSupportFoldersLayoutIsSettled) {
    // A group other than this process's own, so that every change of group shows.
    gid_t gid = 0;
    for (const char* name : {"nogroup", "nobody", "daemon", "bin", "sys"}) {
        const struct group* g = ::getgrnam(name);
        if (::geteuid() == 0 && g && g->gr_gid != ::getegid()) {
            ::setenv(admin::kVariable, name, 1);
            gid = g->gr_gid;
            break;
        }
    }
    if (gid == 0) GTEST_SKIP() << "giving files to another group needs root and a second group";
    testsupport::ScratchRoot scratch{"run-permissions"};
    const std::string support = scratch.support_folder();
    fs::create_directories(support);
    ASSERT_EQ(::chown(support.c_str(), -1, gid), 0);
    ASSERT_EQ(::chmod(support.c_str(), 0755), 0);

    struct Entry {
        const char* path;  // in the support folder; a trailing "/" makes a folder
        bool settled;
    };
    const Entry entries[] = {
        {"run.pid", true},
        {"run.lock", true},
        {"notes.txt", false},
        {"log/", true},
        {"log/vandrel 2026-01-01 00-00-00.log", true},
        {"log/Tessaly 2026-01-01 00-00-00 (2).log", true},
        {"log/notes.txt", false},
        {"log/old/", false},
        {"log/old/vandrel 2025-01-01 00-00-00.log", false},
        {"companies/", true},
        {"companies/0000100001/", true},
        {"companies/0000100001/0000100001.plist", true},
        {"companies/0000100001/cert.pem", true},
        {"companies/0000100001/raw.key", true},
        {"companies/0000100001/clientcert.pem", true},
        {"companies/0000100001/clientcert.pfx", true},
        // What a save or a creation under way keeps, and gives its own modes.
        {"companies/0000100001/.unfinished", false},
        {"companies/0000100001/.replacing", false},
        {"companies/0000100001/.0000100001.plist.0123456789abcdef.tmp", false},
        {"companies/0000100001/notes.txt", false},
        {"companies/0000100001/0000100002.plist", false},
        {"companies/0000100001/nested/", false},
        {"companies/0000100001/nested/cert.pem", false},
        {"companies/0000100001/.extra/", false},
        {"companies/0000100001/.extra/raw.key", false},
        // Folders no record names: a member's, one set aside, one whose record is a folder.
        {"companies/notes/", false},
        {"companies/notes/raw.key", false},
        {"companies/.drop/", false},
        {"companies/.drop/.drop.plist", false},
        {"companies/.removed-1.1/", false},
        {"companies/.removed-1.1/cert.pem", false},
        {"companies/0000100003/", false},
        {"companies/0000100003/0000100003.plist/", false},
        {"companies/0000100003/raw.key", false},
    };
    std::map<std::string, Mode> before;
    for (const Entry& e : entries) {
        std::string path = support + "/" + e.path;
        const bool is_folder = path.back() == '/';
        if (is_folder) {
            path.pop_back();
            fs::create_directories(path);
        } else {
            std::ofstream(path) << "private\n";
        }
        ASSERT_EQ(::chmod(path.c_str(), is_folder ? 0700 : 0600), 0) << path;
        before[e.path] = mode_of(path);
    }

    vandrel::apply_run_permissions(support);

    EXPECT_EQ(mode_of(support), (Mode{02770, gid}));
    for (const Entry& e : entries) {
        std::string path = support + "/" + e.path;
        const bool is_folder = path.back() == '/';
        if (is_folder) path.pop_back();
        const Mode settled{is_folder ? 02770u : 0660u, gid};
        EXPECT_EQ(mode_of(path), e.settled ? settled : before[e.path]) << e.path;
    }
    ::unsetenv(admin::kVariable);
}

}  // namespace
