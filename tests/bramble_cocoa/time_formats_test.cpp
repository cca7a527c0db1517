#include "bramble_cocoa/time_formats.h"

#include <gtest/gtest.h>

#include <thread>

#include "fixtures.h"

namespace Bramble {
namespace {

using platform::Date;

// 2015-03-01T12:30:45Z
constexpr double kNoonish = 1425213045;

using Reader = std::optional<Date> (*)(const std::string&);

// Each form reads its own text. An offset pattern also reads "Z", the offset zero, so it reads
// the Zulu text of its kind as well; nothing else crosses over.
TEST(TimeFormats, EachFormReadsItsOwnText) {
    struct Form {
        const char* name;
        Reader read;
        const char* text;
        double seconds;
        bool fraction, offset;
    };
    const Form forms[] = {
        {"zulu", Time::iso8601_zulu, "2015-03-01T12:30:45Z", kNoonish, false, false},
        {"with_timezone", Time::iso8601_with_timezone, "2015-03-01T12:30:45+01:00", kNoonish - 3600, false, true},
        {"fractional", Time::iso8601_with_fractional_seconds, "2015-03-01T12:30:45.123Z", kNoonish + 0.123, true, false},
        {"fractional_and_zone", Time::iso8601_with_fractional_seconds_and_timesone, "2015-03-01T12:30:45.123+01:00",
         kNoonish - 3600 + 0.123, true, true},
    };
    for (const Form& form : forms) {
        for (const Form& text : forms) {
            auto date = form.read(text.text);
            if (form.fraction == text.fraction && (form.offset || !text.offset)) {
                ASSERT_TRUE(date) << form.name << " read " << text.text;
                EXPECT_NEAR(date->seconds, text.seconds, 1e-6) << form.name << " read " << text.text;
            } else {
                EXPECT_FALSE(date) << form.name << " read " << text.text;
            }
        }
    }
    EXPECT_NEAR(Time::iso8601_with_timezone("2015-03-01T12:30:45-05:30")->seconds, kNoonish + 5.5 * 3600, 1e-6);
}

TEST(TimeFormats, TextsThatDoNotFitReadAsNothing) {
    for (const char* bad : {"", "2015-03-01", "2015-03-01T12:30:45", "2015-03-01 12:30:45Z", "2015-13-01T12:30:45Z",
                            "2015-02-30T12:30:45Z", "2015-03-01T25:30:45Z", "2015-03-01T12:30:45Z trailing",
                            "2015-03-01T12:30:45+0100x", "2015-03-01T12:30:45+01:00Z"}) {
        EXPECT_FALSE(Time::iso8601(bad)) << bad;
    }
}

TEST(TimeFormats, Iso8601ChoosesByWhatTheTextContains) {
    EXPECT_NEAR(Time::iso8601("2015-03-01T12:30:45Z")->seconds, kNoonish, 1e-6);
    EXPECT_NEAR(Time::iso8601("2015-03-01T12:30:45.123Z")->seconds, kNoonish + 0.123, 1e-6);
    EXPECT_NEAR(Time::iso8601("2015-03-01T12:30:45+01:00")->seconds, kNoonish - 3600, 1e-6);
    EXPECT_NEAR(Time::iso8601("2015-03-01T12:30:45.123+01:00")->seconds, kNoonish - 3600 + 0.123, 1e-6);
    // A "." anywhere means fractional seconds, so a zone offset without them no longer fits.
    EXPECT_FALSE(Time::iso8601("2015-03-01T12:30:45+01:00."));
}

// Stamps are data: a user's locale with another calendar or other digits must not change them.
TEST(TimeFormats, TheUsersLocaleDoesNotChangeWhatAStampMeans) {
    for (const char* locale : {"ar_SA.UTF-8", "th_TH.UTF-8", "ja_JP.UTF-8@calendar=japanese", "fa_IR.UTF-8"}) {
        cocoa_test::ScopedEnv all("LC_ALL", locale);
        std::optional<Date> read;
        // A thread of its own makes its formatters anew, under this locale.
        std::thread([&] { read = Time::iso8601("2015-03-01T12:30:45.123+01:00"); }).join();
        ASSERT_TRUE(read) << locale;
        EXPECT_NEAR(read->seconds, kNoonish - 3600 + 0.123, 1e-6) << locale;
    }
}

TEST(TimeFormats, FormattersAreKeptPerThreadAndPattern) {
    const std::string pattern = "yyyy-MM-dd'T'HH:mm:ss'Z'";
    auto here = Time::cached_date_formatter(pattern);
    EXPECT_EQ(Time::cached_date_formatter(pattern), here);
    EXPECT_NE(Time::cached_date_formatter("yyyy"), here);
    EXPECT_EQ(here->dateFormat(), pattern);
    EXPECT_EQ(here->timeZone()->name(), "UTC");

    std::shared_ptr<platform::services::NSDateFormatter> there;
    std::thread([&] { there = Time::cached_date_formatter(pattern); }).join();
    EXPECT_NE(there, here);
}

}  // namespace
}  // namespace Bramble
