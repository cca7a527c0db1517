/*
 * Checks that timestamps are written in one form and read back to the same second, and that paths
 * follow TESSALY_ROOT. The path tests steer the code through the process environment, so a
 * variable has to be set or cleared before the call that reads it. The last test needs root: it
 * builds folders with chosen owners and modes, points TESSALY_ROOT at each in turn, and compares
 * the verdict of refuse_unsafe_root() and the resulting root() with a table.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "platform/foundation/paths.h"
#include "platform/foundation/time_format.h"
#include "support/as_nobody.h"
#include "support/scratch_folder.h"

TEST(TimeFormat, StampsHaveTheRecordFormAndReadBack) {
    // A whole second, since the stamp has no place for a fraction and the value read back must be
    // equal.
    platform::Date when{1765522800};
    std::string stamp = platform::local_timestamp(when);
    // The offset may have either sign, so the match doesn't depend on the time zone of the
    // machine.
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d [+-]\d{4})"))) << stamp;
    auto back = platform::parse_local_timestamp(stamp);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->seconds, when.seconds);
    EXPECT_FALSE(platform::parse_local_timestamp(""));
    EXPECT_FALSE(platform::parse_local_timestamp("yesterday"));
}

TEST(Paths, RootPrefixRelocatesEveryPath) {
    setenv("TESSALY_ROOT", "/tmp/r//", 1);
    EXPECT_EQ(platform::paths::companies_folder(), "/tmp/r/Library/Application Support/Tessaly/companies");
    EXPECT_EQ(platform::paths::vandrel_executable(),
              "/tmp/r/Applications/Tessaly.app/Contents/Library/vandrel.app/Contents/MacOS/vandrel");
    unsetenv("TESSALY_ROOT");
    EXPECT_EQ(platform::paths::run_marker(), "/Library/Application Support/Tessaly/run.pid");
    // A value inherited from the caller's environment would hide the default host.
    unsetenv("TESSALY_GSX_HOST");
    EXPECT_EQ(platform::paths::gsx_host(), "gsxapi.apple.com");
}

// With root's rights TESSALY_ROOT is used only where nobody but root could change what it names,
// and then as the real path that was checked.
TEST(Paths, RootUsesOnlyARootNobodyElseMayChange) {
    const struct passwd* nobody = ::getpwnam("nobody");
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "what root accepts needs root and the user nobody to see";
    // Root's own, 0700, in the sticky temporary folder.
    const testsupport::ScratchFolder scratch("root-tree");
    // The umask can take bits from the mode given to mkdir but not from chmod, so the mode is set
    // last and 0777 really is 0777.
    const auto folder = [&](const std::string& name, mode_t mode, uid_t owner) {
        const std::string path = scratch / name;
        ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        ASSERT_EQ(::chown(path.c_str(), owner, 0), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    };
    folder("closed", 0755, 0);
    folder("theirs", 0755, nobody->pw_uid);
    folder("open", 0777, 0);
    folder("group", 0775, 0);
    folder("shared", 01777, 0);
    folder("shared/mine", 0700, 0);
    // Unlike "shared" this has no sticky bit, so any user could rename or replace root's own
    // "mine" inside it.
    folder("wide", 0777, 0);
    folder("wide/mine", 0700, 0);
    ASSERT_EQ(::symlink((scratch / "closed").c_str(), (scratch / "wide/link").c_str()), 0);
    ASSERT_EQ(::symlink((scratch / "theirs").c_str(), (scratch / "to-theirs").c_str()), 0);
    std::ofstream(scratch / "file") << "not a folder\n";

    // One value of TESSALY_ROOT and its expected outcome, with both paths relative to the scratch
    // folder.
    struct Case {
        const char* root;
        const char* used;     // what TESSALY_ROOT becomes; nullptr: refused
        std::string refusal;  // part of why
    };
    const Case cases[] = {
        {"closed", "closed", ""},
        {"closed//", "closed", ""},
        {"shared/mine", "shared/mine", ""},  // a sticky folder above it keeps it root's
        {"wide/link", "closed", ""},         // the link, which others could change, is followed once
        {"theirs", nullptr, "/theirs belongs to user " + std::to_string(nobody->pw_uid) + ", not to root"},
        {"to-theirs", nullptr, "/theirs belongs to user"},
        {"open", nullptr, "/open may be written by others than root (mode 0777)"},
        {"group", nullptr, "/group may be written by others than root (mode 0775)"},
        {"shared", nullptr, "/shared may be written by others than root (mode 1777)"},
        {"wide/mine", nullptr, "/wide may be written by others than root (mode 0777)"},
        {"missing", nullptr, "No such file or directory"},
        {"file", nullptr, "Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        const std::string given = scratch / c.root;
        ::setenv("TESSALY_ROOT", given.c_str(), 1);
        const auto refused = platform::paths::refuse_unsafe_root();
        if (c.used) {
            EXPECT_FALSE(refused) << *refused;
            // An accepted root reads back resolved: "wide/link" gives the scratch folder's
            // "closed", so changing the link later has no effect.
            EXPECT_EQ(platform::paths::root(), scratch / c.used);
            continue;
        }
        ASSERT_TRUE(refused);
        // The message names the root as configured, while the reason names the folder at fault:
        // for "to-theirs" that is the link's target, "theirs".
        EXPECT_NE(refused->find("TESSALY_ROOT " + platform::paths::root() + " is not used with root's rights"),
                  std::string::npos)
            << *refused;
        EXPECT_NE(refused->find(c.refusal), std::string::npos) << *refused;
        EXPECT_EQ(std::getenv("TESSALY_ROOT"), given) << "a refused root is left as it was";
    }
    // Without root's rights the user's own choice is the user's to make.
    ::setenv("TESSALY_ROOT", (scratch / "open").c_str(), 1);
    // The table has root refusing this same folder, so only the change of user can explain a
    // different answer.
    const auto as_user = testsupport::as_nobody([] {
        return platform::paths::refuse_unsafe_root() ? "refused without root's rights" : "";
    });
    // An empty answer counts only if the callback ran.
    EXPECT_TRUE(as_user.ran);
    EXPECT_EQ(as_user.answer, "");
    ::unsetenv("TESSALY_ROOT");
}
