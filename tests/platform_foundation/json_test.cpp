#include <gtest/gtest.h>

#include "platform/foundation/json.h"

using platform::Value;
namespace json = platform::json;

TEST(Json, ParsesDocumentsIntoValues) {
    auto v = json::parse(R"({"serials":["C02X",12,null,true,1.5],"big":18446744073709551615})");
    ASSERT_TRUE(v);
    Value serials = v->get("serials");
    EXPECT_EQ(serials.size(), 5u);
    EXPECT_EQ(serials.at(0), Value("C02X"));
    EXPECT_TRUE(serials.at(1).is_int());
    EXPECT_TRUE(serials.at(2).is_nil());
    EXPECT_TRUE(v->get("big").is_large_unsigned());
    EXPECT_EQ(v->get("big").as_uint(), UINT64_MAX);
    EXPECT_EQ(v->keys(), (std::vector<std::string>{"serials", "big"}));
}

TEST(Json, EscapesNumbersAndRepeatedKeysReadAsJsonSays) {
    struct Case {
        const char* text;
        Value expected;
    } cases[] = {
        {R"(["a\"b\\c\/d\b\f\n\r\t"])", Value::array({"a\"b\\c/d\b\f\n\r\t"})},
        {R"(["\u0041\u00e9\u20ac"])", Value::array({"A\xc3\xa9\xe2\x82\xac"})},
        {"[\"\\ud83d\\ude00\", \"caf\\u00e9 \xc3\xa9\"]", Value::array({"\xf0\x9f\x98\x80", "caf\xc3\xa9 \xc3\xa9"})},
        {"[-0, 0, -7, 999999999999999999, 9223372036854775807, -9223372036854775808]",
         Value::array({0, 0, -7, 999999999999999999LL, INT64_MAX, INT64_MIN})},
        {"[9223372036854775808, 1.5e3, 1E-2, -2.5, 1e-400]",
         Value::array({9223372036854775808ULL, 1500.0, 0.01, -2.5, 0.0})},
        {R"({"a": 1, "b": {"c": []}, "a": 2})", Value::dictionary({{"a", 2}, {"b", Value::dictionary({{"c", Value::array()}})}})},
        {" \n{ } ", Value::dictionary()},
        {"\"top\"", Value("top")},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(*v, c.expected) << c.text;
        EXPECT_EQ(v->type(), c.expected.type()) << c.text;
    }
    // Integers beyond the signed range are kept whole up to 2^64 - 1; past that they are reals.
    auto numbers = json::parse("[1, 1.0, 12345678901234567890, 18446744073709551616]");
    ASSERT_TRUE(numbers);
    EXPECT_TRUE(numbers->at(0).is_int());
    EXPECT_TRUE(numbers->at(1).is_real());
    EXPECT_EQ(numbers->at(2).as_uint(), 12345678901234567890ULL);
    EXPECT_TRUE(numbers->at(3).is_real());
    for (const char* bad : {"01", "1.", "-", ".5", "[\"\\x\"]", "[\"\\u12\"]", "[\"\\udc00\"]", "[\"a\tb\"]", "{\"a\" 1}",
                            "{1: 2}", "[1 2]", "tru", "nulll"})
        EXPECT_FALSE(json::parse(bad)) << bad;
}

TEST(Json, MalformedAndHostileInputIsAnError) {
    using namespace std::string_literals;
    // Numbers beyond a double and bytes after the document (a NUL included, where the
    // library's reader stops) are errors too, not exceptions or a document cut short.
    for (const std::string& bad :
         {""s, "{"s, "[1,]"s, "{\"a\":}"s, "nul"s, "\"unterminated"s, std::string(100000, '['), "[\"\xff\"]"s,
          "1e999999"s, "[1, -1.5e+30000]"s, "{\"a\": -1e400}"s, "123\0"s, "123\0{\"after\": 1}"s, "\0"s, " \0 1"s,
          "[\"a\0\"]"s, "{} x"s, "[] []"s, "1 2"s, "true\x01"s})
        EXPECT_FALSE(json::parse(bad)) << bad.substr(0, 20);
    auto spaced = json::parse(" \t\r\n[1]\n\r\t ");
    ASSERT_TRUE(spaced) << spaced.error();
    EXPECT_EQ(*spaced, Value::array({1}));
    auto overflow = json::parse("[0, 1e999999]");
    ASSERT_FALSE(overflow);
    EXPECT_EQ(overflow.error(), "malformed JSON: number overflow parsing '1e999999'");
    auto nul = json::parse("123\0"s);
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), "malformed JSON: a NUL byte at offset 3");
    // The error says where the reader stopped, for whoever has to find the fault in the text.
    auto error = json::parse("{\"a\": [1,\n 2,]}");
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().rfind("malformed JSON: parse error at line 2, column 4:", 0), 0u) << error.error();
    // What the reader read last, which its reason quotes, may be most of a long reply.
    auto long_text = json::parse("[\"" + std::string(4u << 20, 'z'));
    ASSERT_FALSE(long_text);
    EXPECT_LT(long_text.error().size(), 1200u) << long_text.error().substr(0, 200);
    EXPECT_NE(long_text.error().find(" bytes)"), std::string::npos) << long_text.error().substr(0, 200);
}

// A document printed on a terminal acts on nothing: DEL and the C1 controls, which JSON lets
// stand raw in a string, are written as escapes, and read back as they were.
TEST(Json, DumpEscapesDelAndC1Controls) {
    const Value v = Value::dictionary({{"k\u009d0;title\u009c", Value::array({"a\u009b" "2K\x7f\u0085 \u00a0\u00e9"})}});
    auto text = json::dump(v, 2);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n  \"k\\u009d0;title\\u009c\": [\n    \"a\\u009b2K\\u007f\\u0085 \u00a0\u00e9\"\n  ]\n}");
    EXPECT_EQ(*json::parse(*text), v);
}

TEST(Json, DumpRoundTripsAndRefusesObjects) {
    Value v = Value::dictionary({{"b", 1}, {"a", Value::array({"x", Value(), false})}});
    auto text = json::dump(v);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"b":1,"a":["x",null,false]})");
    EXPECT_EQ(*json::parse(*text), v);
    EXPECT_FALSE(json::dump(Value::array({Value(platform::Rect{})})));
    auto unsigned_text = json::dump(Value::array({18446744073709551615ULL, static_cast<long long>(INT64_MIN)}));
    ASSERT_TRUE(unsigned_text);
    EXPECT_EQ(*unsigned_text, "[18446744073709551615,-9223372036854775808]");
}
