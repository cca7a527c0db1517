#include "vandrel/korvane.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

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

// A reporting base is an address's start: a scheme, a host name or an IP address, a port and
// a path perhaps. One that cannot be is refused before any address is made of it, saying why in
// a few words, however long it is.
TEST(Korvane, AReportingBaseThatIsNoAddressIsRefusedSayingWhy) {
    using vandrel::Korvane;
    struct Case {
        std::string base;
        std::string why;  // a part of the reason; empty: the base is taken
    };
    const std::string label63(63, 'a');
    const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
    const std::vector<Case> cases = {
        {"http://127.0.0.1:8080/x", ""},
        {"HTTPS://Dash-1.Example.com", ""},
        {"https://[::1]:8443/dash", ""},
        {"https://dash_1.example.com./p%20q/~a:b@c", ""},
        {"https://" + host253 + "/" + std::string(2048 - 8 - 253 - 1, 'p'), ""},
        {"https://" + host253 + "/" + std::string(2048 - 8 - 253, 'p'), "2049 bytes long, more than the 2048"},
        {"https://" + std::string(4u << 20, 'a'), "4194312 bytes long"},
        {"dash.example.com", "does not begin with http:// or https://"},
        {"ftp://dash.example.com", "does not begin with http:// or https://"},
        {"https://" + host253 + "c", "is not a host name"},
        {"https://" + label63 + "a.example.com", "is not a host name"},
        {"https://a..example.com", "is not a host name"},
        {"https://-a.example.com", "is not a host name"},
        {"https://", "is not a host name"},
        {"https://user:secret@dash.example.com", "names a user or a password"},
        {"https://dash.example.com\r\nX: y", "is not a host name"},
        {"https://dash.example.com:99999", "is not a port number"},
        {"https://dash.example.com:", "is not a port number"},
        {"https://dash.example.com/?q=1", "its path holds \"?\""},
        {"https://dash.example.com/#top", "its path holds \"#\""},
        {"https://dash.example.com/a b", "its path holds \" \""},
        {"https://dash.example.com/%zz", "its path holds \"%\""},
        {"https://dash.example.com/\u009b", "its path holds \"\\xc2\""},
    };
    for (const auto& c : cases) {
        const auto problem = Korvane::reporting_base_problem(c.base);
        SCOPED_TRACE(c.base.substr(0, 80));
        if (c.why.empty()) {
            EXPECT_FALSE(problem) << *problem;
            EXPECT_EQ(Korvane::create("K", "acme", c.base)->url(), c.base + "/v2.5/");
            continue;
        }
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find(c.why), std::string::npos) << *problem;
        EXPECT_EQ(problem->find("secret"), std::string::npos) << *problem;
        try {
            Korvane::create("K", "acme", c.base);
            ADD_FAILURE() << "a client was made";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(*problem), std::string::npos) << e.what();
            EXPECT_LT(std::string(e.what()).size(), 1200u);
        }
    }
}

// An API key goes into every request; one that cannot be a key is refused, and the reason never
// holds it.
TEST(Korvane, AnApiKeyThatCannotBeOneIsRefusedWithoutShowingIt) {
    using vandrel::Korvane;
    for (const std::string& key : {std::string(), std::string("ab12-CD34_ef"), std::string(4096, 'k'), std::string("cl\u00e9")})
        EXPECT_FALSE(Korvane::api_key_problem(key)) << key.substr(0, 20);
    struct Case {
        std::string key, why;
    };
    for (const auto& c : std::vector<Case>{{std::string(4097, 'k'), "4097 bytes long, more than the 4096"},
                                           {"secret\n", "a control character"},
                                           {"secret\x7f", "a control character"},
                                           {"secret\u0085", "a control character"},
                                           {"secret\xff", "not UTF-8"}}) {
        const auto problem = Korvane::api_key_problem(c.key);
        ASSERT_TRUE(problem) << c.why;
        EXPECT_NE(problem->find(c.why), std::string::npos) << *problem;
        try {
            Korvane::create(c.key, "acme", std::nullopt);
            ADD_FAILURE() << "a client was made";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).find("secret"), std::string::npos) << e.what();
        }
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
