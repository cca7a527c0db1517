// The session-based client and multipart uploads with progress, against a loopback server.
#include <gtest/gtest.h>

#include "http_layer/client.h"
#include "http_layer/helpers.h"
#include "http_layer/session_client.h"

namespace {

using platform::Value;
using namespace HTTPLayer;
namespace ph = platform::http;
using layer_test::Collector;

// Exercises the session-based client from its settings to finished tasks, then multipart uploads
// through both that client and the operation-based one. The build tests read the settings back
// from the returned manager, while the request tests start a call and run the main queue until a
// callback reports. The multipart tests share a fixture whose server keeps the parts it receives,
// and most of them log every callback as a Call. The order of that log is what they check: form
// filling first, then progress where the callback asks for it, and the result last.
TEST(SessionClient, CollectsSettingsAndMakesTheManagerAtTheEnd) {
    auto m = SessionClient::build("http://127.0.0.1/v2.5", [](SessionClientDSL& d) {
        d.header("Accept", "application/json");
        d.response_serializer("json");
    });
    // The base gains a closing slash. Without it, resolving "applecare" would replace the "v2.5"
    // segment instead of going below it.
    EXPECT_EQ(m->base_url()->absolute_string(), "http://127.0.0.1/v2.5/");
    EXPECT_EQ(m->session_configuration()->kind(), ph::URLSessionConfiguration::Kind::Default);
    EXPECT_EQ(m->all_headers().get("Accept"), Value("application/json"));
    auto json = std::dynamic_pointer_cast<ph::JSONResponseSerializer>(m->response_serializer());
    ASSERT_NE(json, nullptr);
    // The name "json" alone selects a reader with mutable containers; the caller passes no option
    // for it.
    EXPECT_EQ(json->reading_options(), ph::JSONResponseSerializer::MutableContainers);
    EXPECT_NE(SessionClient::build("http://h/"), nullptr);  // no callback: defaults
}

// The two settings may come in either order, so choosing a serializer after authorization() must
// not lose the header.
TEST(SessionClient, AuthorizationBeforeOrAfterTheRequestSerializer) {
    const auto token = Value::dictionary({{"token", "t"}});
    auto first = SessionClient::build("http://h/", [&](SessionClientDSL& d) {
        d.authorization(token);
        d.request_serializer("json");
    });
    auto second = SessionClient::build("http://h/", [&](SessionClientDSL& d) {
        d.request_serializer("json");
        d.authorization(token);
    });
    for (const auto& m : {first, second}) {
        EXPECT_NE(std::dynamic_pointer_cast<ph::JSONRequestSerializer>(m->request_serializer()), nullptr);
        EXPECT_EQ(m->all_headers().get("Authorization"), Value("Token token=\"t\""));
    }
    // Authorization also works when no request serializer is named at all.
    auto plain = SessionClient::build("http://h/", [&](SessionClientDSL& d) { d.authorization(token); });
    EXPECT_EQ(plain->all_headers().get("Authorization"), Value("Token token=\"t\""));
    // An explicit Authorization header is kept even though authorization() is called after it.
    auto header_wins = SessionClient::build("http://h/", [&](SessionClientDSL& d) {
        d.header("Authorization", "Bearer x");
        d.authorization(token);
    });
    EXPECT_EQ(header_wins->all_headers().get("Authorization"), Value("Bearer x"));
}

TEST(SessionClient, ARejectedAuthorizationFailsTheBuild) {
    // A try block is used instead of EXPECT_THROW so that the message can be read as well.
    try {
        SessionClient::build("http://h/", [](SessionClientDSL& d) { d.authorization(); });
        ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
        // rfind with position 0 matches only at the start, which makes this a prefix test: the
        // rest of the message is left open.
        EXPECT_EQ(std::string(e.what()).rfind("Not a valid authorization hash: ", 0), 0u) << e.what();
    }
}

TEST(SessionClient, SessionConfigurations) {
    // One DSL object serves the whole test, so each step also shows what the earlier calls left
    // stored.
    SessionClientDSL d("http://h/");
    auto background = d.session_configuration(Value::symbol("background"), "com.example.upload");
    EXPECT_EQ(background->kind(), ph::URLSessionConfiguration::Kind::Background);
    EXPECT_EQ(background->identifier(), "com.example.upload");
    // Pointers are compared: the configuration returned is the very object that the DSL keeps.
    EXPECT_EQ(d.config().sessionConfiguration, background);

    struct Bad {
        Value value;
        std::optional<std::string> identifier;
    } bad[] = {{Value("background"), std::nullopt}, {Value("default"), "x"}, {Value("hourly"), std::nullopt}};
    // The rows are a background configuration without an identifier, a default one with an
    // identifier, and an unknown name. Each must throw before the stored configuration is
    // replaced.
    for (const auto& b : bad) {
        EXPECT_THROW(d.session_configuration(b.value, b.identifier), std::invalid_argument) << b.value.describe();
        EXPECT_EQ(d.config().sessionConfiguration, background);  // unchanged
    }
    // A value of the wrong type raises std::runtime_error, while a bad name raises
    // std::invalid_argument. The latter derives from std::logic_error, so this handler would not
    // catch it.
    try {
        d.session_configuration(Value(5));
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        std::string msg = e.what();
        EXPECT_EQ(msg, std::string("Invalid type for session_configuration; need Symbol, String, or "
                                   "NSURLSessionConfiguration, but got ") + Value(5).type_name());
    }
    // Names are accepted as strings as well as symbols, and a valid call replaces the background
    // configuration stored earlier.
    EXPECT_EQ(d.session_configuration(Value("ephemeral"))->kind(), ph::URLSessionConfiguration::Kind::Ephemeral);
    auto own = ph::URLSessionConfiguration::ephemeral_session_configuration();
    // A ready-made configuration is taken as it is, and the same object must reach the manager
    // built from this DSL.
    EXPECT_EQ(d.session_configuration(Value(platform::ObjectRef(own))), own);
    EXPECT_EQ(d.to_session_manager()->session_configuration(), own);
}

TEST(SessionClient, SharedManager) {
    auto m = SessionClient::build_shared("http://h/");
    EXPECT_EQ(SessionClient::shared(), m);
    // A plain build() must leave the shared manager alone; only build_shared() and set_shared()
    // change it in this test.
    SessionClient::build("http://h/");
    EXPECT_EQ(SessionClient::shared(), m);
    // The shared manager outlives this test, so it is cleared to keep it from showing up in tests
    // that run later in the same process.
    SessionClient::set_shared(nullptr);
}

TEST(SessionClient, RequestsRunAsTasks) {
    layer_test::ScriptedServer server;
    server.set_reply({200, "application/json", R"({"serials":["C02"]})"});
    auto m = SessionClient::build(server.url("/v2.5/"), [](SessionClientDSL& d) { d.response_serializer("json"); });
    Collector c;
    auto task = m->get("applecare", c.callback());
    ASSERT_NE(task, nullptr);
    ASSERT_TRUE(c.wait());
    ASSERT_EQ(c.results.size(), 1u);
    const auto& r = c.only();
    EXPECT_FALSE(c.off_main);
    EXPECT_TRUE(r.success());
    // A result from this client names its task and leaves operation() null; results of the
    // operation-based client do the reverse.
    EXPECT_EQ(r.task(), task);
    EXPECT_EQ(r.operation(), nullptr);
    EXPECT_EQ(r.status_code(), 200);
    EXPECT_EQ(r.object().get("serials"), Value::array({"C02"}));
    // The raw body is not available from a task's result, and asking for it throws instead of
    // returning an empty value.
    EXPECT_THROW((void)r.body(), std::runtime_error);
    EXPECT_EQ(server.last().target, "/v2.5/applecare");
    EXPECT_EQ(task->state(), ph::URLSessionTask::State::Completed);

    m->head("applecare", c.callback());
    // The collector still holds the first result, so the wait is for two in total and the HEAD
    // result sits at index 1.
    ASSERT_TRUE(c.wait(2));
    EXPECT_TRUE(c.results[1].object().is_nil());
}

TEST(SessionClient, AFailedMultipartPutNeverReachesSuccess) {
    // Nothing listens on this port, so both uploads fail at the connection and no response ever
    // exists.
    auto m = SessionClient::build("http://127.0.0.1:" + std::to_string(http_test::closed_port()) + "/");
    int successes = 0, failures = 0;
    auto success = [&](const platform::ObjectRef&, const Value&) { ++successes; };
    // This call has no failure callback. Its error must pass quietly, without a crash and without
    // falling back to the success callback.
    m->PUT("upload", MultipartPutOptions{Value(), nullptr, success, nullptr});
    m->PUT("upload", MultipartPutOptions{Value(), nullptr, success, [&](const platform::ObjectRef& task, const ErrorPtr& e) {
                                             EXPECT_NE(std::dynamic_pointer_cast<ph::URLSessionTask>(task), nullptr);
                                             EXPECT_EQ(e->code, ph::ErrorCode::CannotConnectToHost);
                                             ++failures;
                                         }});
    // Only the second call can raise the count, since the first has nothing to report to.
    ASSERT_TRUE(http_test::run_main_until([&] { return failures == 1; }));
    // The extra time lets a late success or a repeated failure show up before the counts are
    // checked.
    http_test::settle(0.2);
    EXPECT_EQ(successes, 0);
    EXPECT_EQ(failures, 1);
    // A URL that cannot be built is reported by an exception at once and not through the failure
    // callback.
    EXPECT_THROW(m->PUT("bad url"), std::invalid_argument);
}

// ---------------------------------------------------------------- multipart

struct UploadServer : http_test::LocalServer {
    struct Upload {
        std::string method, content_type;
        std::map<std::string, std::string> parts;
    };
    std::mutex m;
    std::vector<Upload> uploads;

    UploadServer() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Upload u{req.method, req.get_header_value("Content-Type"), {}};
            // The parts are keyed by field name, so a repeated name would keep only the later
            // content.
            for (const auto& [name, file] : req.files) u.parts[name] = file.content;
            {
                // The upload is stored before the response is filled in, so a test that has its
                // successful result can rely on finding the upload in last().
                std::lock_guard lock(m);
                uploads.push_back(u);
            }
            res.set_content(R"({"stored":true})", "application/json");
        };
        server().Post("/upload", handler);
        server().Put("/upload", handler);
        start();
    }
    // Returns a copy made under the lock. If nothing has arrived it is an empty Upload, so a test
    // fails on its comparisons rather than by reading an empty vector.
    Upload last() {
        std::lock_guard lock(m);
        return uploads.empty() ? Upload{} : uploads.back();
    }
};

// One invocation of a multipart callback. The length of amounts follows the callback's form: none
// for one or two parameters, one for three, and three for five (step, written, expected).
struct Call {
    bool has_result, has_form;
    std::vector<std::optional<double>> amounts;
};

class Multipart : public testing::Test {
protected:
    UploadServer server;
    std::vector<Call> calls;
    // The result comes with the last call, so looking at the newest entry is enough. While only
    // form or progress calls are logged, this stays false.
    bool done() const { return !calls.empty() && calls.back().has_result; }
    // That is 3,145,728 bytes. The progress tests accept any number of steps from one upward, so
    // they do not depend on how the body is split.
    std::string big = std::string(3 << 20, 'x');
};

TEST_F(Multipart, OneParameterGetsOnlyTheResult) {
    auto m = Client::build(server.url("/"));
    auto op = m->multipart_post("upload", Value::dictionary({{"serial", "C02"}, {"info", Value::dictionary({{"a", 1}})}}),
                                [&](std::optional<HTTPResult> r) { calls.push_back({r.has_value(), false, {}}); });
    ASSERT_NE(op, nullptr);
    ASSERT_TRUE(http_test::run_main_until([&] { return done(); }));
    http_test::settle();
    // This form of callback is not called for the form or for progress, so exactly one entry may
    // exist even after settling.
    ASSERT_EQ(calls.size(), 1u);
    auto up = server.last();
    EXPECT_EQ(up.method, "POST");
    // Only the start is compared, because the boundary text follows it.
    EXPECT_EQ(up.content_type.rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_EQ(up.parts["serial"], "C02");
    // A nested dictionary becomes a field named with brackets, and its number arrives as text.
    EXPECT_EQ(up.parts["info[a]"], "1");
}

TEST_F(Multipart, TwoParametersFillTheFormThenGetTheResult) {
    auto m = Client::build(server.url("/"));
    std::optional<HTTPResult> result;
    // The method name is matched without regard to case; the server must see "POST".
    m->create_multipart_operation("PoSt", "upload", Value::dictionary(),
                                  [&](std::optional<HTTPResult> r, MultipartFormData* form) {
                                      calls.push_back({r.has_value(), form != nullptr, {}});
                                      // The form pointer is null in the call that brings the
                                      // result, so it has to be tested before use.
                                      if (form) form->append_part_with_file_data("GIF89a", "picture", "p.gif", "image/gif");
                                      if (r) result = r;
                                  });
    ASSERT_EQ(calls.size(), 1u);  // the form is filled inside the call
    EXPECT_TRUE(calls[0].has_form);
    ASSERT_TRUE(http_test::run_main_until([&] { return done(); }));
    http_test::settle();
    // Two entries, the form and the result: a two-parameter callback hears nothing about progress.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FALSE(calls[1].has_form);
    EXPECT_TRUE(result->success());
    EXPECT_EQ(result->object().get("stored"), Value(true));
    EXPECT_EQ(server.last().method, "POST");
    EXPECT_EQ(server.last().parts["picture"], "GIF89a");
}

TEST_F(Multipart, ThreeParametersFollowTheUploadAsAFraction) {
    auto m = Client::build(server.url("/"));
    m->multipart_put("upload", [&](std::optional<HTTPResult> r, MultipartFormData* form, Amount progress) {
        calls.push_back({r.has_value(), form != nullptr, {progress}});
        if (form) form->append_part_with_file_data(big, "blob", "blob.bin", "application/octet-stream");
    });
    ASSERT_TRUE(http_test::run_main_until([&] { return done(); }));
    http_test::settle();
    // At least three calls are needed: one for the form, one or more for progress, and one for the
    // result.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_TRUE(calls.front().has_form);
    EXPECT_FALSE(calls.front().amounts[0].has_value());
    EXPECT_FALSE(calls.back().amounts[0].has_value());
    double last = 0;
    // Visits the progress calls only, skipping the form call at the front and the result at the
    // end. With five calls logged, i takes 1, 2 and 3.
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
        ASSERT_TRUE(calls[i].amounts[0].has_value());
        // The comparison is strict and starts from 0, so a repeated fraction or a report of zero
        // progress fails.
        EXPECT_GT(*calls[i].amounts[0], last);
        last = *calls[i].amounts[0];
    }
    EXPECT_DOUBLE_EQ(last, 1.0);
    EXPECT_EQ(server.last().method, "PUT");
    EXPECT_EQ(server.last().parts["blob"].size(), big.size());
}

TEST_F(Multipart, FiveParametersGetTheByteCounts) {
    auto m = Client::build(server.url("/"));
    m->multipart_post("upload", [&](std::optional<HTTPResult> r, MultipartFormData* form, Amount step, Amount written,
                                    Amount expected) {
        calls.push_back({r.has_value(), form != nullptr, {step, written, expected}});
        if (form) form->append_part_with_file_data(big, "blob", "blob.bin", "application/octet-stream");
    });
    ASSERT_TRUE(http_test::run_main_until([&] { return done(); }));
    ASSERT_GE(calls.size(), 3u);
    double sum = 0;
    for (std::size_t i = 1; i + 1 < calls.size(); ++i) {
        // The assertion stops the test before the lines below dereference an empty amount.
        for (const auto& a : calls[i].amounts) ASSERT_TRUE(a.has_value());
        sum += *calls[i].amounts[0];
        // Written is the running total of the steps: steps of 100 and 50 must report 100 and then
        // 150.
        EXPECT_DOUBLE_EQ(*calls[i].amounts[1], sum);
        // The expected total covers the whole request body, including boundaries and part headers,
        // so it exceeds the file's own size.
        EXPECT_GT(*calls[i].amounts[2], static_cast<double>(big.size()));
    }
    // The entry before the last is the final progress call, where the steps must add up to the
    // whole body.
    EXPECT_DOUBLE_EQ(sum, *calls[calls.size() - 2].amounts[2]);
    for (const auto& a : calls.back().amounts) EXPECT_FALSE(a.has_value());
}

TEST_F(Multipart, SessionUploadsReportThroughTheirObserver) {
    auto m = SessionClient::build(server.url("/"));
    auto task = m->multipart_post("upload", [&](std::optional<HTTPResult> r, MultipartFormData* form, Amount progress) {
        calls.push_back({r.has_value(), form != nullptr, {progress}});
        if (form) form->append_part_with_file_data(big, "blob", "blob.bin", "application/octet-stream");
        if (r) EXPECT_NE(r->task(), nullptr);
    });
    ASSERT_NE(task, nullptr);
    ASSERT_NE(m->observer(), nullptr);
    // The observer holds the progress callback while the task runs, so it must be set as soon as
    // the upload has started.
    EXPECT_TRUE(static_cast<bool>(m->observer()->callback()));
    ASSERT_TRUE(http_test::run_main_until([&] { return done(); }));
    ASSERT_GE(calls.size(), 3u);
    EXPECT_DOUBLE_EQ(*calls[calls.size() - 2].amounts[0], 1.0);
    EXPECT_FALSE(static_cast<bool>(m->observer()->callback()));  // dropped once the task completed
}

TEST_F(Multipart, FailuresAndMisuse) {
    auto m = Client::build(server.url("/"));
    // An empty callback could neither fill the form nor receive the result, so it is refused
    // before any request is made.
    EXPECT_THROW(m->multipart_post("upload", MultipartCallback()), std::invalid_argument);
    std::optional<HTTPResult> result;
    auto op = m->multipart_post("upload", [&](std::optional<HTTPResult> r, MultipartFormData* form) {
        // The file does not exist, so the form cannot be completed. The caller gets a null
        // operation, and the error arrives through the same callback as a failed result.
        if (form) form->append_part_with_file_path("/nonexistent/file.bin", "blob");
        if (r) result = r;
    });
    EXPECT_EQ(op, nullptr);
    ASSERT_TRUE(http_test::run_main_until([&] { return result.has_value(); }));
    EXPECT_TRUE(result->failure());
    EXPECT_EQ(result->operation(), nullptr);
    EXPECT_THROW(m->PUT("bad url"), std::invalid_argument);
    // None of the three calls above may have sent anything.
    EXPECT_TRUE(server.uploads.empty());
}

}  // namespace
