/*
 * Stores preferences through one defaults object and checks the result through a second object or
 * by reading the property list from disk. Values set by the program go to the file on synchronize,
 * while registered fallbacks stay in memory. The failure tests cover values that a property list
 * cannot hold, a damaged file and a folder that cannot be made. Tests of the shared instance must
 * reset it whenever the environment behind its path changes, and once more at the end.
 */
#include "platform/services/user_defaults.h"

#include <gtest/gtest.h>

#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "services_helpers.h"
#include "support/stderr_capture.h"

namespace platform::appkit {

using namespace platform::services;
namespace {

using services_test::ScopedEnv;
using testsupport::ScratchFolder;

TEST(UserDefaults, SurviveARestartAsAPropertyList) {
    ScratchFolder dir;
    std::string path = dir / "app/app.plist";
    {
        // The inner scope destroys this object before the file is read, so what follows can come
        // from the disk alone.
        NSUserDefaults defaults(path);
        defaults.setObject_forKey(5, "volume");
        defaults.setObject_forKey(Value::dictionary({{"a", Value::array({1, "two"})}}), "nested");
        defaults.setObject_forKey("gone", "temporary");
        defaults.removeObjectForKey("temporary");
        EXPECT_TRUE(defaults.synchronize());
    }
    auto on_disk = plist::read_file(path);
    ASSERT_TRUE(on_disk.ok());
    EXPECT_EQ(on_disk.value(), Value::dictionary({{"volume", 5}, {"nested", Value::dictionary({{"a", Value::array({1, "two"})}})}}));

    // A second object on the same path stands for the next start of the program.
    NSUserDefaults again(path);
    EXPECT_EQ(again.objectForKey("volume"), Value(5));
    EXPECT_TRUE(again.objectForKey("temporary").is_nil());
    // Reads are copies: changing one changes nothing stored.
    again.objectForKey("nested").set("a", 0);
    EXPECT_EQ(again.objectForKey("nested").get("a"), Value::array({1, "two"}));
}

TEST(UserDefaults, RegisteredDefaultsFillInButAreNotWritten) {
    ScratchFolder dir;
    NSUserDefaults defaults(dir / "d.plist");
    defaults.registerDefaults(Value::dictionary({{"volume", 3}, {"theme", "dark"}}));
    // The stored 5 hides the registered 3, while "theme" has no stored value and falls back to
    // "dark".
    defaults.setObject_forKey(5, "volume");
    EXPECT_EQ(defaults.objectForKey("theme"), Value("dark"));
    EXPECT_EQ(defaults.dictionaryRepresentation(), Value::dictionary({{"volume", 5}, {"theme", "dark"}}));
    ASSERT_TRUE(defaults.synchronize());
    // Just the value that was set reaches the file; "theme" stays out of it although
    // dictionaryRepresentation reports it.
    EXPECT_EQ(plist::read_file(dir / "d.plist").value(), Value::dictionary({{"volume", 5}}));
}

TEST(UserDefaults, ValuesAPropertyListCannotHoldAreRefused) {
    ScratchFolder dir;
    NSUserDefaults defaults(dir / "d.plist");
    defaults.setObject_forKey(1, "kept");
    // Two of the three hide the unfit value inside a container, a nil in an array and a closure in
    // a dictionary, so the check has to go through nested values. Nil is refused there, but as the
    // whole value it means removal, as the end of the test shows.
    for (const Value& bad : {Value::symbol("x"), Value::array({Value()}), Value::dictionary({{"f", Value(Closure())}})}) {
        EXPECT_THROW(defaults.setObject_forKey(bad, "bad"), std::invalid_argument) << bad.describe();
    }
    EXPECT_TRUE(defaults.objectForKey("bad").is_nil());
    defaults.setObject_forKey(Value(), "kept");  // nil removes
    EXPECT_TRUE(defaults.objectForKey("kept").is_nil());
}

TEST(UserDefaults, DamagedFileIsSetAsideAndReplacedOnTheNextSave) {
    ScratchFolder dir;
    std::string path = dir / "d.plist";
    // The text breaks off inside the dictionary, so it cannot be parsed.
    ASSERT_TRUE(files::write_atomic(path, "<plist><dict><key>x</key>").ok());
    // The capture starts before the object is made because the warning is written while the
    // constructor loads the file.
    testsupport::StderrCapture log;
    NSUserDefaults defaults(path);
    std::string warning = log.text();
    EXPECT_NE(warning.find("WARNING: user defaults file " + path + " is damaged"), std::string::npos) << warning;
    EXPECT_TRUE(defaults.dictionaryRepresentation().empty());

    EXPECT_TRUE(defaults.synchronize());  // rewritten even with nothing changed
    EXPECT_EQ(plist::read_file(path).value(), Value::dictionary());
    // The damaged text is kept byte for byte beside the new file, so a person can still recover
    // settings from it.
    EXPECT_EQ(files::read(path + ".damaged").value(), "<plist><dict><key>x</key>");
}

TEST(UserDefaults, FailedSaveKeepsTheChangesAndSaysSo) {
    ScratchFolder dir;
    // An ordinary file takes the place of the folder, so creating anything beneath it fails
    // whatever the user's permissions are.
    ASSERT_TRUE(files::write_atomic(dir / "blocker", "").ok());
    NSUserDefaults defaults(dir / "blocker/d.plist");  // its folder cannot be made
    defaults.setObject_forKey(1, "x");
    testsupport::StderrCapture log;
    EXPECT_FALSE(defaults.synchronize());
    EXPECT_NE(log.text().find("ERROR: cannot save user defaults"), std::string::npos);
    // The value stays in memory after the failed save, so a later synchronize still has it to
    // write.
    EXPECT_EQ(defaults.objectForKey("x"), Value(1));
}

TEST(UserDefaults, StandardDefaultsLiveUnderTheConfigFolder) {
    ScratchFolder dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path());
    // Drops a shared object that an earlier test may have made with another path.
    NSUserDefaults::resetStandardUserDefaults();
    std::string path = NSUserDefaults::standardPath();
    // A reverse search from position 0 can match at the very start alone, which makes this a
    // prefix test.
    EXPECT_EQ(path.rfind(dir.path() + "/", 0), 0u) << path;
    EXPECT_EQ(files::extension(path), "plist");

    auto standard = NSUserDefaults::standardUserDefaults();
    EXPECT_EQ(standard, NSUserDefaults::standardUserDefaults());
    standard->send("setObject:forKey:", {"v", "k"});
    EXPECT_EQ(standard->send("synchronize"), Value(true));
    // Without this reset the next read could be answered from memory and would prove nothing about
    // the file.
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(NSUserDefaults::standardUserDefaults()->objectForKey("k"), Value("v"));

    {
        // A relative folder is ignored and the path falls back to .config in the home folder.
        ScopedEnv relative("XDG_CONFIG_HOME", std::string("relative/dir"));
        EXPECT_EQ(NSUserDefaults::standardPath().rfind(files::home_directory() + "/.config/", 0), 0u);
    }
    // The shared object still points into the scratch folder, which is about to go, so later tests
    // must not inherit it.
    NSUserDefaults::resetStandardUserDefaults();
}

}  // namespace
}  // namespace platform::appkit
