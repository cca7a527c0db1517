// What the dashboard client relies on, checked on the wire against a loopback server: the
// request line, the form encoding, the default headers and the reply acceptance rules.
#include <gtest/gtest.h>

#include "http_layer/client.h"
#include "http_layer/helpers.h"
#include "platform/http/default_headers.h"

namespace {

using platform::Value;
using namespace HTTPLayer;
using layer_test::Collector;
using layer_test::Reply;
using layer_test::ScriptedServer;

// Sends requests through one client configuration and compares both ends: what the server received
// and what the result reports. The fixture gives each test its own server and a client aimed at
// it. A typical test scripts the reply, starts a call, waits on a Collector and only then reads
// the server's record. The acceptance rules are a table that pairs a reply with the expected
// verdict and decoded object, while the other tests cover encoding, method names, calls that get
// no reply and many requests at once.
std::shared_ptr<OperationManager> dashboard_client(const std::string& base) {
    return Client::build(base, [](ClientDSL& c) {
        c.header("Accept", "application/json");
        c.response_serializer("json");
    });
}

class Wire : public testing::Test {
protected:
    ScriptedServer server;
    // The initializer calls server.url(), so server must stay declared above client: members are
    // built in declaration order, and the server starts in its constructor.
    std::shared_ptr<OperationManager> client = dashboard_client(server.url("/v2.5/"));
};

TEST_F(Wire, GetSendsTheKeyInTheQueryWithTheDefaultHeaders) {
    server.set_reply({200, "application/json", R"(["C02XK0","C02XK1"])"});
    Collector c;
    auto op = client->get("applecare", Value::dictionary({{"api_key", "K ey/[1]"}}), c.callback());
    ASSERT_NE(op, nullptr);
    // Starting a request must not call back from inside get(); results come once wait() runs the
    // main queue.
    EXPECT_TRUE(c.results.empty());
    ASSERT_TRUE(c.wait());
    ASSERT_EQ(c.results.size(), 1u);
    EXPECT_FALSE(c.off_main);
    auto seen = server.last();
    EXPECT_EQ(seen.method, "GET");
    // In the query value the space and the brackets are percent-encoded while the slash stays, so
    // "K ey/[1]" becomes "K%20ey/%5B1%5D".
    EXPECT_EQ(seen.target, "/v2.5/applecare?api_key=K%20ey/%5B1%5D");
    EXPECT_EQ(seen.body, "");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("Accept-Language"), platform::http::default_accept_language());
    EXPECT_EQ(seen.header("User-Agent"), platform::http::default_user_agent());
    const auto& r = c.only();
    EXPECT_TRUE(r.success());
    // The result refers to the same operation that get() returned, so a caller can match the two.
    EXPECT_EQ(r.operation(), op);
    EXPECT_EQ(r.status_code(), 200);
    EXPECT_EQ(r.object(), Value::array({"C02XK0", "C02XK1"}));
    r.object().push("changeable");  // decoded containers are mutable
    EXPECT_EQ(r.object().size(), 3u);
}

TEST_F(Wire, PostFormEncodesNestedParametersInKeyOrder) {
    server.set_reply({200, "application/json", "{}"});
    // The keys are listed out of order on purpose, so the body below shows the encoder's sorting
    // and not the order of insertion.
    auto result = Value::dictionary({
        {"serial_number", "C02XK0"},
        {"consumer_law_info", Value::dictionary({{"service_type", "A B"}, {"zz", Value()}})},
        {"parts", Value::array({"x", "y"})},
        {"count", 3},
        {"ok", true},
        {"name", "Caf\xc3\xa9 [1]"},
        {"Zeta", "1"},
    });
    Collector c;
    client->post("applecare", Value::dictionary({{"apple_response", result}, {"api_key", "K?EY"}}), c.callback());
    ASSERT_TRUE(c.wait());
    auto seen = server.last();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/v2.5/applecare");
    EXPECT_EQ(seen.header("Content-Type"), "application/x-www-form-urlencoded");
    // Keys are sorted at each level by character code, which puts "Zeta" before the lower-case
    // names. A nil value gives a bare name without "=", array items repeat "[]" in their own
    // order, and the accented letter is escaped as its two UTF-8 bytes. The question mark in the
    // key stays as it is.
    EXPECT_EQ(seen.body,
              "api_key=K?EY"
              "&apple_response%5BZeta%5D=1"
              "&apple_response%5Bconsumer_law_info%5D%5Bservice_type%5D=A%20B"
              "&apple_response%5Bconsumer_law_info%5D%5Bzz%5D"
              "&apple_response%5Bcount%5D=3"
              "&apple_response%5Bname%5D=Caf%C3%A9%20%5B1%5D"
              "&apple_response%5Bok%5D=true"
              "&apple_response%5Bparts%5D%5B%5D=x"
              "&apple_response%5Bparts%5D%5B%5D=y"
              "&apple_response%5Bserial_number%5D=C02XK0");
    EXPECT_TRUE(c.only().success());
}

struct ReplyCase {
    const char* name;
    Reply reply;
    bool success;
    const char* object;  // Value::describe() of the decoded object
};

// Deriving from Wire gives each row a fresh server and client, so no reply carries over from one
// row to the next.
class ReplyAcceptance : public Wire, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyAcceptance, JudgesStatusContentTypeAndBody) {
    const auto& rc = GetParam();
    server.set_reply(rc.reply);
    Collector c;
    client->get("applecare", Value::dictionary({{"api_key", "K"}}), c.callback());
    ASSERT_TRUE(c.wait());
    ASSERT_EQ(c.results.size(), 1u);
    const auto& r = c.only();
    EXPECT_EQ(r.success(), rc.success);
    // An error is present exactly when the result is a failure, whatever the reason.
    EXPECT_EQ(r.failure(), r.error() != nullptr);
    // The object is checked for failures too: the 401 row fails yet still delivers its decoded
    // error dictionary.
    EXPECT_EQ(r.object().describe(), rc.object);
    EXPECT_EQ(r.status_code(), rc.reply.status);
    // The raw body is kept whatever the verdict. The "html" row has a nil object but still returns
    // "[]" here.
    EXPECT_EQ(r.body(), rc.reply.body);
    ASSERT_NE(r.operation(), nullptr);
}

// The rows fix these rules: 200, 201 and 204 pass, while 300, 401 and 500 fail but are still
// decoded. The content type is compared without regard to case or parameters, yet as a whole, so
// "application/json-seq" is refused. An empty body succeeds with nil, and the 204 row passes
// without any content type.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyAcceptance,
    testing::Values(
        ReplyCase{"list", {200, "application/json", R"(["C02A","C02B"])"}, true, R"(["C02A", "C02B"])"},
        ReplyCase{"text_json", {200, "text/json", R"({"a":1})"}, true, R"({"a" => 1})"},
        ReplyCase{"text_javascript", {200, "text/javascript", "[]"}, true, "[]"},
        ReplyCase{"charset", {200, "application/json; charset=utf-8", R"(["caf\u00e9"])"}, true, "[\"caf\xc3\xa9\"]"},
        ReplyCase{"type_in_capitals", {200, "Application/JSON ; charset=utf-8", "[]"}, true, "[]"},
        ReplyCase{"type_extended", {200, "application/json-seq", "[]"}, false, "nil"},
        ReplyCase{"created", {201, "application/json", "{}"}, true, "{}"},
        ReplyCase{"empty_body", {200, "application/json", ""}, true, "nil"},
        ReplyCase{"no_content", {204, "", ""}, true, "nil"},
        ReplyCase{"maintenance", {200, "application/json", R"(["server is down"])"}, true, R"(["server is down"])"},
        ReplyCase{"html", {200, "text/html", "[]"}, false, "nil"},
        ReplyCase{"plain_text", {200, "text/plain", "[]"}, false, "nil"},
        ReplyCase{"not_json", {200, "application/json", "<html>"}, false, "nil"},
        ReplyCase{"unauthorized", {401, "application/json", R"({"error":"bad key"})"}, false, R"({"error" => "bad key"})"},
        ReplyCase{"server_error", {500, "application/json", R"({"error":"x"})"}, false, R"({"error" => "x"})"},
        ReplyCase{"multiple_choices", {300, "application/json", "[]"}, false, "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Wire, AnUnreachableServerGivesAResultWithoutResponse) {
    auto unreachable = dashboard_client("http://127.0.0.1:" + std::to_string(http_test::closed_port()) + "/v2.5/");
    Collector c;
    auto op = unreachable->get("applecare", Value::dictionary({{"api_key", "K"}}), c.callback());
    ASSERT_TRUE(c.wait());
    ASSERT_EQ(c.results.size(), 1u);
    const auto& r = c.only();
    EXPECT_TRUE(r.failure());
    EXPECT_EQ(r.operation(), op);
    // The operation exists because the request could be built; only the response is absent.
    EXPECT_EQ(r.operation()->response(), nullptr);
    // With no reply the status is empty rather than 0, so it cannot be mistaken for a code sent by
    // a server.
    EXPECT_EQ(r.status_code(), std::nullopt);
    EXPECT_EQ(r.body(), std::nullopt);
    EXPECT_TRUE(r.object().is_nil());
}

TEST_F(Wire, ARequestThatCannotBeBuiltFailsWithoutOperation) {
    Collector c;
    // The space makes the URL invalid, so there is no operation to return and the failure reaches
    // the callback alone.
    auto op = client->get("apple care", c.callback());
    EXPECT_EQ(op, nullptr);
    EXPECT_TRUE(c.results.empty());  // reported later, on the main queue
    ASSERT_TRUE(c.wait());
    EXPECT_TRUE(c.only().failure());
    EXPECT_EQ(c.only().operation(), nullptr);
    EXPECT_EQ(c.only().task(), nullptr);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Wire, MethodsByNameAndHead) {
    struct Case {
        const char* method;
        const char* sent;
    } cases[] = {{"Get", "GET"}, {"POST", "POST"}, {"put", "PUT"}, {"delete", "DELETE"}, {"pAtCh", "PATCH"}, {"head", "HEAD"}};
    server.set_reply({200, "application/json", R"({"k":"v"})"});
    for (const auto& m : cases) {
        // A new collector for each method ensures that only() returns this request's result.
        Collector c;
        client->create_operation(m.method, "thing", c.callback());
        ASSERT_TRUE(c.wait()) << m.method;
        EXPECT_EQ(server.last().method, m.sent);
        const auto& r = c.only();
        EXPECT_TRUE(r.success()) << m.method;
        EXPECT_NE(r.operation(), nullptr);
        // HEAD alone must give nil; the other methods must decode the same scripted body. The
        // std::string makes == compare text, where two char pointers would compare addresses.
        EXPECT_EQ(r.object().is_nil(), std::string(m.sent) == "HEAD") << m.method;
    }
    Collector c;
    // An unknown method name is reported by the exception alone. After settling, the callback must
    // not have been called as well.
    EXPECT_THROW(client->create_operation("fetch", "thing", c.callback()), std::invalid_argument);
    http_test::settle();
    EXPECT_TRUE(c.results.empty());
}

// Left-out parameters are nothing for the helpers and an empty dictionary for
// create_operation: with a JSON request serializer one sends no body, the other "{}".
TEST_F(Wire, LeftOutParametersDifferBetweenHelpersAndCreateOperation) {
    auto json_client = Client::build(server.url("/"), [](ClientDSL& c) { c.request_serializer("json"); });
    Collector c;
    json_client->post("a", c.callback());
    ASSERT_TRUE(c.wait());
    EXPECT_EQ(server.last().body, "");
    json_client->create_operation("post", "b", c.callback());
    // The collector already holds the first result, so two are awaited in total.
    ASSERT_TRUE(c.wait(2));
    EXPECT_EQ(server.last().body, "{}");
    EXPECT_EQ(server.last().header("Content-Type"), "application/json");
}

TEST_F(Wire, ManyRequestsAtOnceEachCompleteOnce) {
    server.set_reply({200, "application/json", "[1]"});
    Collector c;
    const int n = 60;
    // The requests are all started before the main queue runs, so they are pending together.
    for (int i = 0; i < n; ++i) client->get("applecare", Value::dictionary({{"i", i}}), c.callback());
    // Sixty results are awaited, with a limit of 20 seconds in place of the usual 10.
    ASSERT_TRUE(c.wait(n, 20));
    // wait() returns a little after the last expected result, so a request that completed twice
    // would make this 61.
    EXPECT_EQ(c.results.size(), static_cast<std::size_t>(n));
    for (const auto& r : c.results) EXPECT_TRUE(r.success());
    EXPECT_FALSE(c.off_main);
    // The server's count must match too, which rules out a request sent twice behind a single
    // result.
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(n));
}

}  // namespace
