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
    EXPECT_TRUE(v->get("big").is_real());
    EXPECT_EQ(v->keys(), (std::vector<std::string>{"serials", "big"}));
}

TEST(Json, MalformedAndHostileInputIsAnError) {
    for (const std::string& bad : std::vector<std::string>{"", "{", "[1,]", "{\"a\":}", "nul", "\"unterminated", std::string(100000, '['),
                            std::string("[\"\xff\"]")})
        EXPECT_FALSE(json::parse(bad)) << bad.substr(0, 20);
    // The error says where the reader stopped, for whoever has to find the fault in the text.
    auto error = json::parse("{\"a\": [1,\n 2,]}");
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().rfind("malformed JSON: parse error at line 2, column 4:", 0), 0u) << error.error();
}

TEST(Json, DumpRoundTripsAndRefusesObjects) {
    Value v = Value::dictionary({{"b", 1}, {"a", Value::array({"x", Value(), false})}});
    auto text = json::dump(v);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"b":1,"a":["x",null,false]})");
    EXPECT_EQ(*json::parse(*text), v);
    EXPECT_FALSE(json::dump(Value::array({Value(platform::Rect{})})));
}
