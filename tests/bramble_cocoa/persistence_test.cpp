/*
 * Checks that settings stored through Persistence end up in the user defaults under prefixed keys,
 * and on disk at once. Each test works in a scratch configuration folder, with the shared defaults
 * object dropped before and after. Results are read in three ways: through Persistence, from the
 * property list file itself, and from a separate process that runs under the same program name.
 */
#include "bramble_cocoa/persistence.h"

#include <gtest/gtest.h>

#include "bramble_cocoa/app.h"
#include "fixtures.h"
#include "platform/foundation/json.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/process.h"
#include "platform/foundation/system_log.h"

namespace Bramble {
namespace {

using platform::Value;
using platform::services::NSBundle;
using platform::services::NSUserDefaults;

// The standard defaults in a folder of the test's own. The probe program runs under this
// program's name, and so uses the same defaults file.
class PersistenceTest : public testing::Test {
protected:
    // Order matters: the folder must exist before config points the environment at it, and as
    // members are destroyed in reverse, it also outlasts config.
    cocoa_test::ScratchFolder dir;
    cocoa_test::ScopedEnv config{"XDG_CONFIG_HOME", dir.path()};
    std::string key{NSBundle::default_info_dictionary().get("CFBundleIdentifier").as_string()};

    // Runs after the members are set up, so the next defaults object is created with the scratch
    // folder in force. The destructor's reset likewise runs while that folder is still in place.
    PersistenceTest() { NSUserDefaults::resetStandardUserDefaults(); }
    ~PersistenceTest() override { NSUserDefaults::resetStandardUserDefaults(); }

    // Reads the file directly, past the defaults object, so a value held only in memory does not
    // count. An unreadable file gives nil, which then fails the comparison.
    Value on_disk() const {
        auto file = platform::plist::read_file(NSUserDefaults::standardPath());
        return file.ok() ? file.value() : Value();
    }

    // The program name goes before the command, so the child finds the same defaults file. Output
    // that is not JSON comes back as a text starting with \"unreadable: \", so the caller's
    // comparison shows what was printed.
    Value probe(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{PERSISTENCE_PROBE, platform::program_name()};
        argv.insert(argv.end(), args.begin(), args.end());
        platform::ProcessOptions options;
        options.environment["XDG_CONFIG_HOME"] = dir.path();
        options.timeout = 30;
        auto run = platform::run_process(argv, options);
        EXPECT_TRUE(run.succeeded()) << run.start_error << run.output;
        auto answer = platform::json::parse(run.output);
        return answer.ok() ? answer.value() : Value("unreadable: " + run.output);
    }
};

TEST_F(PersistenceTest, KeysAreStoredUnderTheApplicationKeyAndWrittenAtOnce) {
    ASSERT_EQ(Persistence::app_key(), key);
    EXPECT_EQ(Persistence::storage_key(Value::symbol("volume")), key + "_volume");

    EXPECT_TRUE(Persistence::set(Value::symbol("volume"), 5));
    EXPECT_EQ(Persistence::get("volume"), Value(5));  // a name and a text are one key
    EXPECT_EQ(on_disk(), Value::dictionary({{key + "_volume", 5}}));

    // Each entry of the dictionary gets the prefix separately, as if it had been set alone.
    EXPECT_TRUE(Persistence::merge(Value::dictionary({{"theme", "dark"}, {"recent", Value::array({"a", "b"})}})));
    EXPECT_EQ(on_disk().get(key + "_theme"), Value("dark"));
    EXPECT_EQ(on_disk().get(key + "_recent"), Value::array({"a", "b"}));
}

TEST_F(PersistenceTest, AbsentKeysReadAsNilAndRemovingAnswersWhatWasStored) {
    EXPECT_TRUE(Persistence::get("never").is_nil());
    EXPECT_TRUE(Persistence::remove("never").is_nil());

    Persistence::set("volume", 7);
    EXPECT_EQ(Persistence::remove(Value::symbol("volume")), Value(7));
    EXPECT_TRUE(Persistence::get("volume").is_nil());
    EXPECT_EQ(on_disk(), Value::dictionary());  // the removal reached the disk too
}

TEST_F(PersistenceTest, AllGivesTheApplicationsEntriesUnderTheirOwnKeys) {
    // Entries are planted directly because Persistence would add its prefix to them. Of the three,
    // the window frame is left out for not starting with the application key, and the Extra key is
    // listed whole as it has no underscore after it.
    auto defaults = NSUserDefaults::standardUserDefaults();
    defaults->setObject_forKey("other", "NSWindow Frame main");
    defaults->setObject_forKey("plain", key + "Extra");      // begins with the key, without "_"
    defaults->setObject_forKey("inner", key + "_x_" + key + "_y");  // only the first "<key>_" goes
    Persistence::set("volume", 5);

    EXPECT_EQ(Persistence::all(), Value::dictionary({{key + "Extra", "plain"}, {"x_" + key + "_y", "inner"}, {"volume", 5}}));
}

TEST_F(PersistenceTest, ValuesTheDefaultsCannotHoldAreRefused) {
    Persistence::set("kept", 1);
    // The nil inside the array is what makes it unfit for storage. After both refusals the file
    // must hold only the earlier entry.
    EXPECT_THROW(Persistence::set("bad", Value::array({Value()})), std::invalid_argument);
    EXPECT_THROW(Persistence::merge(Value::array()), std::invalid_argument);
    EXPECT_EQ(on_disk(), Value::dictionary({{key + "_kept", 1}}));
}

TEST_F(PersistenceTest, ValuesSurviveIntoAFreshProcess) {
    Persistence::set("volume", 5);
    Persistence::set("servers", Value::dictionary({{"eu", Value::array({"a.example", "b.example"})}}));
    EXPECT_EQ(probe({"get", "volume"}), Value(5));
    EXPECT_EQ(probe({"all"}), Value::dictionary({{"volume", 5}, {"servers", Value::dictionary({{"eu", Value::array({"a.example", "b.example"})}})}}));

    // And back: what another process stored and removed is what this one reads afresh.
    EXPECT_EQ(probe({"set", "theme", "\"dark\""}), Value(true));
    EXPECT_EQ(probe({"remove", "volume"}), Value(5));
    // The defaults object may still hold what this process set earlier; dropping it makes the next
    // read come from the file the probe changed.
    NSUserDefaults::resetStandardUserDefaults();
    EXPECT_EQ(Persistence::get("theme"), Value("dark"));
    EXPECT_TRUE(Persistence::get("volume").is_nil());
}

}  // namespace
}  // namespace Bramble
