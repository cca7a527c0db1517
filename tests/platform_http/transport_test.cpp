// Faults of the transfer engine, each against a real loopback peer: every one ends in
// exactly one failure callback with the right error, leaves no transfer behind and never
// blocks the main loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform_http/local_server.h"
#include "platform/http/header_fields_probe.h"
#include "platform/http/operation_manager.h"

namespace {

using namespace platform::http;
using http_test::LocalServer;
using http_test::Outcome;

// The callbacks keep a reference to `out` and run later, while the main loop turns, so `out` has
// to outlive the request. That is why the tests here turn the loop until an outcome is in before
// they let theirs go out of scope.
RequestOperationPtr get(const std::string& url, Outcome& out) {
    auto manager = RequestOperationManager::manager();
    return manager->GET(
        url, platform::Value(),
        [&out](const RequestOperationPtr& op, const platform::Value& object) {
            ++out.successes;
            out.object = object;
            out.response = op->response();
        },
        [&out](const RequestOperationPtr& op, const ErrorPtr& error) {
            ++out.failures;
            out.error = error;
            // A failure can come without an operation, so `op` is tested before use; `out` then
            // holds no response and an empty value.
            out.response = op ? op->response() : nullptr;
            // The decoded body is kept on failure too, which lets a test check what came with a
            // refused status.
            out.object = op ? op->response_object() : platform::Value();
        });
}

// `name` does three jobs: url_for() turns it into the address, the test's printed name is made
// from it, and except for "refused" and "silent" it is also the server's route.
struct FaultCase {
    const char* name;
    ErrorCode code;
    // nullopt is a demand as well: the test then insists that no response was handed over at all.
    std::optional<int> status;  // of the response the error carries, if any
};

// Both TEST_P and TEST_F tests use this fixture. The TEST_F ones have no parameter, so SetUp()
// must not call GetParam().
class TransportFault : public testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override {
        TransportSettings s;
        s.connect_timeout = 2;
        // Has to stay well below the 1.5 s that /slow sleeps, or that case would get its reply
        // instead of a time-out. It also ends the wait on the silent peer, where the connection
        // itself succeeds and connect_timeout does not help.
        s.total_timeout = 0.5;
        // 1 MiB, which both oversized routes exceed: /huge sends 2 MiB and /huge-chunked 3 MiB.
        s.max_response_bytes = 1 << 20;
        scoped_ = std::make_unique<http_test::ScopedTransport>(s);
        auto& svr = server_.server();
        svr.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("[]", "application/json");
        });
        svr.Get("/reset", [](const httplib::Request&, httplib::Response& res) {
            // The head promises 1000 bytes, but 5 are written before the provider gives up. The
            // client has thus seen status 200 and part of a body when the connection drops, so the
            // case expects a lost connection together with a 200 response.
            res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
                sink.write("[\"C02", 5);
                return false;  // drops the connection mid-body
            });
        });
        svr.Get("/error500", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("{\"error\":\"boom\"}", "application/json");
        });
        // The content type is acceptable and the body is not JSON, so the failure has to come from
        // decoding. /html is the reverse: valid JSON under a type that is refused.
        svr.Get("/notjson", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html>maintenance</html>", "application/json");
        });
        svr.Get("/html", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("[\"C02XK0\"]", "text/html");
        });
        // set_content() sends a Content-Length, so the excess is announced in the head, before any
        // of the body arrives.
        svr.Get("/huge", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(2 << 20, ' '), "application/json");
        });
        // A chunked reply announces no length, so the excess can be noticed only by counting what
        // arrives.
        svr.Get("/huge-chunked", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("application/json", [](size_t offset, httplib::DataSink& sink) {
                static const std::string block(64 * 1024, ' ');
                // `offset` is what has been sent so far: 48 blocks of 64 KiB reach 3 MiB, and the
                // next call ends the body.
                if (offset >= (3u << 20)) sink.done();
                else sink.write(block.data(), block.size());
                return true;
            });
        });
        server_.start();
    }

    // "refused" and "silent" name peers that are not the HTTP server; any other name is taken as a
    // route on it.
    std::string url_for(const std::string& name) {
        if (name == "refused") return "http://127.0.0.1:" + std::to_string(http_test::closed_port()) + "/x";
        if (name == "silent") return silent_.url("/x");
        return server_.url("/" + name);
    }

    // A pointer, because the settings are put together in SetUp(). Declared first, it is destroyed
    // last, so the previous settings return after the server has stopped.
    std::unique_ptr<http_test::ScopedTransport> scoped_;
    LocalServer server_;
    http_test::SilentListener silent_;
};

TEST_P(TransportFault, EndsInExactlyOneFailure) {
    const FaultCase& c = GetParam();
    Outcome out;
    // Compared with the count at the end, so the check holds even if the count does not start at
    // zero.
    auto before = transfers_in_flight();
    // The span measured from here includes the 0.2 s of settle(): a time-out case takes about 0.5
    // + 0.2 = 0.7 s, well within the 3 s allowed.
    auto started = std::chrono::steady_clock::now();
    auto op = get(url_for(c.name), out);
    ASSERT_NE(op, nullptr);
    // The main loop has not turned since the call, so an outcome recorded by now could only have
    // been delivered from within it.
    EXPECT_EQ(out.failures + out.successes, 0) << "a callback ran inside the request call";
    ASSERT_TRUE(http_test::run_main_until([&] { return out.failures + out.successes > 0; }, 10));
    // Without these extra turns a second callback would still be queued when the counts are
    // checked.
    http_test::settle(0.2);
    EXPECT_EQ(out.successes, 0);
    EXPECT_EQ(out.failures, 1);
    ASSERT_NE(out.error, nullptr);
    EXPECT_EQ(out.error->code, c.code) << out.error->describe();
    EXPECT_NE(out.error->failing_url.find("127.0.0.1"), std::string::npos);
    if (c.status) {
        ASSERT_NE(out.response, nullptr);
        EXPECT_EQ(out.response->status_code(), *c.status);
    } else {
        EXPECT_EQ(out.response, nullptr);
    }
    EXPECT_TRUE(op->is_finished());
    EXPECT_EQ(transfers_in_flight(), before);
    // The time-outs hold: nothing waits for the 1.5 s reply or the silent peer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TransportFault,
    testing::Values(FaultCase{"refused", ErrorCode::CannotConnectToHost, std::nullopt},
                    FaultCase{"silent", ErrorCode::TimedOut, std::nullopt},
                    FaultCase{"slow", ErrorCode::TimedOut, std::nullopt},
                    FaultCase{"reset", ErrorCode::NetworkConnectionLost, 200},
                    FaultCase{"error500", ErrorCode::BadStatusCode, 500},
                    FaultCase{"notjson", ErrorCode::CannotDecodeContent, 200},
                    FaultCase{"html", ErrorCode::UnacceptableContentType, 200},
                    FaultCase{"huge", ErrorCode::ResponseTooLarge, 200},
                    FaultCase{"huge-chunked", ErrorCode::ResponseTooLarge, 200}),
    [](const testing::TestParamInfo<FaultCase>& info) {
        // googletest accepts only letters, digits and underscores in a parameter's name, so
        // "huge-chunked" becomes "huge_chunked".
        std::string n = info.param.name;
        for (auto& ch : n)
            if (ch == '-') ch = '_';
        return n;
    });

// A 500 is a failure, yet its JSON body must still be decoded and reachable through the operation,
// so that a caller can read the server's own error text.
TEST_F(TransportFault, RefusedStatusStillDecodesTheBody) {
    Outcome out;
    get(url_for("error500"), out);
    ASSERT_TRUE(http_test::run_main_until([&] { return out.failures > 0; }));
    ASSERT_TRUE(out.object.is_dictionary());
    EXPECT_EQ(out.object.get("error"), platform::Value("boom"));
}

TEST_F(TransportFault, MainLoopKeepsTurningWhileARequestHangs) {
    Outcome out;
    get(url_for("silent"), out);
    int ticks = 0;
    // Due after 0.05 s, a tenth of the 0.5 s time-out, which leaves ample room to see the tick
    // while the request is still pending.
    auto timer = platform::dispatch::RunLoop::main().add_timer(platform::dispatch::deadline_in(0.05), [&] { ++ticks; });
    (void)timer;
    ASSERT_TRUE(http_test::run_main_until([&] { return ticks > 0; }, 2));
    EXPECT_EQ(out.failures, 0);  // the request still waits for its time-out
    // Also keeps `out` alive until the callback that refers to it has run.
    ASSERT_TRUE(http_test::run_main_until([&] { return out.failures > 0; }, 5));
}

TEST(Transport, OnlyHttpAndHttpsAreFetched) {
    // libcurl can speak these schemes itself, so the refusal has to come from the transport's own
    // rules. It arrives through the failure callback, like any other error.
    for (const char* url : {"file:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/x"}) {
        Outcome out;
        auto op = get(url, out);
        ASSERT_TRUE(http_test::run_main_until([&] { return out.failures > 0; }));
        EXPECT_EQ(out.error->code, ErrorCode::UnsupportedURL) << url;
    }
}

TEST(Transport, CancelEndsARequestWithOneCancellationFailure) {
    // A peer that never answers leaves cancellation as the cause of the failure, with no reply to
    // race against.
    http_test::SilentListener silent;
    Outcome out;
    auto op = get(silent.url("/x"), out);
    // Lets the request get under way, so that cancel() meets a running transfer.
    http_test::settle(0.05);
    op->cancel();
    // Cancelling again must not produce a second failure.
    op->cancel();
    ASSERT_TRUE(http_test::run_main_until([&] { return out.failures > 0; }, 2));
    http_test::settle();
    EXPECT_EQ(out.failures, 1);
    EXPECT_EQ(out.error->code, ErrorCode::Cancelled);
    EXPECT_TRUE(op->is_cancelled());
}

// A reply's head may hold as many fields as libcurl lets through (300 KB of them): the reply is
// taken whole, each field in its place, a repeated one joined with its first, and each field
// costs a few comparisons of names rather than one with every field before it.
TEST(Transport, AReplyOfManyHeaderFieldsIsTakenWholeInProportionToThem) {
    // On the wire field i takes 5 bytes plus twice its digits ("a7: 7" and its line end are 7),
    // about 278 KB for all 20000. That is close to libcurl's cap, so a much larger n would make
    // the reply fail.
    constexpr int n = 20000;
    LocalServer server;
    server.server().Get("/many", [&](const httplib::Request&, httplib::Response& res) {
        for (int i = 0; i < n; ++i) res.set_header("a" + std::to_string(i), std::to_string(i));
        res.set_header("Set-Cookie", "one=1");
        // The spelling differs on purpose: names compare without regard to case, so this joins the
        // first value as "one=1, two=2".
        res.set_header("set-cookie", "two=2");
        res.set_content("{\"serials\":[]}", "application/json");
    });
    server.start();
    Outcome out;
    // The counter runs on from earlier requests, so the cost of this one is a difference.
    const std::size_t before = detail::header_name_comparisons();
    get(server.url("/many"), out);
    ASSERT_TRUE(http_test::run_main_until([&] { return out.failures + out.successes > 0; }, 10));
    const std::size_t compared = detail::header_name_comparisons() - before;
    ASSERT_EQ(out.successes, 1) << (out.error ? out.error->describe() : "");
    ASSERT_NE(out.response, nullptr);
    EXPECT_EQ(out.object, platform::Value::dictionary({{"serials", platform::Value::array({})}}));
    const HeaderFields& fields = out.response->all_header_fields();
    // The numbered fields plus one joined Set-Cookie; a lower bound, because the server adds
    // fields of its own such as Content-Type.
    EXPECT_GE(fields.entries().size(), static_cast<std::size_t>(n) + 1);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(out.response->value_for_header("A" + std::to_string(i)), std::to_string(i)) << i;
    EXPECT_EQ(out.response->value_for_header("SET-COOKIE"), "one=1, two=2");
    EXPECT_EQ(out.response->mime_type(), "application/json");
    // The bound is 1,280,000 comparisons. Checking each field against every one before it would
    // take n(n-1)/2, about 200 million.
    EXPECT_LE(compared, 64u * n) << compared / n << " comparisons per field";
}

TEST(Transport, HeaderValuesWithLineBreaksAreRefused) {
    LocalServer server;
    server.server().Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
        server.record(req);
        res.set_content("[]", "application/json");
    });
    server.start();
    auto manager = RequestOperationManager::manager();
    // Written out as it stands, this value would end the X-Note line and start a second field,
    // X-Injected.
    manager->request_serializer()->set_value_for_http_header_field("a\r\nX-Injected: 1", "X-Note");
    Outcome out;
    manager->GET(server.url("/x"), platform::Value(), nullptr, [&](const RequestOperationPtr&, const ErrorPtr& e) {
        ++out.failures;
        out.error = e;
    });
    ASSERT_TRUE(http_test::run_main_until([&] { return out.failures > 0; }));
    EXPECT_EQ(out.error->code, ErrorCode::CannotBuildRequest);
    // The handler records whatever reaches it, so an empty list shows that the request was turned
    // down before it was sent.
    EXPECT_TRUE(server.requests().empty());
}

// Handles are kept between transfers: whatever one request set must not reach the next.
TEST(Transport, EachRequestOnAKeptHandleGoesOutAsItsOwn) {
    LocalServer server;
    auto route = [&](const httplib::Request& req, httplib::Response& res) {
        server.record(req);
        res.set_content("[]", "application/json");
    };
    // httplib answers HEAD through the GET routes, so the HEAD step needs no route of its own.
    server.server().Get("/x", route);
    server.server().Post("/x", route);
    server.server().Put("/x", route);
    server.start();
    auto manager = RequestOperationManager::manager();
    int done = 0;
    auto success = [&](const RequestOperationPtr&, const platform::Value&) { ++done; };
    auto failure = [&](const RequestOperationPtr&, const ErrorPtr& e) { ADD_FAILURE() << e->describe(); ++done; };
    // A GET follows each of the other methods, so a method, body or header left on the handle
    // would show in it. "first" is followed by steps without a note for the same reason.
    struct Step {
        const char* method;
        const char* note;  // an X-Note header for this request only; nullptr: none
    } steps[] = {{"GET", "first"}, {"HEAD", nullptr}, {"GET", nullptr}, {"POST", "posted"},
                 {"GET", nullptr}, {"PUT", "put"}, {"GET", nullptr}};
    for (const auto& step : steps) {
        // nullopt removes the field; the serializer is shared by all the steps and would otherwise
        // keep the last note.
        manager->request_serializer()->set_value_for_http_header_field(
            step.note ? std::optional<std::string>(step.note) : std::nullopt, "X-Note");
        platform::Value parameters = platform::Value::dictionary({{"k", step.method}});
        std::string method = step.method;
        if (method == "GET") manager->GET(server.url("/x"), parameters, success, failure);
        else if (method == "HEAD")
            manager->HEAD(server.url("/x"), parameters, [&](const RequestOperationPtr&) { ++done; }, failure);
        else if (method == "POST") manager->POST(server.url("/x"), parameters, success, failure);
        else manager->PUT(server.url("/x"), parameters, success, failure);
        // Read after the call, which works because callbacks wait for the main loop. Finishing one
        // request before the next begins is what lets the handle be used again.
        int expected = done + 1;
        ASSERT_TRUE(http_test::run_main_until([&] { return done == expected; })) << step.method;
    }
    auto seen = server.requests();
    ASSERT_EQ(seen.size(), std::size(steps));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(std::to_string(i) + " " + steps[i].method);
        EXPECT_EQ(seen[i].method, steps[i].method);
        EXPECT_EQ(seen[i].header("X-Note"), steps[i].note ? steps[i].note : "");
        // POST and PUT carry the parameters as a form body, the others in the query: POST gives
        // target "/x" and body "k=POST", GET gives "/x?k=GET" and no body.
        bool in_body = std::string(steps[i].method) == "POST" || std::string(steps[i].method) == "PUT";
        EXPECT_EQ(seen[i].body, in_body ? std::string("k=") + steps[i].method : "");
        EXPECT_EQ(seen[i].target, in_body ? "/x" : std::string("/x?k=") + steps[i].method);
    }
}

// A handle kept after a plain GET is not reset, and options it holds already are not set
// again: each following GET must still go out with its own size limit, time limit and fields.
TEST(Transport, GetsInARowOnAKeptHandleTakeTheirOwnLimitsAndFields) {
    LocalServer server;
    server.server().Get("/reply", [&](const httplib::Request& req, httplib::Response& res) {
        server.record(req);
        // 104 bytes with brackets and quotes: over the 50-byte limit of the second step and far
        // under the 1 MiB of the others.
        res.set_content("[\"" + std::string(100, 'x') + "\"]", "application/json");
    });
    server.server().Get("/slow", [&](const httplib::Request& req, httplib::Response& res) {
        // Recorded before the sleep, so a request whose client gives up after 0.1 s is still on
        // record, and not late enough to be mistaken for the next step's.
        server.record(req);
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        res.set_content("[]", "application/json");
    });
    server.start();
    // Changes nothing yet; it is here to restore the settings that the loop below overwrites.
    http_test::ScopedTransport scoped(transport_settings());
    auto manager = RequestOperationManager::manager();
    // The order matters: each limit is tightened and then relaxed again, so a stale value shows
    // either way. After the 0.1 s time-out, the same 0.4 s route must succeed with the transport's
    // own limit, and the fourth step must drop the note the third one sent.
    struct Step {
        const char* path;
        std::size_t max_bytes;  // of the transport
        double timeout;         // of the request; 0: the transport's
        const char* note;       // an X-Note header; nullptr: none
        std::optional<ErrorCode> error;
    } steps[] = {
        {"/reply", 1 << 20, 0, "a", std::nullopt},
        {"/reply", 50, 0, "a", ErrorCode::ResponseTooLarge},
        {"/reply", 1 << 20, 0, "a", std::nullopt},
        {"/reply", 1 << 20, 0, nullptr, std::nullopt},
        {"/slow", 1 << 20, 0.1, "b", ErrorCode::TimedOut},
        {"/slow", 1 << 20, 0, "b", std::nullopt},
        {"/reply", 1 << 20, 0, "c", std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.path) + " " + std::to_string(&step - steps));
        TransportSettings settings = transport_settings();
        settings.max_response_bytes = step.max_bytes;
        set_transport_settings(settings);
        manager->request_serializer()->set_timeout_interval(step.timeout);
        manager->request_serializer()->set_value_for_http_header_field(
            step.note ? std::optional<std::string>(step.note) : std::nullopt, "X-Note");
        std::size_t seen_before = server.requests().size();
        Outcome out;
        manager->GET(
            server.url(step.path), platform::Value(),
            [&out](const RequestOperationPtr&, const platform::Value&) { ++out.successes; },
            [&out](const RequestOperationPtr&, const ErrorPtr& error) {
                ++out.failures;
                out.error = error;
            });
        ASSERT_TRUE(http_test::run_main_until([&] { return out.successes + out.failures > 0; }));
        if (step.error) {
            ASSERT_EQ(out.failures, 1);
            EXPECT_EQ(out.error->code, *step.error) << out.error->describe();
        } else {
            EXPECT_EQ(out.successes, 1) << (out.error ? out.error->describe() : "");
        }
        // The client's outcome and the server's record come from different threads, so last() is
        // read only once this step's request is known to be there.
        ASSERT_TRUE(http_test::run_main_until([&] { return server.requests().size() > seen_before; }));
        EXPECT_EQ(server.last().header("X-Note"), step.note ? step.note : "");
    }
}

// Requests to one host beyond its connection limit wait for a free connection; a changed
// limit holds for the transfers started after it.
TEST(Transport, RequestsToAHostShareAtMostItsConnectionLimit) {
    LocalServer server;
    http_test::OverlapGate gate;
    server.server().Get("/hold", [&](const httplib::Request&, httplib::Response& res) {
        // Holds the request until two are under way at once or 5 s have passed, so a transport
        // that sent them singly would fail the check on most() instead of hanging.
        gate.enter();
        gate.leave();
        res.set_content("[]", "application/json");
    });
    server.start();
    auto manager = RequestOperationManager::manager();
    // Lowered and then raised again, so the limit has to follow a change in both directions.
    for (long limit : {6L, 2L, 6L}) {
        SCOPED_TRACE(limit);
        TransportSettings settings = transport_settings();
        settings.max_connections_per_host = limit;
        http_test::ScopedTransport scoped(settings);
        // Clears the peak but not the active count, which is back at zero: handlers leave the gate
        // before replying, and the previous pass waited for all its replies.
        gate.reset(2);
        int done = 0;
        // Twice the limit, 12 requests for 6 and 4 for 2, so some have to wait for a connection.
        for (int i = 0; i < 2 * static_cast<int>(limit); ++i)
            manager->GET(
                server.url("/hold"), platform::Value(), [&](const RequestOperationPtr&, const platform::Value&) { ++done; },
                [&](const RequestOperationPtr&, const ErrorPtr& e) {
                    ADD_FAILURE() << e->describe();
                    ++done;
                });
        ASSERT_TRUE(http_test::run_main_until([&] { return done == 2 * limit; }));
        EXPECT_LE(gate.most(), limit);
        EXPECT_GE(gate.most(), 2);  // the requests did run side by side
    }
}

}  // namespace

// The decision depends on the method and the two URLs alone, so no server is needed. GET and HEAD
// may follow a redirect when scheme, host and port all agree.
TEST(Transport, RedirectsAreFollowedOnlyForReadsWithinTheirOrigin) {
    struct Case {
        const char* method;
        const char* from;
        const char* to;
        bool followed;
    };
    for (const auto& c : std::vector<Case>{
             {"GET", "http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b?x=1", true},
             {"HEAD", "https://dash.example.com/a", "https://DASH.example.com:443/b", true},
             {"GET", "https://dash.example.com/a", "http://dash.example.com/a", false},
             {"GET", "http://dash.example.com/a", "https://dash.example.com/a", false},
             {"GET", "http://127.0.0.1:8080/a", "http://127.0.0.1:8081/a", false},
             {"GET", "http://127.0.0.1:8080/a", "http://localhost:8080/a", false},
             {"GET", "https://dash.example.com/a", "https://dash.example.com.evil.test/a", false},
             {"POST", "http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", false},
             {"PUT", "http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b", false},
             {"GET", "http://127.0.0.1:8080/a", "not a url", false},
         }) {
        EXPECT_EQ(platform::http::redirect_followed(c.method, c.from, c.to), c.followed)
            << c.method << " " << c.from << " -> " << c.to;
    }
}
