#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "platform/foundation/paths.h"
#include "platform/foundation/time_format.h"

TEST(TimeFormat, StampsHaveTheRecordFormAndReadBack) {
    platform::Date when{1765522800};
    std::string stamp = platform::local_timestamp(when);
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
    unsetenv("TESSALY_GSX_HOST");
    EXPECT_EQ(platform::paths::gsx_host(), "gsxapi.apple.com");
}
