#include <gtest/gtest.h>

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
