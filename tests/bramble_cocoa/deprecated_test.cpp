/*
 * Checks how operations are marked as deprecated and what calling a marked one does. deprecated()
 * ties a named operation to a version, and gate() then logs a warning, throws DeprecatedError, or
 * passes silently when there is no mark. Which of the first two happens depends on comparing that
 * version with the toolkit's own. The last test follows the same behaviour through a real
 * accessor, App::user_cache().
 */
#include "bramble_cocoa/deprecated.h"

#include <gtest/gtest.h>

#include "bramble_cocoa/app.h"
#include "fixtures.h"
#include "platform/runtime/object.h"

namespace Bramble {
namespace {

using platform::Value;
using Table = Deprecated::Table;

// Turns a refusal into its message so that a test can compare it in one line; "(no error)" comes
// back when the mark was accepted. Other exception types pass through and fail the calling test.
std::string marking_error(Deprecated& owner, const Value& method, const Value& version) {
    try {
        owner.deprecated(method, version);
    } catch (const platform::runtime::ArgumentError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(Deprecated, BadMarksAreRefusedAndMarkNothing) {
    Deprecated owner({"fetch"});
    // A plain text is refused even though an operation of that name exists; a symbol is refused
    // when no operation has its name.
    EXPECT_EQ(marking_error(owner, Value("fetch"), "2.0.0"), "deprecated() requires symbols for its first argument.");
    EXPECT_EQ(marking_error(owner, Value::symbol("missing"), "2.0.0"), "Method not found for deprecated() - missing");
    // The refused attempt left no trace on "fetch": no mark, and no extra name for the bypass.
    EXPECT_FALSE(owner.is_marked("fetch"));
    EXPECT_FALSE(owner.answers("fetch_without_deprecation"));
}

// The toolkit is at 1.9.6; versions compare as plain texts.
TEST(Deprecated, MarkedCallsWarnBelowTheVersionAndRefuseFromIt) {
    struct Case {
        Value version;
        bool refused;
        std::string text;
    };
    const Case cases[] = {
        {"2.0.0", false, "2.0.0"},
        {"1.9.6", true, "1.9.6"},   // the version itself
        {"1.10", true, "1.10"},     // "1.9.6" > "1.10" as texts
        {"10", false, "10"},        // "1.9.6" < "10" as texts
        {Value(2), false, "2"},     // a number by its text form
        {"1.9.6.1", false, "1.9.6.1"},  // a longer text with the same start is greater
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version.describe());
        // Each row gets a new owner and a new log capture, so marks and lines do not carry over
        // from the row before.
        Deprecated owner({"fetch"});
        owner.deprecated(Value::symbol("fetch"), c.version);
        cocoa_test::SystemLogCapture log;
        if (c.refused) {
            try {
                owner.gate("fetch");
                ADD_FAILURE() << "not refused";
            } catch (const DeprecatedError& e) {
                EXPECT_EQ(std::string(e.what()), "fetch was deprecated and removed in Bramble " + c.text);
            }
            // A refused call throws without logging a warning first.
            EXPECT_TRUE(log.lines().empty());
        } else {
            owner.gate("fetch");
            owner.gate("fetch");  // every call warns again
            EXPECT_EQ(log.lines(), std::vector<std::string>(2, "fetch is deprecated -- it will be removed in Bramble " + c.text));
        }
    }
}

TEST(Deprecated, OwnOperationsAreMarkedBeforeInstanceOperationsOfTheSameName) {
    Deprecated owner({"reload"}, {"reload", "save"});
    owner.deprecated(Value::symbol("reload"), "2.0.0");
    owner.deprecated(Value::symbol("save"), "2.0.0");
    // "reload" is in both tables and the mark lands only on the own one; "save" exists only as an
    // instance operation, so its mark goes there.
    EXPECT_TRUE(owner.is_marked("reload", Table::Own));
    EXPECT_FALSE(owner.is_marked("reload", Table::Instance));
    EXPECT_TRUE(owner.is_marked("save", Table::Instance));

    cocoa_test::SystemLogCapture log;
    owner.gate("reload", Table::Instance);  // unmarked
    EXPECT_TRUE(log.lines().empty());
    // Marking makes two more names answer, one that warns and one that bypasses the warning, in
    // the table that holds the operation and not in the other.
    EXPECT_TRUE(owner.answers("save_with_deprecation", Table::Instance));
    EXPECT_TRUE(owner.answers("save_without_deprecation", Table::Instance));
    EXPECT_FALSE(owner.answers("save_without_deprecation", Table::Own));
}

// A second mark replaces the first rather than wrapping it, so a call still warns once.
TEST(Deprecated, MarkingAgainReplacesTheVersion) {
    Deprecated owner({"fetch"});
    owner.deprecated(Value::symbol("fetch"), "3.0");
    owner.deprecated(Value::symbol("fetch"), "2.0.0");
    cocoa_test::SystemLogCapture log;
    // Both versions are above 1.9.6 as texts, so either mark would warn; the single line naming
    // 2.0.0 tells which one counts.
    owner.gate("fetch");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"fetch is deprecated -- it will be removed in Bramble 2.0.0"});
}

TEST(Deprecated, UserCacheWarnsOnEveryCallAndItsBypassDoesNot) {
    cocoa_test::ScratchFolder dir;
    cocoa_test::ScopedEnv config("XDG_CONFIG_HOME", dir.path());
    // The standard defaults are one shared object, so they are reset once the configuration folder
    // points at the scratch folder, and again at the end, before that folder and the variable's
    // scope go away.
    platform::services::NSUserDefaults::resetStandardUserDefaults();
    const std::string warning = "user_cache is deprecated -- it will be removed in Bramble 2.0.0";

    cocoa_test::SystemLogCapture log;
    EXPECT_EQ(App::user_cache(), platform::services::NSUserDefaults::standardUserDefaults());
    EXPECT_EQ(log.lines(), std::vector<std::string>{warning});
    // The explicit name warns like the plain one, which makes two lines in all.
    App::user_cache_with_deprecation();
    EXPECT_EQ(log.lines(), std::vector<std::string>(2, warning));

    log.clear();
    EXPECT_EQ(App::user_cache_without_deprecation(), platform::services::NSUserDefaults::standardUserDefaults());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(App::deprecations().answers("user_cache_without_deprecation"));
    platform::services::NSUserDefaults::resetStandardUserDefaults();
}

}  // namespace
}  // namespace Bramble
