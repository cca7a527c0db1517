// The date column's reading of time stamps and its medium date and time, and the truth-value
// transformer.
#include <gtest/gtest.h>

#include "platform/services/date_format.h"
#include "platform/services/locale.h"
#include "platform/foundation/time_format.h"
#include "platform/runtime/value_transformer.h"
#include "tessaly/classes.h"
#include "tessaly/platform/date_value.h"
#include "tessaly/transformers/boolean_value_transformer.h"
#include "tessaly/transformers/date_value_transformer.h"

namespace {

using platform::Value;
using platform::runtime::NSValueTransformer;
namespace services = platform::services;

// A moment given in UTC.
platform::Date utc(const char* stamp) { return *platform::parse_local_timestamp(std::string(stamp) + " +0000"); }

// Each result is compared as an optional, so a text without a valid date has to give nullopt, not
// a default date or an exception.
TEST(DateValue, ReadsTheLastDateInTheText) {
    struct Case {
        const char* text;
        std::optional<platform::Date> date;
    };
    // Offsets are taken off to reach UTC: 14:05:09 at -0500 is 19:05:09, and 23:30:00 at +0530 is
    // 18:00:00 the same day. With two stamps the position in the text decides, not the time: the
    // 2014 stamp wins because it stands last, though it is the earlier moment.
    const Case cases[] = {
        {"2015-06-01 14:05:09 -0500", utc("2015-06-01 19:05:09")},  // as the agent writes it
        {"2016-02-29 23:30:00 +0530", utc("2016-02-29 18:00:00")},
        {"2015-06-01T14:05:09Z", utc("2015-06-01 14:05:09")},
        {"last run 2015-06-01 14:05:09 +0200, before 2014-01-02 03:04:05 +0000", utc("2014-01-02 03:04:05")},
        {"", std::nullopt},
        {"2015-13-45 99:99:99 -0500", std::nullopt},
        {"2015-02-29 10:00:00 +0000", std::nullopt},  // no leap day that year
        {"never", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(tessaly::dateValue(c.text), c.date) << c.text;
}

TEST(DateValueTransformer, ShowsMediumDateAndTimeAndNothingForNoDate) {
    // Registration comes before the lookup, which finds the transformer by its class name.
    tessaly::register_classes();
    auto by_name = NSValueTransformer::valueTransformerForName("DateValueTransformer");
    ASSERT_TRUE(std::dynamic_pointer_cast<tessaly::DateValueTransformer>(by_name));
    // Comparing shared pointers checks identity, so a second lookup must return the same object,
    // not an equal one.
    EXPECT_EQ(NSValueTransformer::valueTransformerForName("DateValueTransformer"), by_name) << "one instance, kept";
    EXPECT_FALSE(by_name->allowsReverseTransformation());
    EXPECT_THROW(by_name->reverse_transform(Value("x")), platform::runtime::TransformerError);

    // The expected text is formatted at run time in the current locale, so the test does not
    // depend on one language's date format.
    services::NSDateFormatter medium;
    medium.setDateStyle(services::NSDateFormatterMediumStyle);
    medium.setTimeStyle(services::NSDateFormatterMediumStyle);
    medium.setLocale(services::NSLocale::currentLocale());
    EXPECT_EQ(by_name->transform(Value("2015-06-01 14:05:09 -0500")),
              Value(medium.stringFromDate(utc("2015-06-01 19:05:09"))));
    // Text without a date and values that are not text both give nil, not an empty string.
    for (const Value& empty : {Value(""), Value(), Value("garbage"), Value(42), Value::dictionary()})
        EXPECT_TRUE(by_name->transform(empty).is_nil()) << empty.describe();
}

TEST(BooleanValueTransformer, MarksOnlyTrue) {
    auto transformer = std::make_shared<tessaly::BooleanValueTransformer>();
    EXPECT_EQ(transformer->transform(Value(true)), Value("X"));
    // Nothing is coerced: 1 and "true" count as not true. The result here is an empty string,
    // where the date transformer gives nil.
    for (const Value& other : {Value(false), Value(), Value(1), Value("true")})
        EXPECT_EQ(transformer->transform(other), Value("")) << other.describe();
    EXPECT_FALSE(transformer->allowsReverseTransformation());
}

}  // namespace
