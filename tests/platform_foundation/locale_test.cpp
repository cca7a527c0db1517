// Numbers written into records, JSON bodies and logs, and read back from them, under a locale
// whose decimal separator is a comma: the desktop application runs in its user's locale, and a
// "1,5" in a record is a number no reader takes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/foundation/json.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/text.h"
#include "support/comma_locale.h"

using platform::Value;
namespace plist = platform::plist;

TEST(DecimalCommaLocale, RecordsAndJsonBodiesKeepADecimalPoint) {
    testsupport::CommaLocale comma;
    if (!comma.failure().empty()) GTEST_SKIP() << comma.failure();

    const Value record = Value::dictionary({{"ratio", 1.5}, {"small", 1e-7}, {"large", 1e300}, {"negative", -7.25},
                                            {"tenth", 0.1}, {"whole", 2.0}, {"none", std::nan("")},
                                            {"endless", -HUGE_VAL}});
    auto xml = plist::to_xml(record);
    ASSERT_TRUE(xml) << xml.error();
    for (const char* element : {"<real>1.5</real>", "<real>1e-07</real>", "<real>1e+300</real>", "<real>-7.25</real>",
                                "<real>0.1</real>", "<real>2</real>", "<real>nan</real>", "<real>-inf</real>"})
        EXPECT_NE(xml->find(element), std::string::npos) << element << " is not in\n" << *xml;
    auto back = plist::parse(*xml);
    ASSERT_TRUE(back) << back.error() << "\n" << *xml;
    EXPECT_EQ(back->get("ratio"), Value(1.5));
    EXPECT_EQ(back->get("tenth"), Value(0.1));
    EXPECT_TRUE(std::isnan(back->get("none").as_real()));
    EXPECT_FALSE(plist::parse("<plist><real>1,5</real></plist>")) << "a decimal comma is no number, in any locale";

    // JSON bodies: written and read by our own reader and by the library beneath it (which
    // takes the numbers the plain reader leaves to it).
    auto dumped = platform::json::dump(Value::dictionary({{"ratio", 1.5}, {"tenth", 0.1}}));
    ASSERT_TRUE(dumped) << dumped.error();
    EXPECT_EQ(*dumped, "{\"ratio\":1.5,\"tenth\":0.1}");
    for (const char* body : {"{\"ratio\": 2.25}", "{\"ratio\": 2.2500000000000000000001}", "[1, {\"ratio\": 2.25e0}]"}) {
        auto read = platform::json::parse(body);
        ASSERT_TRUE(read) << body << ": " << read.error();
        const Value ratio = read->is_array() ? read->at(1).get("ratio") : read->get("ratio");
        EXPECT_EQ(ratio, Value(2.25)) << body;
    }
}

// The texts a log shows of values, and what reads numbers out of texts.
TEST(DecimalCommaLocale, TextsOfNumbersKeepADecimalPoint) {
    testsupport::CommaLocale comma;
    if (!comma.failure().empty()) GTEST_SKIP() << comma.failure();
    EXPECT_EQ(Value(1.5).to_text(), "1.5");
    EXPECT_EQ(Value(3.0).to_text(), "3.0");
    EXPECT_EQ(Value(platform::Date{1700000000.25}).describe(), "#<Date 1700000000.25>");
    EXPECT_EQ(Value(platform::Point{0.5, 12345.0}).describe(), "(0.5, 12345.0)");
    EXPECT_EQ(Value(platform::Data(std::string(12345, 'x'))).describe(), "<12345 bytes>") << "no digit groups either";
    EXPECT_EQ(platform::real_text(0.1), "0.1");
    EXPECT_EQ(platform::real_text(2.0 / 3, 6), "0.666667");
    EXPECT_EQ(platform::leading_real(" 12.5px"), 12.5);
    EXPECT_EQ(platform::leading_real("-1e3"), -1000.0);
    EXPECT_TRUE(std::isinf(platform::leading_real("1e400")));
    EXPECT_EQ(platform::leading_real("x"), 0.0);
}
