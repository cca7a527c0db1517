/*
 * Checks the conversion between JSON text and the platform's Value type in both directions.
 * Parsing tests compare the result with a Value built by hand, and cover null, absent input, the
 * callback and malformed text. Generating tests compare the exact text, or the message thrown for
 * a value that has no JSON form. Throughout, a parsed JSON null is the runtime's null object,
 * which is kept apart from nil, the empty Value.
 */
#include "bramble_cocoa/json.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixtures.h"
#include "platform/runtime/null.h"

#include <cmath>

namespace Bramble {
namespace {

using platform::Value;
using ::testing::HasSubstr;
const Value null_object{platform::runtime::NSNull::null()};

TEST(Json, ParsesTextsBytesAndFragments) {
    struct Case {
        Value input;
        Value expected;
    };
    // The last row passes bytes instead of text: C3 A9 is the UTF-8 form of é, so data must be
    // decoded as UTF-8 before it is read.
    const Case cases[] = {
        {"42", 42},
        {"\"a\"", "a"},
        {"true", true},
        {"null", null_object},
        {"[null,{\"k\":null,\"in\":[null]}]",
         Value::array({null_object, Value::dictionary({{"k", null_object}, {"in", Value::array({null_object})}})})},
        {"[1,2.5,\"x\"]", Value::array({1, 2.5, "x"})},
        {"{\"name\":\"Zoë\",\"ids\":[]}", Value::dictionary({{"name", "Zoë"}, {"ids", Value::array()}})},
        {Value(platform::Data(std::string("{\"k\":\"\xC3\xA9\"}"))), Value::dictionary({{"k", "é"}})},
    };
    for (const Case& c : cases) EXPECT_EQ(JSON::parse(c.input), c.expected) << c.input.describe();
}

// A JSON null is the null object, not nil: a null entry is there, unlike a missing one.
TEST(Json, NullIsTheNullObjectAndIsWrittenBackAsNull) {
    Value doc = JSON::parse("{\"gone\":null}");
    // The pointer from find shows whether the key exists at all, whatever its value; the lines
    // below then tell the null object from nil.
    ASSERT_NE(doc.find("gone"), nullptr);
    EXPECT_FALSE(doc.get("gone").is_nil());
    EXPECT_TRUE(platform::runtime::is_null(doc.get("gone")));
    EXPECT_FALSE(platform::runtime::is_null(Value()));
    EXPECT_EQ(JSON::generate(doc), "{\"gone\":null}");
    // Both kinds of nothing are written as null, so a nil entry comes back from a round trip as
    // the null object.
    EXPECT_EQ(JSON::generate(Value::array({null_object, Value()})), "[null,null]");
    EXPECT_TRUE(platform::runtime::is_null(doc.get("gone"))) << "writing leaves the caller's value as it was";
}

TEST(Json, ParsedContainersCanBeChangedInPlace) {
    Value doc = JSON::parse("{\"list\":[1],\"inner\":{}}");
    // The push must reach the list inside doc. If get gave a detached copy, the comparison below
    // would still find [1].
    doc.get("list").push(2);
    doc.get("inner").set("added", true);
    doc.set("name", "new");
    EXPECT_EQ(doc, Value::dictionary({{"list", Value::array({1, 2})}, {"inner", Value::dictionary({{"added", true}})}, {"name", "new"}}));
}

TEST(Json, NothingToParseGivesNilWithoutTheCallback) {
    int calls = 0;
    // Wrapping the value in an array makes the callback's work visible in the result: [7] must
    // come back as [[7]].
    auto callback = [&](const Value& v) {
        ++calls;
        return Value::array({v});
    };
    EXPECT_TRUE(JSON::parse(Value(), callback).is_nil());
    // False counts as nothing to parse, just like nil, whereas a number is refused with an
    // exception.
    EXPECT_TRUE(JSON::parse(false, callback).is_nil());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(JSON::parse("[7]", callback), Value::array({Value::array({7})}));
    EXPECT_EQ(calls, 1);
}

TEST(Json, MalformedInputRaisesParserErrorWithTheReadersReason) {
    // Empty text is malformed, unlike a nil input. In the last entry the byte FF can never occur
    // in UTF-8.
    for (const char* bad : {"", "{", "[1,]", "{'a':1}", "nul", "[\"\xFF\"]"}) {
        try {
            JSON::parse(bad, [](const Value&) -> Value { throw std::logic_error("callback called"); });
            ADD_FAILURE() << "parsed: " << bad;
        } catch (const JSON::ParserError& e) {
            EXPECT_THAT(e.what(), HasSubstr("parse error at line 1")) << bad;
        }
    }
    // A number is the wrong type of input and not bad JSON text, hence a different exception.
    EXPECT_THROW(JSON::parse(5), std::invalid_argument);
}

TEST(Json, GeneratesCompactText) {
    EXPECT_EQ(JSON::generate(Value::dictionary({{"a", 1}})), "{\"a\":1}");
    EXPECT_EQ(JSON::generate(Value::array({"x", Value(), false, 1.5, Value::dictionary({{"k", Value::array()}})})),
              "[\"x\",null,false,1.5,{\"k\":[]}]");
    EXPECT_EQ(JSON::generate(Value::dictionary({{"name", "Zoë \"Z\"\n"}})), "{\"name\":\"Zoë \\\"Z\\\"\\n\"}");
    Value round = Value::dictionary({{"serials", Value::array({"C02X", 12})}, {"ok", true}});
    EXPECT_EQ(JSON::parse(JSON::generate(round)), round);
}

// What JSON cannot hold is refused, never written in some other form.
TEST(Json, GenerateRefusesWhatJsonCannotHold) {
    struct Case {
        Value value;
        const char* says;
    };
    // Each message ends in a path to the offending value: [\"s\"][0] is the first element of the
    // list under s. The byte C3 there opens a two-byte UTF-8 sequence that nothing completes.
    const Case cases[] = {
        {1, "JSON cannot hold a value of type integer at the top level, only an array or a dictionary"},
        {"text", "type string at the top level"},
        {Value(), "type nil at the top level"},
        {Value::array({platform::Date{0}}), "JSON cannot hold a value of type date at the top[0]"},
        {Value::dictionary({{"blob", platform::Data(std::string("x"))}}), "type data at the top[\"blob\"]"},
        {Value::array({std::nan("")}), "the number nan at the top[0]"},
        {Value::array({HUGE_VAL}), "at the top[0]"},
        {Value::dictionary({{"s", Value::array({std::string("\xC3"), 1})}}), "not UTF-8 at the top[\"s\"][0]"},
        {Value::array({Value(platform::Point{1, 2})}), "point"},
    };
    for (const Case& c : cases) {
        try {
            std::string text = JSON::generate(c.value);
            ADD_FAILURE() << c.value.describe() << " gave " << text;
        } catch (const std::invalid_argument& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.value.describe();
        }
    }
}

}  // namespace
}  // namespace Bramble
