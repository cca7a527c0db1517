#include "vandrel/korvane.h"

#include <gtest/gtest.h>

using platform::Value;

TEST(Korvane, BaseUrlComesFromTheReportingBaseOrTheSubdomain) {
    struct Case {
        std::optional<std::string> reporting;
        std::string url;
    };
    for (const auto& c : std::vector<Case>{{std::nullopt, "https://acme.korvanemonitoring.com/v2.5/"},
                                           {"", "https://acme.korvanemonitoring.com/v2.5/"},
                                           {"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x/v2.5/"}}) {
        auto client = vandrel::Korvane::create("K", "acme", c.reporting);
        EXPECT_EQ(client->url(), c.url);
        EXPECT_EQ(client->api_key(), "K");
    }
}

TEST(Korvane, MaintenanceNoticeIsFoundInListsKeysAndTexts) {
    EXPECT_TRUE(vandrel::holds_maintenance_notice(Value::array({"a", "server is down"})));
    EXPECT_TRUE(vandrel::holds_maintenance_notice(Value::dictionary({{"server is down", true}})));
    EXPECT_TRUE(vandrel::holds_maintenance_notice(Value("the server is down for now")));
    EXPECT_FALSE(vandrel::holds_maintenance_notice(Value::array({"the server is down for now"})));
    EXPECT_FALSE(vandrel::holds_maintenance_notice(Value::dictionary({{"status", "server is down"}})));
    EXPECT_FALSE(vandrel::holds_maintenance_notice(Value()));
}

TEST(Korvane, SerialListsKeepPrintableAsciiOnly) {
    std::size_t unstorable = 99;
    auto serials = vandrel::serial_list(
        Value::array({"C02A", std::string("C02\0X", 5), 12345, "C02\x01", Value(true), "C02\xEF\xBF\xBF", "C02\xC3",
                      Value::dictionary(), "C02Ü", "C02X\nERROR FORGED", "C02\r", "C02\t", "C02\x7f", "C02 X-~"}),
        &unstorable);
    ASSERT_TRUE(serials);
    EXPECT_EQ(*serials, Value::array({"C02A", "12345", "C02 X-~"}));
    EXPECT_EQ(unstorable, 9u);

    EXPECT_FALSE(vandrel::serial_list(Value::dictionary({{"computers", Value::array()}}), &unstorable));
    EXPECT_EQ(unstorable, 0u);
}
