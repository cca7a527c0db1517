// The client builder, its configuration language, header and authorization helpers, the
// serializer switches and the result object.
#include <gtest/gtest.h>

#include "http_layer/client.h"
#include "http_layer/header_wrapper.h"
#include "http_layer/http_result.h"
#include "http_layer/serialization.h"
#include "http_layer/to_url.h"
#include "http_layer/version.h"

namespace {

using platform::Value;
using namespace HTTPLayer;
namespace ph = platform::http;

// Looks at the dynamic type, so a class derived from T passes too and a null pointer gives false.
// Where the exact class matters, the tests compare typeid instead.
template <typename T, typename P>
bool is(const std::shared_ptr<P>& p) {
    return std::dynamic_pointer_cast<T>(p) != nullptr;
}

// Holds only if all three calls compile for a shared pointer to T; nothing is run. It has to be a
// template: outside one, an invalid call in a requires expression is a compile error rather than
// false, and the negative static_assert further down could not be written.
template <typename T>
concept TwoSided = requires(std::shared_ptr<T> t) {
    Serialization::json(t);
    Serialization::http(t);
    Serialization::plist(t);
};

// Gives -1 when the response serializer is not a JSON one, which keeps that case apart from 0, a
// JSON serializer with no options set. One comparison thus checks both the kind and the options.
int reading_options(const std::shared_ptr<OperationManager>& m) {
    auto json = std::dynamic_pointer_cast<ph::JSONResponseSerializer>(m->response_serializer());
    return json ? json->reading_options() : -1;
}

TEST(Constants, VersionAndMethods) {
    EXPECT_EQ(VERSION, "2.5");
    // Compared as whole vectors, so the order and the number of methods count as well as the
    // names.
    EXPECT_EQ((std::vector<std::string_view>(HTTP_METHODS.begin(), HTTP_METHODS.end())),
              (std::vector<std::string_view>{"get", "post", "put", "delete", "patch", "head"}));
}

TEST(Client, DefaultsWithoutCallback) {
    auto m = Client::build("https://acme.korvanemonitoring.com/v2.5");
    // The base URL gains a closing slash when the given text has none.
    EXPECT_EQ(m->base_url()->absolute_string(), "https://acme.korvanemonitoring.com/v2.5/");
    // typeid of the dereferenced pointer names the exact class; is<> would also accept a JSON or
    // property list request serializer.
    EXPECT_EQ(typeid(*m->request_serializer()), typeid(ph::RequestSerializer));
    EXPECT_EQ(reading_options(m), 0);
    ASSERT_NE(m->operation_queue(), nullptr);
    EXPECT_NE(m->operation_queue(), ph::OperationQueue::main_queue());
    auto headers = m->all_headers();
    // These two fields are there without any configuration, which is why one added header makes
    // three in the next test.
    EXPECT_EQ(headers.keys(), (std::vector<std::string>{"Accept-Language", "User-Agent"}));
}

TEST(Client, TheDashboardConfiguration) {
    auto m = Client::build("http://127.0.0.1/v2.5/", [](ClientDSL& c) {
        // The builder's setters return what they have set, so they can be checked inside the
        // callback, before the manager is handed back.
        EXPECT_EQ(c.header("Accept", "application/json"), "application/json");
        EXPECT_TRUE(is<ph::JSONResponseSerializer>(c.response_serializer("json")));
    });
    EXPECT_EQ(m->all_headers().get("Accept"), Value("application/json"));
    EXPECT_EQ(m->all_headers().size(), 3u);
    // Choosing "json" by keyword turns this option on, while the manager built without a callback
    // has a JSON serializer with options 0.
    EXPECT_EQ(reading_options(m), ph::JSONResponseSerializer::MutableContainers);
}

TEST(Client, BaseURLForms) {
    auto url = to_url("http://127.0.0.1/v2.5/");
    EXPECT_EQ(Client::build(url)->base_url(), url);  // used as given
    EXPECT_EQ(Client::build("http://h/api")->base_url()->absolute_string(), "http://h/api/");
    // A text that makes no URL does not stop the build: a manager still comes back, with a null
    // base URL.
    EXPECT_EQ(Client::build("not a url")->base_url(), nullptr);
}

TEST(Client, ResponseSerializerChoices) {
    struct Case {
        // Takes a keyword, a serializer kind or a finished serializer. A keyword or kind for JSON
        // yields options 1; a finished serializer keeps its own, here 0.
        ResponseSerializerChoice choice;
        const char* cls;
        int options;  // -1: not JSON
    } cases[] = {
        {"json", "JSONResponseSerializer", 1},
        {std::string("xml"), "XMLParserResponseSerializer", -1},
        {"plist", "PropertyListResponseSerializer", -1},
        {"image", "ImageResponseSerializer", -1},
        {"http", "ResponseSerializer", -1},
        {"form", "ResponseSerializer", -1},
        {ph::JSONResponseSerializer::kind(), "JSONResponseSerializer", 1},
        {ph::JSONResponseSerializer::serializer(), "JSONResponseSerializer", 0},  // ready-made: untouched
    };
    for (const auto& c : cases) {
        // Each row builds its own manager, so no choice carries over to the next row.
        auto m = Client::build("http://h/", [&](ClientDSL& d) { d.response_serializer(c.choice); });
        EXPECT_EQ(m->response_serializer()->class_name(), c.cls);
        EXPECT_EQ(reading_options(m), c.options) << c.cls;
    }
}

TEST(Client, RequestSerializerChoices) {
    auto m = Client::build("http://h/", [](ClientDSL& d) {
        // This field is set on the serializer that the next line replaces, and is lost with it. A
        // callback must choose its request serializer before it sets headers.
        d.header("X-Before", "1");
        EXPECT_TRUE(is<ph::JSONRequestSerializer>(d.request_serializer("json")));
        d.header("X-After", "2");
        // "form", "http" and "xml" are accepted for responses but refused here. EXPECT_THROW
        // catches the exception, so the callback runs on and the manager is still built.
        for (const char* bad : {"form", "http", "xml"}) EXPECT_THROW(d.request_serializer(bad), std::invalid_argument);
    });
    EXPECT_TRUE(is<ph::JSONRequestSerializer>(m->request_serializer()));  // the bad keywords changed nothing
    EXPECT_FALSE(m->all_headers().contains("X-Before"));
    EXPECT_EQ(m->all_headers().get("X-After"), Value("2"));
    auto plist = Client::build("http://h/", [](ClientDSL& d) { d.request_serializer(ph::PropertyListRequestSerializer::kind()); });
    EXPECT_TRUE(is<ph::PropertyListRequestSerializer>(plist->request_serializer()));
}

TEST(Client, QueueAndSharedManager) {
    auto own = ph::OperationQueue::create("mine");
    auto m = Client::build("http://h/", [&](ClientDSL& d) { d.operation_queue(own); });
    EXPECT_EQ(m->operation_queue(), own);
    // An explicit null selects the main queue; it does not mean "keep the default", which is a
    // queue other than the main one.
    auto main = Client::build("http://h/", [](ClientDSL& d) { d.operation_queue(nullptr); });
    EXPECT_EQ(main->operation_queue(), ph::OperationQueue::main_queue());

    // The shared manager outlives a single test, so its present value is taken first instead of
    // being assumed null. A plain build must leave it alone; only build_shared replaces it.
    auto before = Client::shared();
    Client::build("http://h/");
    EXPECT_EQ(Client::shared(), before);
    auto shared = Client::build_shared("http://h/");
    EXPECT_EQ(Client::shared(), shared);
    // Null is accepted and clears the shared manager, so the one built here is not left behind for
    // later tests.
    Client::set_shared(nullptr);
    EXPECT_EQ(Client::shared(), nullptr);
}

TEST(Client, ABuilderOutlivingItsManagerFailsCleanly) {
    std::optional<ClientDSL> kept;
    {
        // Keeps a copy of the builder past the callback. The copy acts on the same manager but
        // does not own it, so the manager ends with m at the closing brace.
        auto m = Client::build("http://h/", [&](ClientDSL& d) { kept.emplace(d); });
        kept->header("X-Late", "1");  // still acts while the manager exists
        EXPECT_EQ(m->all_headers().get("X-Late"), Value("1"));
    }
    EXPECT_THROW(kept->header("X", "1"), InvalidReferenceError);
    EXPECT_THROW(kept->response_serializer("json"), InvalidReferenceError);
}

TEST(HeaderWrapper, ReadsSetsAndRemovesFields) {
    auto s = ph::RequestSerializer::serializer();
    auto h = headers(s);
    // Asking again for the same serializer gives an equal wrapper; another serializer gives a
    // different one.
    EXPECT_EQ(headers(s), h);
    EXPECT_NE(headers(ph::RequestSerializer::serializer()), h);
    EXPECT_TRUE((*h)["Accept-Language"].has_value());
    EXPECT_TRUE((*h)["User-Agent"].has_value());
    EXPECT_EQ((*h)["Accept"], std::nullopt);
    h->set("Accept", "application/json");
    EXPECT_EQ((*h)["Accept"], "application/json");
    EXPECT_EQ((*h)["accept"], std::nullopt);  // names match exactly
    // Removing returns the value that was there, and nullopt once the field is gone, so a second
    // removal is harmless.
    EXPECT_EQ(h->remove("Accept"), "application/json");
    EXPECT_EQ(h->remove("Accept"), std::nullopt);
    h->set("X", "1");
    // Setting nullopt removes the field instead of storing an empty value.
    h->set("X", std::nullopt);
    EXPECT_EQ((*h)["X"], std::nullopt);
    // The weak pointer shows that s was the only owner: if the wrapper held the serializer, it
    // would survive the reset and the read below would not throw.
    std::weak_ptr<ph::RequestSerializer> weak = s;
    s.reset();
    EXPECT_TRUE(weak.expired());  // the wrapper does not keep its serializer
    EXPECT_THROW((*h)["Accept"], InvalidReferenceError);
}

TEST(Authorization, Forms) {
    // A username with a password wins over a token: "u" and "p" give "u:p", which is dTpw in
    // Base64, and the token is ignored. A password of false counts as missing, so the token is
    // used. A username alone is refused. Text is encoded as its UTF-8 bytes: c3 a9 3a 70 becomes
    // w6k6cA==.
    struct Case {
        Value value;
        std::optional<std::string> header;  // nullopt: the call throws
    } cases[] = {
        {Value::dictionary({{"username", "user"}, {"password", "pass"}}), "Basic dXNlcjpwYXNz"},
        {Value::dictionary({{"username", ""}, {"password", ""}}), "Basic Og=="},
        {Value::dictionary({{"username", "\xc3\xa9"}, {"password", "p"}}), "Basic w6k6cA=="},
        {Value::dictionary({{"token", "abc"}}), "Token token=\"abc\""},
        {Value::dictionary({{"username", "u"}, {"password", "p"}, {"token", "t"}}), "Basic dTpw"},
        {Value::dictionary({{"username", "u"}, {"password", false}, {"token", "t"}}), "Token token=\"t\""},
        {Value::dictionary({{"username", "u"}}), std::nullopt},
        {Value::dictionary(), std::nullopt},
        {Value("user:pass"), std::nullopt},
    };
    for (const auto& c : cases) {
        auto s = ph::RequestSerializer::serializer();
        // An earlier value is planted so that a success must overwrite it and a refusal can be
        // seen to leave it in place.
        s->set_value_for_http_header_field("Old", "Authorization");
        if (c.header) {
            set_authorization(s, c.value);
            EXPECT_EQ(s->value_for_http_header_field("Authorization"), c.header) << c.value.describe();
        } else {
            try {
                set_authorization(s, c.value);
                ADD_FAILURE() << "accepted " << c.value.describe();
            } catch (const std::runtime_error& e) {
                // The message carries the description of the refused value, so the check needs the
                // caught exception and not just its type.
                EXPECT_EQ(std::string(e.what()), "Not a valid authorization hash: " + c.value.describe());
            }
            EXPECT_EQ(s->value_for_http_header_field("Authorization"), "Old");  // unchanged
        }
    }
    auto s = ph::RequestSerializer::serializer();
    set_authorization(s, Value::dictionary({{"token", "t"}}));
    // A null value removes the Authorization field and leaves the others, whereas an empty
    // dictionary is an error.
    set_authorization(s, Value());
    EXPECT_EQ(s->value_for_http_header_field("Authorization"), std::nullopt);
    EXPECT_TRUE(s->value_for_http_header_field("User-Agent").has_value());
    EXPECT_THROW(set_authorization(s), std::runtime_error);  // no argument: the empty dictionary
}

TEST(Authorization, ThroughBuilderAndManager) {
    auto m = Client::build("http://h/", [](ClientDSL& d) {
        d.authorization(Value::dictionary({{"token", "t"}}));
        // The refused call leaves the token set just before it, as the check after the build
        // shows.
        EXPECT_THROW(d.authorization(), std::runtime_error);
    });
    EXPECT_EQ(m->all_headers().get("Authorization"), Value("Token token=\"t\""));
    m->set_authorization(Value());
    EXPECT_FALSE(m->all_headers().contains("Authorization"));
}

TEST(Serialization, SwitchesReplaceSerializersWithFreshOnes) {
    auto m = OperationManager::create(nullptr);
    m->request_serializer()->set_value_for_http_header_field("1", "X-Kept");
    // Each switch returns the object it was given, which is what lets calls be nested as with
    // plist and image below.
    EXPECT_EQ(Serialization::json(m), m);
    EXPECT_TRUE(is<ph::JSONRequestSerializer>(m->request_serializer()));
    // Unlike the builder's "json" keyword, this switch leaves the reading options at 0.
    EXPECT_EQ(reading_options(m), 0);
    EXPECT_EQ(m->request_serializer()->value_for_http_header_field("X-Kept"), std::nullopt);
    // Kept to show by identity that the xml switch changes the response side only.
    auto json_request = m->request_serializer();
    Serialization::xml(m);
    EXPECT_EQ(m->request_serializer(), json_request);
    EXPECT_TRUE(is<ph::XMLParserResponseSerializer>(m->response_serializer()));
    // The inner call sets both sides to property lists, then image replaces just the response
    // serializer, so the request side stays a property list.
    Serialization::image(Serialization::plist(m));
    EXPECT_TRUE(is<ph::PropertyListRequestSerializer>(m->request_serializer()));
    EXPECT_TRUE(is<ph::ImageResponseSerializer>(m->response_serializer()));
    Serialization::http(m);
    EXPECT_EQ(typeid(*m->request_serializer()), typeid(ph::RequestSerializer));
    EXPECT_EQ(typeid(*m->response_serializer()), typeid(ph::ResponseSerializer));

    auto op = ph::RequestOperation::create(ph::URLRequest{});
    EXPECT_EQ(Serialization::image(op), op);
    EXPECT_TRUE(is<ph::ImageResponseSerializer>(op->response_serializer()));
    // An operation has no request serializer: the two-sided switches do not apply to it.
    static_assert(!TwoSided<ph::RequestOperation>);
    static_assert(TwoSided<OperationManager>);
    static_assert(requires { Serialization::xml(op); });
}

TEST(HTTPResult, OperationTaskOrNeither) {
    auto error = ph::make_error(ph::ErrorCode::BadStatusCode, "x");
    auto op = ph::RequestOperation::create(ph::URLRequest{});
    // Success depends on the error alone: null here means success even though the object is a null
    // value.
    HTTPResult with_op(op, Value(), nullptr);
    EXPECT_EQ(with_op.operation(), op);
    EXPECT_EQ(with_op.task(), nullptr);
    EXPECT_TRUE(with_op.success());
    EXPECT_EQ(with_op.status_code(), std::nullopt);  // no response yet
    EXPECT_EQ(with_op.body(), std::nullopt);

    auto task = std::make_shared<ph::URLSessionDataTask>(ph::URLRequest{}, nullptr, nullptr, nullptr);
    // An error makes the result a failure even when an object came with it.
    HTTPResult with_task(task, Value(1), error);
    EXPECT_EQ(with_task.task(), task);
    EXPECT_EQ(with_task.operation(), nullptr);
    EXPECT_TRUE(with_task.failure());
    EXPECT_FALSE(with_task.success());
    EXPECT_EQ(with_task.status_code(), std::nullopt);
    // Asking a task for its body throws, while an operation without a response answers nullopt.
    // The exception is caught by hand so that its message can be compared.
    try {
        (void)with_task.body();
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Cannot call result.body of a task");
    }

    HTTPResult neither(nullptr, Value(), error);
    EXPECT_EQ(neither.operation(), nullptr);
    EXPECT_EQ(neither.task(), nullptr);
    EXPECT_EQ(neither.status_code(), std::nullopt);
    neither.set_object(Value("x"));
    EXPECT_EQ(neither.object(), Value("x"));
}

TEST(ToURL, TextsAndURLs) {
    auto url = to_url("https://acme.example.com/v2.5/applecare?x=1");
    ASSERT_NE(url, nullptr);
    EXPECT_EQ(url->absolute_string(), "https://acme.example.com/v2.5/applecare?x=1");
    // A URL passes through as the same object, so callers may hand over either form.
    EXPECT_EQ(to_url(url), url);
    // A space is not escaped on the caller's behalf: the whole text is refused with null.
    EXPECT_EQ(to_url("https://acme.example.com/a b"), nullptr);
}

}  // namespace
