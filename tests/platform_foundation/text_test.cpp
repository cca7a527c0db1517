// Text helpers: trimming, and the in-line comparison that method and route lookups use.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/text.h"

namespace {

TEST(Text, TrimTakesWhiteSpaceFromBothEnds) {
    EXPECT_EQ(platform::trim(" \t title\n"), "title");
    EXPECT_EQ(platform::trim("a b"), "a b");
    EXPECT_EQ(platform::trim(" \r\n"), "");
}

// Every length around the eight-byte steps, a difference at every position: a step that
// skips a byte, or a tail that misses the last ones, shows as a pair called the same.
TEST(Text, SameTextComparesEveryByte) {
    for (std::size_t n = 0; n <= 25; ++n) {
        std::string a(n, 'x');
        for (std::size_t i = 0; i < n; ++i) a[i] = static_cast<char>('a' + i % 26);
        EXPECT_TRUE(platform::same_text(a, std::string(a))) << n;
        for (std::size_t at = 0; at < n; ++at) {
            std::string b = a;
            b[at] = '#';
            EXPECT_FALSE(platform::same_text(a, b)) << n << " bytes, differing at " << at;
        }
        EXPECT_FALSE(platform::same_text(a, a + "a")) << "a longer text is another text";
    }
    EXPECT_TRUE(platform::same_text("", ""));
}

}  // namespace
