/*
 * Feeds locale, date, folder and request code with chosen inputs and compares the answers with
 * values worked out beforehand. Where an answer depends on the environment, the test first puts
 * the variables in place through ScopedEnv locals and asks while those are still in scope. Several
 * date tests share the instant kStamp, so different zones, styles and offsets can be seen to lead
 * to the same second. Text that does not fit a pattern has to give no date at all, not a nearby
 * one.
 */
#include <gtest/gtest.h>

#include "platform/services/date_format.h"
#include "platform/appkit/index_path.h"
#include "platform/services/locale.h"
#include "platform/services/paths_desktop.h"
#include "platform/services/url_request.h"
#include "platform/foundation/files.h"
#include "services_helpers.h"

namespace platform::appkit {

using namespace platform::services;
namespace {

using services_test::ScopedEnv;
using testsupport::ScratchFolder;

// 2015-06-01 19:05:09 UTC
constexpr double kStamp = 1433185509;

TEST(Locale, CurrentAndPreferredComeFromTheEnvironment) {
    struct Case {
        std::optional<std::string> language, lc_all, lc_time, lc_messages, lang;
        std::string current;
        std::vector<std::string> preferred;
    };
    // In the second row LC_TIME beats LANG for the current locale, while LANGUAGE is split at its
    // colon into the preferred list, with hyphens for underscores. In the third LC_ALL beats LANG,
    // and the C locale becomes en_US_POSIX with no preferred language. The fourth cuts the "@euro"
    // modifier off.
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "de_DE.UTF-8", "de_DE", {"de-DE"}},
        {"fr_FR:en", std::nullopt, "en_GB.UTF-8", std::nullopt, "de_DE.UTF-8", "en_GB", {"fr-FR", "en"}},
        {std::nullopt, "C.UTF-8", std::nullopt, std::nullopt, "de_DE", "en_US_POSIX", {}},
        {std::nullopt, std::nullopt, std::nullopt, "sv_SE@euro", "C", "en_US_POSIX", {"sv-SE"}},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "en_US_POSIX", {}},
    };
    for (const auto& c : cases) {
        // All five variables are given for each row, so nothing from the machine's own environment
        // takes part. The guards need names: unnamed temporaries would be gone before the
        // expectations run.
        ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lc_all), t("LC_TIME", c.lc_time), m("LC_MESSAGES", c.lc_messages),
            l("LANG", c.lang);
        EXPECT_EQ(NSLocale::currentLocale()->localeIdentifier(), c.current);
        EXPECT_EQ(NSLocale::preferredLanguages(), c.preferred);
    }
    auto made = runtime::as<NSLocale>(runtime::send(NSLocale::runtime_class().value(), "alloc"));
    EXPECT_EQ(runtime::as<NSLocale>(made->send("initWithLocaleIdentifier:", {"pt_BR"}))->localeIdentifier(), "pt_BR");
}

TEST(DateFormatter, MediumStylesFollowTheLocaleAndZone) {
    NSDateFormatter f;
    f.setDateStyle(NSDateFormatterMediumStyle);
    f.setTimeStyle(NSDateFormatterMediumStyle);
    f.setTimeZone(NSTimeZone::timeZoneWithAbbreviation("UTC"));
    f.setLocale(NSLocale::localeWithLocaleIdentifier("en_US"));
    std::string us = f.stringFromDate(Date{kStamp});
    // The parts are looked for one by one, which leaves open what the locale puts between and
    // after them. On the 12-hour clock 19:05:09 becomes 7:05:09, which is not a substring of the
    // 24-hour text.
    EXPECT_NE(us.find("Jun 1, 2015"), std::string::npos) << us;
    EXPECT_NE(us.find("7:05:09"), std::string::npos) << us;
    f.setLocale(NSLocale::localeWithLocaleIdentifier("de_DE"));
    std::string de = f.stringFromDate(Date{kStamp});
    EXPECT_NE(de.find("01.06.2015"), std::string::npos) << de;
    EXPECT_NE(de.find("19:05:09"), std::string::npos) << de;

    // With neither a style nor a pattern set, the result is empty text and not some default form.
    NSDateFormatter none;
    EXPECT_EQ(none.stringFromDate(Date{kStamp}), "");
    EXPECT_EQ(NSTimeZone::timeZoneWithName("No/Such_Zone"), nullptr);
}

TEST(DateFormatter, PatternsParseStrictly) {
    NSDateFormatter f;
    f.setLocale(NSLocale::localeWithLocaleIdentifier("en_US_POSIX"));
    f.setTimeZone(NSTimeZone::timeZoneWithAbbreviation("UTC"));
    // The quoted T and Z are plain characters to match. The Z therefore says nothing about the
    // zone, and the formatter's own UTC zone decides the instant.
    f.setDateFormat("yyyy-MM-dd'T'HH:mm:ss'Z'");
    EXPECT_EQ(f.dateFromString("2015-06-01T19:05:09Z"), Date{kStamp});
    EXPECT_EQ(f.stringFromDate(Date{kStamp}), "2015-06-01T19:05:09Z");
    // In turn: nothing to read, text left over after a full match, a month 13 that must not roll
    // over into January, and a space where the T belongs.
    for (const char* bad : {"", "2015-06-01T19:05:09Z trailing", "2015-13-01T19:05:09Z", "2015-06-01 19:05:09"})
        EXPECT_FALSE(f.dateFromString(bad)) << bad;
}

TEST(DateFormatter, TheIsoPatternsReadTheirZonesInUtcFormatters) {
    // Formatters as the convenience layer makes them: a pattern, the UTC zone, no locale.
    struct Case {
        const char* pattern;
        const char* text;
        double utc;
    };
    const double noon = 1425213045;  // 2015-03-01 12:30:45 UTC
    // An offset in the text overrides the formatter's UTC zone: 12:30:45+01:00 is 11:30:45 UTC,
    // hence noon less 3600 seconds.
    const Case cases[] = {
        {"yyyy-MM-dd'T'HH:mm:ss'Z'", "2015-03-01T12:30:45Z", noon},
        {"yyyy-MM-dd'T'HH:mm:ssZZZZZ", "2015-03-01T12:30:45+01:00", noon - 3600},
        {"yyyy-MM-dd'T'HH:mm:ssZZZZZ", "2015-03-01T12:30:45Z", noon},
        {"yyyy-MM-dd'T'HH:mm:ss.SSS'Z'", "2015-03-01T12:30:45.123Z", noon + 0.123},
        {"yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ", "2015-03-01T12:30:45.123+01:00", noon - 3600 + 0.123},
    };
    ScopedEnv lang("LANG", std::string("de_DE.UTF-8")), all("LC_ALL", std::nullopt), time("LC_TIME", std::nullopt);
    for (const auto& c : cases) {
        NSDateFormatter f;
        f.setDateFormat(c.pattern);
        f.setTimeZone(NSTimeZone::timeZoneWithAbbreviation("UTC"));
        auto read = f.dateFromString(c.text);
        ASSERT_TRUE(read) << c.pattern << " " << c.text;
        // A fraction such as .123 has no exact binary form, and doubles of this size lie about
        // 2.4e-7 apart, so the comparison needs a tolerance.
        EXPECT_NEAR(read->seconds, c.utc, 1e-6) << c.pattern << " " << c.text;
        EXPECT_FALSE(f.dateFromString("2015-03-01 12:30:45")) << c.pattern;
    }
}

TEST(AgentStamps, ReadWithTheirOffset) {
    // 14:05:09 at five hours behind UTC and 21:05:09 at two hours ahead are both 19:05:09 UTC.
    EXPECT_EQ(parse_agent_timestamp("2015-06-01 14:05:09 -0500"), Date{kStamp});
    EXPECT_EQ(parse_agent_timestamp("2015-06-01 21:05:09 +0200"), Date{kStamp});
    for (const char* bad : {"", "2015-06-01 14:05:09", "2015-06-01 14:05:09 -0500x", "2015-02-30 14:05:09 -0500",
                            "2015-06-01 25:05:09 -0500", "yesterday"})
        EXPECT_FALSE(parse_agent_timestamp(bad)) << bad;
}

TEST(SearchPaths, DocumentsFolderFollowsTheUserDirs) {
    ScratchFolder home;
    ScopedEnv h("HOME", home.path()), c("XDG_CONFIG_HOME", std::nullopt), d("XDG_DOCUMENTS_DIR", std::nullopt);
    EXPECT_EQ(NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true),
              Value::array({home / "Documents"}));
    ASSERT_TRUE(files::make_directories(home / ".config").ok());
    // The lookup has already answered "Documents" once, so this also shows that the file is read
    // again on a later call. $HOME in the entry expands to the scratch folder, or is kept as a
    // tilde when expansion is off.
    ASSERT_TRUE(files::write_atomic(home / ".config/user-dirs.dirs", "# made by hand\nXDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n").ok());
    EXPECT_EQ(NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true), Value::array({home / "Papiere"}));
    EXPECT_EQ(NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, false), Value::array({"~/Papiere"}));
    EXPECT_TRUE(NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, 8, true).empty());
    EXPECT_TRUE(NSSearchPathForDirectoriesInDomains(99, NSUserDomainMask, true).empty());
}

TEST(SmallValues, IndexPathsAndRequestDefaults) {
    auto path = NSIndexPath::indexPathWithIndexes({1, 4, 2});
    EXPECT_EQ(path->length(), 3u);
    EXPECT_EQ(path->indexAtPosition(1), 4u);
    // Position 3 is one past the last of three indexes; it gives NSNotFound and does not throw.
    EXPECT_EQ(path->indexAtPosition(3), static_cast<NSUInteger>(NSNotFound));
    EXPECT_EQ(path->send("indexAtPosition:", {2}), Value(2));

    auto request = NSMutableURLRequest::requestWithURL(platform::URL::with_string("https://example.invalid/"));
    // Before the first header is set the answer is nil, which callers must tell apart from an
    // empty dictionary.
    EXPECT_TRUE(request->allHTTPHeaderFields().is_nil());
    EXPECT_EQ(request->cachePolicy(), NSURLRequestUseProtocolCachePolicy);
    EXPECT_FALSE(request->HTTPShouldUsePipelining());
    EXPECT_EQ(request->mainDocumentURL(), nullptr);
    EXPECT_EQ(request->timeoutInterval(), 60.0);
    EXPECT_EQ(request->networkServiceType(), NSURLNetworkServiceTypeDefault);
    request->setValue_forHTTPHeaderField("text/plain", "Accept");
    EXPECT_EQ(request->allHTTPHeaderFields(), Value::dictionary({{"Accept", "text/plain"}}));
    EXPECT_THROW(request->setTimeoutInterval(0), std::invalid_argument);
}

}  // namespace
}  // namespace platform::appkit
