#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <set>

#include "standin_harness.h"
#include "support/scratch_folder.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A curl_exit of -1 and an empty status mean that curl's output could not be split at all, which
// differs from the "000" curl itself prints.
struct HttpReply {
    int curl_exit = -1;
    std::string status;  // "000" when no HTTP exchange took place
    std::string content_type;
    std::string body;
};

// The dashboard client asks for JSON and sends forms; curl stands in for it here.
HttpReply http(const std::vector<std::string>& extra, const std::string& url,
               const std::vector<std::string>& env = {}) {
    // The write-out starts with a newline so that the status line can be cut off the body: a body
    // [] comes out as "[]", a newline, then "200 application/json".
    std::vector<std::string> argv = {"curl", "-s", "-H", "Accept: application/json",
                                     "-w", "\n%{http_code} %{content_type}"};
    // The caller's options follow the fixed ones and the URL goes last.
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(url);
    auto r = standin::run_program(argv, env, 30s);
    HttpReply reply;
    reply.curl_exit = r.exit_code;
    // The search runs from the end because the body may hold newlines of its own; the one before
    // the status is the last.
    size_t nl = r.out.rfind('\n');
    if (nl == std::string::npos) return reply;
    reply.body = r.out.substr(0, nl);
    std::string tail = r.out.substr(nl + 1);
    // For "200 text/html" the status is characters 0 to 2 and the type starts at 4, after the
    // space. Without a content type the tail is just "200 " with length 4, so the type stays
    // empty.
    reply.status = tail.substr(0, 3);
    reply.content_type = tail.size() > 4 ? tail.substr(4) : "";
    return reply;
}

HttpReply get(const std::string& url, const std::vector<std::string>& env = {}) { return http({}, url, env); }

// --data-binary sends the body unchanged, so percent-encoding is up to the caller. A body starting
// with @ would be taken by curl as a file name.
HttpReply post_form(const std::string& url, const std::string& body) {
    return http({"-X", "POST", "-H", "Content-Type: application/x-www-form-urlencoded", "--data-binary", body}, url);
}

class DashboardStandinTest : public ::testing::Test {
protected:
    testsupport::ScratchFolder tmp;
};

// The key K-ACME appears twice on purpose: only the subdomain tells acme from beta. Entries
// without a subdomain are reached through applecare_url() with no argument or an empty one.
// Positions count too, since the record names the matched entry by its index, acme being 0.
const json kDashboards = json::parse(R"({
  "dashboards": [
    {"subdomain": "acme", "api_key": "K-ACME", "get": ["C02AAA", "C02BBB"],
     "post": {"status": 201, "json": {"stored": true}}},
    {"subdomain": "beta", "api_key": "K-ACME", "get": ["C02ZZZ"]},
    {"api_key": "K-EMPTY", "get": []},
    {"api_key": "K-MAINT", "get": {"kind": "maintenance"}, "post": {"kind": "maintenance"}},
    {"api_key": "K-BADJSON", "get": {"kind": "bad_json"}},
    {"api_key": "K-OBJECT", "get": {"kind": "not_list"}},
    {"api_key": "K-503", "get": {"kind": "status", "status": 503, "body": "try later"}},
    {"api_key": "K-HTML", "get": {"kind": "raw", "body": "<html>hi</html>", "content_type": "text/html"}},
    {"api_key": "K-POST500", "post": {"kind": "status", "status": 500}},
    {"api_key": "K-CLOSE", "get": {"kind": "close"}, "post": {"kind": "close"}},
    {"api_key": "K-SLOW", "get": {"serials": ["C02SLOW"], "delay_ms": 400}},
    {"api_key": "K-VERYSLOW", "get": {"serials": [], "delay_ms": 60000}}
  ]
})");

TEST_F(DashboardStandinTest, AnswersEachConfiguredReplyKind) {
    standin::DashboardStandin dash(tmp.path(), kDashboards);
    struct Case {
        std::string dashboard, api_key, status, content_type;
        std::function<void(const std::string&)> check_body;
    };
    // The expected value is captured by copy because the returned check outlives this call.
    // Comparing parsed JSON ignores spacing and key order. Nested braces of a string and a value
    // build an object, a flat list of strings builds an array, and an empty array has to be
    // spelled json::array() since {} would be null.
    auto is_json = [](json expected) {
        return [expected](const std::string& body) { EXPECT_EQ(json::parse(body), expected) << body; };
    };
    // The order matters: the checks after the loop refer to the first and third rows by index.
    const std::vector<Case> cases = {
        {"acme", "K-ACME", "200", "application/json", is_json({"C02AAA", "C02BBB"})},
        {"beta", "K-ACME", "200", "application/json", is_json({"C02ZZZ"})},
        {"", "K-ACME", "401", "application/json", is_json({{"error", "Invalid API key"}})},  // key of another dashboard
        {"acme", "WRONG", "401", "application/json", is_json({{"error", "Invalid API key"}})},
        {"", "", "401", "application/json", is_json({{"error", "Invalid API key"}})},
        {"", "K-EMPTY", "200", "application/json", is_json(json::array())},
        {"", "K-MAINT", "200", "application/json", is_json({"server is down"})},
        {"", "K-BADJSON", "200", "application/json",
         [](const std::string& body) { EXPECT_FALSE(json::accept(body)) << body; }},
        {"", "K-OBJECT", "200", "application/json",
         [](const std::string& body) { EXPECT_TRUE(json::parse(body).is_object()) << body; }},
        {"", "K-503", "503", "application/json", [](const std::string& body) { EXPECT_EQ(body, "try later"); }},
        {"", "K-HTML", "200", "text/html", [](const std::string& body) { EXPECT_EQ(body, "<html>hi</html>"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dashboard + " " + c.api_key);
        // The key is put into the URL without encoding, so keys in this table must be plain URL
        // characters. The row with an empty key still sends "?api_key=".
        auto reply = get(dash.applecare_url(c.dashboard) + "?api_key=" + c.api_key);
        EXPECT_EQ(reply.curl_exit, 0);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.content_type, c.content_type);
        c.check_body(reply.body);
    }
    auto recorded = dash.requests();
    // Rejected requests are recorded as well, so the count equals the number of rows. ASSERT stops
    // the test here if it does not, before the indexing below.
    ASSERT_EQ(recorded.size(), cases.size());
    EXPECT_EQ(recorded[0]["method"], "GET");
    EXPECT_EQ(recorded[0]["subdomain"], "acme");
    EXPECT_EQ(recorded[0]["api_key"], "K-ACME");
    // The query is kept as a list of pairs, not as an object, so order and repeated names survive.
    EXPECT_EQ(recorded[0]["query"], json::parse(R"([["api_key", "K-ACME"]])"));
    EXPECT_EQ(recorded[0]["headers"]["Accept"], "application/json");
    EXPECT_EQ(recorded[0]["dashboard"], 0);
    // The third row used a valid key without its subdomain; a request that matches no entry is
    // recorded under "default" instead of an index.
    EXPECT_EQ(recorded[2]["dashboard"], "default");
}

TEST_F(DashboardStandinTest, RecordsPostedFormsDecodedInWireOrder) {
    standin::DashboardStandin dash(tmp.path(), kDashboards);
    // The form a warranty post carries: keys sorted, brackets and spaces percent-encoded,
    // and an entry without a value.
    const std::string body =
        "api_key=K-ACME"
        "&apple_response%5Bconsumer_law_info%5D%5Ballowed_part_type%5D=Standard"
        "&apple_response%5Bconsumer_law_info%5D%5Bservice_type%5D=Carry%20In"
        "&apple_response%5Bdays_remaining%5D=365"
        "&apple_response%5Bserial_number%5D=C02AAA"
        "&apple_response%5Btags%5D%5B%5D=a&apple_response%5Btags%5D%5B%5D=b"
        "&flag";
    auto reply = post_form(dash.applecare_url("acme"), body);
    EXPECT_EQ(reply.status, "201");
    EXPECT_EQ(json::parse(reply.body), json({{"stored", true}}));

    auto recorded = dash.requests();
    ASSERT_EQ(recorded.size(), 1u);
    const json& r = recorded[0];
    EXPECT_EQ(r["method"], "POST");
    // The raw body is kept beside the decoded views, so encoding differences such as %20 against +
    // remain visible.
    EXPECT_EQ(r["body"], body);
    EXPECT_EQ(r["api_key"], "K-ACME");
    EXPECT_EQ(r["headers"]["Content-Type"], "application/x-www-form-urlencoded");
    // A list of pairs keeps the two tags[] entries apart and in order. The bare "flag" becomes
    // null, which distinguishes it from "flag=" with an empty value.
    EXPECT_EQ(r["form"], json::parse(R"([
        ["api_key", "K-ACME"],
        ["apple_response[consumer_law_info][allowed_part_type]", "Standard"],
        ["apple_response[consumer_law_info][service_type]", "Carry In"],
        ["apple_response[days_remaining]", "365"],
        ["apple_response[serial_number]", "C02AAA"],
        ["apple_response[tags][]", "a"],
        ["apple_response[tags][]", "b"],
        ["flag", null]])"));
    // The same form with its brackets turned into nesting: a[b][c]=v becomes an object within an
    // object, and a repeated name ending in [] becomes an array. Values stay strings, so
    // days_remaining is "365" and not a number.
    EXPECT_EQ(r["params"], json::parse(R"({
        "api_key": "K-ACME",
        "apple_response": {
            "consumer_law_info": {"allowed_part_type": "Standard", "service_type": "Carry In"},
            "days_remaining": "365", "serial_number": "C02AAA", "tags": ["a", "b"]},
        "flag": null})"));
}

TEST_F(DashboardStandinTest, PostRepliesFollowTheMatchedDashboard) {
    standin::DashboardStandin dash(tmp.path(), kDashboards);
    struct Case {
        std::string dashboard, api_key, status;
    };
    for (const Case& c : std::vector<Case>{{"acme", "K-ACME", "201"},
                                           {"", "K-EMPTY", "200"},  // no "post": a plain success
                                           {"", "K-MAINT", "200"},
                                           {"", "K-POST500", "500"},
                                           {"", "NOPE", "401"}}) {
        // For a post the key travels in the form body; the URL has no query.
        auto reply = post_form(dash.applecare_url(c.dashboard), "api_key=" + c.api_key + "&apple_response%5Bserial_number%5D=X");
        EXPECT_EQ(reply.status, c.status) << c.api_key;
    }
    // A post without the form content type carries no readable form, so no API key either.
    auto reply = http({"-X", "POST", "-H", "Content-Type: text/plain", "--data-binary", "api_key=K-EMPTY"},
                      dash.applecare_url());
    EXPECT_EQ(reply.status, "401");
    // back() is the text/plain post just made. Its form is null rather than an empty list, which
    // marks a body that was not read as a form.
    EXPECT_TRUE(dash.requests().back()["form"].is_null());
}

TEST_F(DashboardStandinTest, DroppedConnectionGivesNoReplyButIsRecorded) {
    standin::DashboardStandin dash(tmp.path(), kDashboards);
    auto g = get(dash.applecare_url() + "?api_key=K-CLOSE");
    EXPECT_NE(g.curl_exit, 0);
    // curl prints its write-out even when the connection drops, with 000 as the code, so http
    // still finds a status to split off.
    EXPECT_EQ(g.status, "000");
    auto p = post_form(dash.applecare_url(), "api_key=K-CLOSE");
    EXPECT_NE(p.curl_exit, 0);
    EXPECT_EQ(p.status, "000");
    auto recorded = dash.requests();
    ASSERT_EQ(recorded.size(), 2u);
    // Since the client saw nothing, the record is the one place that shows which configured reply
    // was chosen.
    EXPECT_EQ(recorded[0]["reply"], "close");
    // The server goes on serving.
    EXPECT_EQ(get(dash.applecare_url() + "?api_key=K-EMPTY").status, "200");
}

TEST_F(DashboardStandinTest, ConcurrentRequestsAreAllAnsweredAndRecordedWhole) {
    standin::DashboardStandin dash(tmp.path(), kDashboards);
    // curl expands n=[1-60] into 60 URLs and -Z runs up to 60 transfers at once. Bodies go to
    // /dev/null, leaving one status line per transfer on standard output.
    const int count = 60;
    auto r = standin::run_program({"curl", "-s", "-Z", "--parallel-max", std::to_string(count), "-o", "/dev/null",
                                   "-w", "%{http_code}\n",
                                   dash.applecare_url() + "?api_key=K-EMPTY&n=[1-" + std::to_string(count) + "]"},
                                  {}, 60s);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // All the lines are alike, so the order in which transfers finish does not matter.
    std::string expected;
    for (int i = 0; i < count; ++i) expected += "200\n";
    EXPECT_EQ(r.out, expected);
    auto recorded = dash.requests();
    ASSERT_EQ(recorded.size(), static_cast<size_t>(count));
    // 60 records with 60 different values of n mean that none was lost, doubled or mixed with
    // another.
    std::set<std::string> seen;
    for (const auto& rec : recorded) seen.insert(rec["params"]["n"].get<std::string>());
    EXPECT_EQ(seen.size(), static_cast<size_t>(count));
}

TEST_F(DashboardStandinTest, DelayedReplyComesAfterItsDelay) {
    standin::DashboardStandin dash(tmp.path(), kDashboards);
    // The clock starts before curl does, so its start-up time is included. Only a lower bound is
    // checked, which a slow machine cannot break.
    auto start = std::chrono::steady_clock::now();
    auto reply = get(dash.applecare_url() + "?api_key=K-SLOW");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    EXPECT_EQ(reply.status, "200");
    EXPECT_EQ(json::parse(reply.body), json({"C02SLOW"}));
}

TEST_F(DashboardStandinTest, StopsPromptlyWhileAReplyIsStillDelayed) {
    standin::DashboardStandin dash(tmp.path(), kDashboards);
    // get blocks until curl ends, so it runs on another thread. pending is declared after dash and
    // so destroyed first; its destructor waits for the thread, which still uses dash by reference.
    auto pending = std::async(std::launch::async, [&] { return get(dash.applecare_url() + "?api_key=K-VERYSLOW"); });
    // Waiting for the record makes sure the request has arrived and is being delayed before the
    // stop. Otherwise the server might be stopped while idle and the test would show nothing.
    ASSERT_EQ(dash.wait_for_requests(1).size(), 1u);
    // Exit status 0 within the grace time, not a SIGKILL after it; the client is let go.
    EXPECT_EQ(dash.process().stop(3s), 0);
    EXPECT_EQ(pending.wait_for(5s), std::future_status::ready);
}

TEST_F(DashboardStandinTest, ConfigChangesApplyToTheNextRequest) {
    // The same key and URL are asked three times without a restart, so each changed answer comes
    // from the new configuration.
    standin::DashboardStandin dash(tmp.path(), {{"dashboards", {{{"api_key", "K"}, {"get", {"C02OLD"}}}}}});
    EXPECT_EQ(json::parse(get(dash.applecare_url() + "?api_key=K").body), json({"C02OLD"}));
    dash.set_config({{"dashboards", {{{"api_key", "K"}, {"get", {"C02NEW1", "C02NEW2"}}}}}});
    EXPECT_EQ(json::parse(get(dash.applecare_url() + "?api_key=K").body), json({"C02NEW1", "C02NEW2"}));
    // This configuration has no "dashboards", so key K no longer matches and "default" answers in
    // place of the usual 401. The earlier serials are gone: set_config replaces the configuration
    // and does not merge it.
    dash.set_config({{"default", {{"get", {{"kind", "maintenance"}}}}}});
    EXPECT_EQ(json::parse(get(dash.applecare_url() + "?api_key=K").body), json({"server is down"}));
}

TEST_F(DashboardStandinTest, ServesHttpsWithTheTestCertificate) {
    auto pki = standin::TestPki::make(tmp / "pki");
    standin::DashboardStandin dash(tmp.path(), kDashboards, &pki);
    // rfind with position 0 can match only at the start, so a result of 0 means that the string
    // begins with this prefix.
    ASSERT_EQ(dash.reporting_fqdn("acme").rfind("https://127.0.0.1:", 0), 0u);
    // curl reads its trusted CA file from this variable; with the test CA there, the server's
    // certificate verifies.
    auto trusted = get(dash.applecare_url("acme") + "?api_key=K-ACME", {"CURL_CA_BUNDLE=" + pki.ca_cert});
    EXPECT_EQ(trusted.status, "200");
    EXPECT_EQ(json::parse(trusted.body), json({"C02AAA", "C02BBB"}));
    // Without the test CA the server is not trusted.
    auto untrusted = get(dash.applecare_url("acme") + "?api_key=K-ACME", {"CURL_CA_BUNDLE=/dev/null"});
    EXPECT_EQ(untrusted.status, "000");
    EXPECT_NE(untrusted.curl_exit, 0);
}

// Sends the bytes exactly as given and returns what arrived up to at least the first line end. A
// failed connect, a partial send or silence gives an empty or shorter string, which the caller's
// comparison then reports.
std::string raw_exchange(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Five seconds for each receive, so a server that never answers fails the test instead of
    // hanging it.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; without it
    // SIGPIPE could end the whole test program.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        // The status line is all we look at; the server may keep the connection open.
        char buf[4096];
        // The line end is looked for before each receive, so no further recv waits on a connection
        // that stays open. Zero (closed) and -1 (error or timeout) both end the loop.
        for (ssize_t n; reply.find("\r\n") == std::string::npos && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return reply;
}

TEST_F(DashboardStandinTest, BadRequestsAreAnsweredAndDoNotStopTheServer) {
    standin::DashboardStandin dash(tmp.path(), kDashboards);
    struct Case {
        std::string request, status_line;
    };
    // The query with %ZZ and stray separators expects 401, not 400: it is read leniently and
    // merely yields no valid key. The last row gives its length, 14, because it contains a zero
    // byte at which a plain C string would end.
    const std::vector<Case> cases = {
        {"GARBAGE\r\n\r\n", "HTTP/1.1 400"},
        {"GET /v2.5/applecare HTTP/9.9\r\n\r\n", "HTTP/1.1 400"},
        {"POST /v2.5/applecare HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "HTTP/1.1 400"},
        {"GET /elsewhere HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 404"},
        {"PUT /v2.5/applecare HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 405"},
        {"GET /v2.5/applecare?api_key=%ZZ%&&=&api_key HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 401"},
        {std::string("\x16\x03\x01\x00\x05hello\r\n\r\n", 14), "HTTP/1.1 400"},  // TLS bytes on the plain port
    };
    for (const auto& c : cases) {
        auto reply = raw_exchange(dash.port(), c.request);
        // Only the front of the reply is compared, so the reason phrase after the code is left
        // open.
        EXPECT_EQ(reply.substr(0, c.status_line.size()), c.status_line) << c.request;
    }
    EXPECT_EQ(get(dash.applecare_url() + "?api_key=K-EMPTY").status, "200");
    EXPECT_TRUE(dash.process().running());
}

}  // namespace
