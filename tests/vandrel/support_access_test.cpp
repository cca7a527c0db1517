#include "vandrel/support_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/as_nobody.h"
#include "support/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

// Whether a member may use the support folder is asked of the folders themselves: a link that a
// member put in the place of `companies` is not looked through (every later step refuses it),
// so where it points decides nothing.
TEST(SupportAccess, ALinkInThePlaceOfTheCompaniesFolderIsNotLookedThrough) {
    const auto who = testsupport::nobody();
    if (!who) GTEST_SKIP() << "a member without root's rights needs root to become nobody";
    testsupport::ScratchRoot root{"support-access"};
    const std::string support = root.support_folder();
    fs::create_directories(support);
    for (std::string path = support; path.size() >= root.path().size(); path = fs::path(path).parent_path())
        ::chmod(path.c_str(), 0755);
    ASSERT_EQ(::chown(support.c_str(), 0, who->second), 0);
    ASSERT_EQ(::chmod(support.c_str(), 02770), 0);
    // Root's folder, which the member may not enter.
    const std::string elsewhere = root / "elsewhere";
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    fs::create_directory_symlink(elsewhere, support + "/companies");

    const auto ran = testsupport::as_nobody([&] { return vandrel::support_folder_problem(support).value_or(""); });
    ASSERT_TRUE(ran.ran) << ran.error;
    EXPECT_EQ(ran.answer, "");
}

}  // namespace
