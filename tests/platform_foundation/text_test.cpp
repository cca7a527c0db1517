// Text helpers: trimming, the in-line comparison that method and route lookups use, and the
// short forms in which messages show texts from outside.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/shaped_text.h"
#include "platform/foundation/text.h"
#include "platform/foundation/value.h"
#include "support/scarce_memory.h"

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

// A message shows a text from outside in an excerpt: escaped, its first 200 characters, and
// its whole size when it is longer. A character is a character of the text, however many bytes
// it takes or its escape shows.
TEST(ShapedText, AnExcerptShowsTheFirstCharactersEscapedAndTheWholeSize) {
    const std::string e_acute = "\u00e9";
    auto times = [](const std::string& piece, std::size_t n) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    struct Case {
        const char* name;
        std::string text;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"ordinary", "alpha-2.example", "alpha-2.example"},
        {"as long as shown", std::string(200, 'a'), std::string(200, 'a')},
        {"one longer", std::string(201, 'a'), std::string(200, 'a') + "\u2026 (201 bytes)"},
        {"a value of 32 MiB", std::string(32u << 20, 'x'), std::string(200, 'x') + "\u2026 (33554432 bytes)"},
        {"two-byte characters", times(e_acute, 201), times(e_acute, 200) + "\u2026 (402 bytes)"},
        {"escapes count as one", std::string(201, '\n'), times("\\n", 200) + "\u2026 (201 bytes)"},
        {"controls and stray bytes", "a\r\x1b\u009b\xff\"\\", "a\\r\\x1b\\u009b\\xff\"\\"},
        {"cut before a character", std::string(199, 'a') + "\u20ac\u20ac", std::string(199, 'a') + "\u20ac\u2026 (205 bytes)"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::excerpt(c.text), c.shown) << c.name;
    EXPECT_EQ(platform::excerpt("abcdef", 3), "abc\u2026 (6 bytes)");
}

// Where a message quoted a text as a printed text shows it, a short one looks as it did; a
// long one is cut after its closing quote.
TEST(ShapedText, AQuotedTextLooksAsAPrintedTextAndIsCutAfterItsQuote) {
    for (const std::string text : {"", "acme", "a \"b\" \\c", "tab\tline\nreturn\r", "\x01\x1f", "\u00fcber \u20ac"})
        EXPECT_EQ(platform::quoted(text), platform::Value(text).describe()) << text;
    EXPECT_EQ(platform::quoted("\u009d0;title\u009c\xfe"), "\"\\u009d0;title\\u009c\\xfe\"");
    EXPECT_EQ(platform::quoted(std::string(300, '"')), "\"" + [] {
        std::string out;
        for (int i = 0; i < 200; ++i) out += "\\\"";
        return out;
    }() + "\"\u2026 (300 bytes)");
}

// A value from outside in its printed form: whole when it is short, each text in it quoted as
// a message quotes one, and a long list or dictionary cut after its first items, saying how many
// it holds.
TEST(ShapedText, APrintedValueShowsItsFirstItemsAndHowManyItHolds) {
    using platform::Value;
    Value result = Value::dictionary({{"serial_number", "C02X"}, {"warranty_status", "Out Of Warranty"}});
    result.set("consumer_law_info", Value::dictionary({{"service_type", ""}}));
    EXPECT_EQ(platform::printed(result), result.describe());
    EXPECT_EQ(platform::printed(Value::array({1, true, Value(), "a\nb"})), "[1, true, nil, \"a\\nb\"]");
    EXPECT_EQ(platform::printed(Value::dictionary({{"k\u009b", std::string(300, 'v')}})),
              "{\"k\\u009b\" => \"" + std::string(200, 'v') + "\"\u2026 (300 bytes)}");

    Value serials = Value::array();
    for (int i = 0; i < 50000; ++i) serials.push("C02" + std::to_string(100000000 + i));
    const std::string shown = platform::printed(serials);
    EXPECT_TRUE(shown.starts_with("[\"C02100000000\", \"C02100000001\", ")) << shown.substr(0, 100);
    EXPECT_TRUE(shown.ends_with(", \u2026 (50000 items)")) << shown.substr(shown.size() - 100);
    EXPECT_LT(shown.size(), platform::kPrintedBytes + 100);
    EXPECT_EQ(platform::printed(serials, 1u << 20).size(), serials.describe().size()) << "whole within its bytes";
    Value nested = Value::dictionary({{"outer", serials}});
    EXPECT_TRUE(platform::printed(nested).ends_with(", \u2026 (1 entry)"));
}

// What an excerpt costs follows what it shows: no copy of the text, escaped or not, is made on
// the way, whatever the text holds.
TEST(ShapedText, AnExcerptOfALongTextTakesMemoryForWhatItShowsOnly) {
    for (const char fill : {'a', '"', '\n', '\x9b'}) {
        const std::string text(16u << 20, fill);
        testsupport::HeldMemory held;
        const std::string excerpt = platform::excerpt(text);
        const std::string quoted = platform::quoted(text);
        EXPECT_LT(held.peak(), 8u << 10) << "filled with " << int(fill);
        EXPECT_LT(excerpt.size() + quoted.size(), 2000u);
    }
}

}  // namespace
