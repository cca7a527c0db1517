#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>

#include "platform/foundation/files.h"

namespace files = platform::files;

TEST(Files, PathPieces) {
    struct Case {
        std::string path, base, dir, ext;
    };
    for (const auto& c : std::vector<Case>{{"/a/b/c.plist", "c.plist", "/a/b", "plist"},
                                           {"/a/b/", "b", "/a", ""},
                                           {"c", "c", ".", ""},
                                           {"/c", "c", "/", ""},
                                           {"/a/.hidden", ".hidden", "/a", ""}}) {
        EXPECT_EQ(files::basename(c.path), c.base) << c.path;
        EXPECT_EQ(files::dirname(c.path), c.dir) << c.path;
        EXPECT_EQ(files::extension(c.path), c.ext) << c.path;
    }
    EXPECT_EQ(files::join("/a/", "/b"), "/a/b");
    EXPECT_EQ(files::join("/a", "b"), "/a/b");
}

TEST(Files, FolderOperations) {
    char tmpl[] = "/tmp/tessaly-files-XXXXXX";
    std::string root = mkdtemp(tmpl);
    std::string deep = root + "/x/y z/w";
    ASSERT_TRUE(files::make_directories(deep));
    ASSERT_TRUE(files::make_directories(deep));  // again: fine
    ASSERT_TRUE(files::touch(deep + "/b"));
    ASSERT_TRUE(files::write_atomic(deep + "/a", "hello"));
    ASSERT_TRUE(files::copy_file(deep + "/a", deep + "/c"));
    EXPECT_EQ(*files::read(deep + "/c"), "hello");
    EXPECT_EQ(*files::list_directory(deep), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_TRUE(files::rename(deep, root + "/moved"));
    EXPECT_TRUE(files::is_regular_file(root + "/moved/a"));
    EXPECT_FALSE(files::read(root + "/nope"));
    EXPECT_FALSE(files::list_directory(root + "/nope"));
    ASSERT_TRUE(files::remove_all(root + "/x"));
    ASSERT_TRUE(files::remove_all(root + "/x"));  // missing: fine
    EXPECT_FALSE(files::make_directories(root + "/moved/a/sub"));  // a file is in the way
    std::filesystem::remove_all(root);
}

TEST(Files, ListsOnlyFoldersFollowingLinks) {
    char tmpl[] = "/tmp/tessaly-files-XXXXXX";
    std::string root = mkdtemp(tmpl);
    ASSERT_TRUE(files::make_directories(root + "/b folder"));
    ASSERT_TRUE(files::make_directories(root + "/.hidden"));
    ASSERT_TRUE(files::touch(root + "/a file"));
    ASSERT_EQ(::symlink((root + "/b folder").c_str(), (root + "/c link to folder").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/a file").c_str(), (root + "/d link to file").c_str()), 0);
    ASSERT_EQ(::symlink((root + "/gone").c_str(), (root + "/e dangling").c_str()), 0);
    EXPECT_EQ(*files::list_subdirectories(root), (std::vector<std::string>{".hidden", "b folder", "c link to folder"}));
    EXPECT_EQ(*files::list_subdirectories(root + "/b folder"), std::vector<std::string>{});
    EXPECT_FALSE(files::list_subdirectories(root + "/missing"));
    EXPECT_FALSE(files::list_subdirectories(root + "/a file"));
    std::filesystem::remove_all(root);
}

TEST(Files, SideFileNamesStayShortAndRecognisable) {
    const std::string long_name(250, 'n');
    for (const std::string& target : {std::string("/f/rec.plist"), "/f/" + long_name, "/f/" + std::string(63, 'a') + "ü"}) {
        std::string side = files::side_file_name(target);
        std::string name = files::basename(side);
        EXPECT_EQ(files::dirname(side), "/f");
        EXPECT_LE(name.size(), 86u) << name;
        EXPECT_TRUE(files::is_side_file_name(name)) << name;
        EXPECT_NE(side, files::side_file_name(target)) << "each write has a name of its own";
    }
    // A cut leaves no character in halves.
    EXPECT_EQ(files::basename(files::side_file_name("/f/" + std::string(63, 'a') + "ü")).substr(0, 65),
              "." + std::string(63, 'a') + ".");

    struct Case {
        const char* name;
        bool side;
    };
    for (const auto& c : std::vector<Case>{{".rec.plist.0123456789abcdef.tmp", true},
                                           {".rec.plist.4711.3.tmp", true},
                                           {"rec.plist.0123456789abcdef.tmp", false},
                                           {".rec.plist.0123456789ABCDEF.tmp", false},
                                           {".rec.plist.0123456789abcde.tmp", false},
                                           {".rec.plist.tmp", false},
                                           {"..0123456789abcdef.tmp", false},
                                           {".rec.plist.12.x.tmp", false},
                                           {".rec.plist.0123456789abcdef.tmp~", false},
                                           {"notes.tmp", false}})
        EXPECT_EQ(files::is_side_file_name(c.name), c.side) << c.name;
}

TEST(Files, StaleSideFilesAreRemovedAndNothingElse) {
    char tmpl[] = "/tmp/tessaly-files-XXXXXX";
    std::string root = mkdtemp(tmpl);
    auto make = [&](const std::string& name, int age_seconds) {
        std::string path = root + "/" + name;
        EXPECT_TRUE(files::write_atomic(path, "x"));
        struct timespec times[2] = {{::time(nullptr) - age_seconds, 0}, {::time(nullptr) - age_seconds, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    make(".rec.plist.0123456789abcdef.tmp", 120);
    make(".clientcert.pfx.4711.0.tmp", 3600);
    make(".rec.plist.fedcba9876543210.tmp", 5);  // a write still under way
    make("rec.plist", 3600);
    make(".notes.tmp", 3600);
    ASSERT_EQ(::mkdir((root + "/.dir.0123456789abcdef.tmp").c_str(), 0755), 0);

    EXPECT_EQ(files::remove_stale_side_files(root, std::chrono::seconds(60)), 2u);
    EXPECT_EQ(*files::list_directory(root), (std::vector<std::string>{".dir.0123456789abcdef.tmp", ".notes.tmp",
                                                                      ".rec.plist.fedcba9876543210.tmp", "rec.plist"}));
    EXPECT_EQ(files::remove_stale_side_files(root + "/missing", std::chrono::seconds(60)), 0u);
    std::filesystem::remove_all(root);
}
