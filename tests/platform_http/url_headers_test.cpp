/*
 * Checks how the platform's HTTP code turns text into URLs, form bodies and header fields and
 * back, and how a manager's queue limits its requests. The cases mostly sit in tables of input and
 * expected text, and the expected side is often read back through the same parser so that the
 * parts can be compared as well as the whole. The tests build their own objects and need no order
 * among themselves; the counter of header name comparisons outlives a test, so it is read as a
 * difference. The last test alone starts a local server and sends real requests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "platform/foundation/shaped_text.h"
#include "platform/http/default_headers.h"
#include "platform/http/header_fields_probe.h"
#include "platform/http/message.h"
#include "platform/http/operation_manager.h"
#include "platform/http/request_serializer.h"
#include "platform/foundation/url.h"
#include "platform_http/local_server.h"
#include "support/comma_locale.h"

namespace {

using namespace platform::http;
using platform::URL;
using platform::URLPtr;

// A reference without a scheme, such as "applecare", is accepted even with no base. Refusal covers
// empty text, raw blanks, quotes and non-ASCII bytes, a bad percent escape, a port that is not a
// number or is past 65535, and an unclosed IPv6 bracket.
TEST(URL, AcceptsOnlyWellFormedReferences) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {"https://acme.korvanemonitoring.com/v2.5/", true},
        {"http://127.0.0.1:8080/a?b=c#d", true},
        {"http://[::1]:80/x", true},
        {"applecare", true},
        {"mailto:someone@example.com", true},
        {"http://h/a%20b", true},
        {"", false},
        {"http://h/a b", false},
        {"http://h/%zz", false},
        {"http://h:99999/", false},
        {"http://h:8x/", false},
        {"ht tp://h/", false},
        {"http://h/caf\xc3\xa9", false},
        {"http://[::1/", false},
        {"http://h/\"quoted\"", false},
    };
    for (const auto& c : cases) {
        auto url = URL::with_string(c.text);
        EXPECT_EQ(url != nullptr, c.ok) << c.text;
        // Accepted text comes back byte for byte, with nothing normalised. The check for null is
        // needed because EXPECT_EQ goes on after a failure.
        if (url) EXPECT_EQ(url->absolute_string(), c.text);
    }
}

TEST(URL, ResolvesAgainstABase) {
    auto base = URL::with_string("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    std::pair<const char*, const char*> cases[] = {
        {"g", "http://a/b/c/g"},       {"./g", "http://a/b/c/g"},      {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},          {"//g", "http://g"},            {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},   {"#s", "http://a/b/c/d;p?q#s"}, {"../g", "http://a/b/g"},
        {"../../../g", "http://a/g"},  {"", "http://a/b/c/d;p?q"},     {"https://other/x", "https://other/x"},
        {"g..h/.i/..j", "http://a/b/c/g..h/.i/..j"},  {"./g/.", "http://a/b/c/g/"}, {"//g:81/x", "http://g:81/x"},
    };
    for (const auto& [ref, expected] : cases) {
        auto url = URL::with_string(ref, base);
        ASSERT_TRUE(url) << ref;
        EXPECT_EQ(url->absolute_string(), expected) << ref;
        EXPECT_EQ(url->base_url(), base);
        EXPECT_EQ(url->relative_string(), ref);
        // Reading the expected text afresh gives the host and port the resolved URL must report.
        // For "//g:81/x" these are g and 81, not the base's host.
        auto read = URL::with_string(expected);
        EXPECT_EQ(read->relative_string(), expected);
        EXPECT_EQ(url->host(), read->host()) << ref;
        EXPECT_EQ(url->port(), read->port()) << ref;
    }
}

TEST(URL, AQueryAddedReadsAsTheJoinedText) {
    auto base = URL::with_string("http://h/b/");
    struct Case {
        URLPtr url;
        const char* query;
        const char* joined;  // nullptr: refused
    } cases[] = {
        {URL::with_string("http://h/p"), "a=1", "http://h/p?a=1"},
        {URL::with_string("http://h/p?x=1#frag"), "a=1&b=%20", "http://h/p?x=1&a=1&b=%20#frag"},
        {URL::with_string("http://h/p?"), "a=1", "http://h/p?&a=1"},
        {URL::with_string("HTTP://User@H:81/p#f"), "a/b?c", "HTTP://User@H:81/p?a/b?c#f"},
        {URL::with_string("p?x=1#f", base), "a=1", "http://h/b/p?x=1&a=1#f"},
        {URL::with_string("http://h/p"), "a b", nullptr},
        {URL::with_string("http://h/p"), "a%2", nullptr},
        {URL::with_string("http://h/p"), "a#b", "http://h/p?a#b"},  // read as a fragment, as the text is
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.url);
        auto got = c.url->with_query_appended(c.query);
        SCOPED_TRACE(c.url->absolute_string() + " + " + c.query);
        if (!c.joined) {
            EXPECT_FALSE(got);
            // A refused query gives null, so the comparisons below must not be reached.
            continue;
        }
        auto read = URL::with_string(c.joined);
        ASSERT_TRUE(got && read);
        EXPECT_EQ(got->absolute_string(), c.joined);
        EXPECT_EQ(got->relative_string(), read->relative_string());
        EXPECT_EQ(got->base_url(), nullptr);
        EXPECT_EQ(got->scheme(), read->scheme());
        EXPECT_EQ(got->host(), read->host());
        EXPECT_EQ(got->port(), read->port());
        EXPECT_EQ(got->path(), read->path());
        EXPECT_EQ(got->query(), read->query());
        EXPECT_EQ(got->fragment(), read->fragment());
    }
}

// Keys come out sorted whatever order they were given in, a null value leaves the bare key without
// an equals sign, and nesting is written as brackets, escaped to %5B and %5D. Slash and question
// mark stay as they are. A top-level array has no names to write and gives empty text.
TEST(FormEncoding, KeysInOrderNestedNamesAndEscapes) {
    using platform::Value;
    std::pair<Value, const char*> cases[] = {
        {Value::dictionary({{"b", 2}, {"a", "x y"}, {"c", Value()}}), "a=x%20y&b=2&c"},
        {Value::dictionary({{"user", Value::dictionary({{"name", "Ann"}, {"id", 7}})}, {"tags", Value::array({"p", "q"})}}),
         "tags%5B%5D=p&tags%5B%5D=q&user%5Bid%5D=7&user%5Bname%5D=Ann"},
        {Value::dictionary({{"k", "a&b=c/d?e"}}), "k=a%26b%3Dc/d?e"},
        {Value::dictionary({{"d", Value::dictionary({{"x", Value()}})}}), "d%5Bx%5D"},
        {Value::dictionary(), ""},
        {Value::array({1, 2}), ""},
    };
    for (const auto& [parameters, encoded] : cases) EXPECT_EQ(form_encode(parameters), encoded);
}

// Requests start from the serializer's header table as it is when each is built: a field
// changed, added or removed between two requests shows in the second only, and of names equal
// but for letter case the first set is sent.
TEST(RequestSerializer, RequestsCarryTheHeaderTableAsItIsThen) {
    auto serializer = RequestSerializer::serializer();
    // Builds a new request on each call, so the header table is read anew each time. A failed
    // build is recorded and gives empty fields, which lets the test go on without touching a
    // missing request.
    auto fields = [&](const char* method = "GET") {
        auto built = serializer->request_with_method(method, "http://h/p", platform::Value::dictionary({{"a", 1}}));
        EXPECT_TRUE(built.request);
        return built.request ? built.request->headers : HeaderFields();
    };
    auto first = fields();
    EXPECT_EQ(first.get("User-Agent"), default_user_agent());
    EXPECT_FALSE(first.contains("X-Note"));

    // The table itself tells the two spellings apart and keeps both entries; they are merged only
    // when a request is built. That is why the count below grows by one, not two.
    serializer->set_value_for_http_header_field("one", "X-Note");
    serializer->set_value_for_http_header_field("two", "x-note");
    auto second = fields();
    EXPECT_EQ(second.get("X-Note"), "one");
    EXPECT_EQ(second.entries().size(), first.entries().size() + 1);
    EXPECT_FALSE(first.contains("X-Note"));  // a request built before keeps its own fields

    // An empty value removes the entry with exactly this spelling. The "x-note" entry is still in
    // the table and now shows through.
    serializer->set_value_for_http_header_field(std::nullopt, "X-Note");
    EXPECT_EQ(fields().get("X-Note"), "two");
    // The same spelling again replaces the value: "two" gives way to "three".
    serializer->set_value_for_http_header_field("three", "x-note");
    auto posted = fields("POST");
    EXPECT_EQ(posted.get("X-Note"), "three");
    EXPECT_EQ(posted.get("Content-Type"), "application/x-www-form-urlencoded");
    serializer->set_value_for_http_header_field(std::nullopt, "x-note");
    EXPECT_FALSE(fields().contains("X-Note"));
    EXPECT_FALSE(fields().contains("Content-Type"));  // the POST's own field stayed its own
}

TEST(URL, BaseURLsGetADirectoryPath) {
    std::pair<const char*, const char*> cases[] = {
        {"http://h/v2.5", "http://h/v2.5/"},
        {"http://h/v2.5/", "http://h/v2.5/"},
        {"http://h", "http://h"},
        {"http://h/v2.5?x=1", "http://h/v2.5/?x=1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(with_directory_path(URL::with_string(in))->absolute_string(), out) << in;
    auto unchanged = URL::with_string("http://h/v2.5/");
    EXPECT_EQ(with_directory_path(unchanged), unchanged);
    EXPECT_EQ(URL::with_string("applecare", URL::with_string("http://h"))->absolute_string(), "http://h/applecare");
}

// A reply's text form, which a log line shows, holds the server's header fields as a printed
// text does, however many and long they are: each value in a short excerpt, and the fields after
// the first few kilobytes counted.
TEST(HTTPURLResponse, ItsTextFormShowsTheHeadersInShort) {
    HeaderFields few;
    few.add("Content-Type", "application/json");
    // Quotes and the line break must come out escaped, so that a server's value can neither end
    // its own quotes nor start a new log line.
    few.add("X-Note", "said \"no\"\r\n<2>forged");
    EXPECT_EQ(HTTPURLResponse("http://h/v2.5/applecare", 401, few).describe(),
              "<HTTPURLResponse URL: http://h/v2.5/applecare, status code: 401, headers: {\"Content-Type\" = "
              "\"application/json\"; \"X-Note\" = \"said \\\"no\\\"\\r\\n<2>forged\"}>");
    HeaderFields many;
    for (int i = 0; i < 1000; ++i) many.add("X-" + std::to_string(i), std::string(1000, 'v'));
    const std::string shown = HTTPURLResponse("http://h/", 200, many).describe();
    // The fields hold about a million bytes in all. The 400 on top of the limit leaves room for
    // the text around the fields and the closing count.
    EXPECT_LT(shown.size(), platform::kPrintedBytes + 400);
    // A value of 1000 bytes is cut to its first 200, followed by its full length. The count at the
    // end is likewise the total number of fields, not the number left out.
    EXPECT_NE(shown.find("\"X-0\" = \"" + std::string(200, 'v') + "\"\u2026 (1000 bytes); "), std::string::npos);
    EXPECT_TRUE(shown.ends_with("; \u2026 (1000 fields)}>")) << shown.substr(shown.size() - 80);
}

// Fields keep their first place and spelling, a repeated name joins its first one, and names
// match in any case, however many fields there are: a few, as many as are searched one by one,
// and past that.
TEST(HeaderFields, KeepPlaceSpellingAndJoinsAtEveryCount) {
    const auto name = [](int i) { return "Field-" + std::to_string(i); };
    const auto upper = [](std::string s) {
        // The cast to unsigned char matters because toupper is undefined for negative values other
        // than EOF, and a plain char may be negative.
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // The counts 31, 32 and 33 step across the change in how names are searched. Five is the least
    // that works here: fields 0, 1, 2, n-2 and n-1 are each treated differently and must be
    // distinct.
    for (int n : {5, 31, 32, 33, 200}) {
        SCOPED_TRACE(n);
        HeaderFields fields;
        for (int i = 0; i < n; ++i) fields.add(name(i), "v" + std::to_string(i));
        fields.add(upper(name(0)), "again");
        // Setting replaces the value in place and keeps the first spelling, so the entry stays
        // "Field-1".
        fields.set("field-1", "set");
        EXPECT_TRUE(fields.remove(upper(name(2))));
        EXPECT_FALSE(fields.remove(name(2)));
        // The fields after a removed one moved up: each is still found where it now stands.
        fields.add("fIELD-" + std::to_string(n - 1), "last");
        fields.set(upper(name(n - 2)), "next to last");
        // Once removed, a name has lost its old place, so adding it again puts it at the end.
        fields.add(name(2), "back");

        std::vector<std::pair<std::string, std::string>> expected = {{name(0), "v0, again"}, {name(1), "set"}};
        // For n = 5 this loop adds nothing, as fields 3 and 4 are the two handled after it.
        for (int i = 3; i < n - 2; ++i) expected.emplace_back(name(i), "v" + std::to_string(i));
        expected.emplace_back(name(n - 2), "next to last");
        expected.emplace_back(name(n - 1), "v" + std::to_string(n - 1) + ", last");
        expected.emplace_back(name(2), "back");
        EXPECT_EQ(fields.entries(), expected);
        for (const auto& [k, v] : expected) {
            ASSERT_NE(fields.find(upper(k)), nullptr) << k;
            EXPECT_EQ(*fields.find(upper(k)), v);
        }
        EXPECT_FALSE(fields.contains(name(n)));
        // The common prefix of the names must not match any of them.
        EXPECT_FALSE(fields.get("Field-"));
    }
}

// A reply may carry tens of thousands of fields: each one added or looked up is compared with
// a few others, never with all those before it, whether the names differ, repeat or differ
// only in case.
TEST(HeaderFields, EachFieldIsComparedWithAFewOthers) {
    const auto distinct = [](int i) { return "a" + std::to_string(i); };
    const auto repeated = [](int i) { return std::string(i % 2 ? "Set-Cookie" : "set-cookie"); };
    // Numbers 0 and 1 give "x-0" and "X-0", so each pair joins into one field and 8192 additions
    // leave 4096.
    const auto pairs = [](int i) { return (i % 2 ? "X-" : "x-") + std::to_string(i / 2); };
    struct Case {
        const char* what;
        std::function<std::string(int)> name;
        std::size_t fields;  // how many the fields hold at the end
    };
    constexpr int n = 8192;
    for (const auto& c : std::vector<Case>{{"distinct", distinct, n}, {"one repeated", repeated, 1},
                                           {"pairs differing in case", pairs, n / 2}}) {
        SCOPED_TRACE(c.what);
        HeaderFields fields;
        const std::size_t before = detail::header_name_comparisons();
        for (int i = 0; i < n; ++i) fields.add(c.name(i), "v");
        for (int i = 0; i < n; ++i) ASSERT_TRUE(fields.contains(c.name(n - 1 - i)));
        const std::size_t compared = detail::header_name_comparisons() - before;
        EXPECT_EQ(fields.entries().size(), c.fields);
        // The bound covers one addition and one lookup per name. Scanning 8192 distinct names from
        // the front would take about 4096 comparisons for each of the two, some 8192 per name
        // against the 64 allowed.
        EXPECT_LE(compared, 64u * n) << compared / n << " comparisons per field";
    }
}

// LANGUAGE goes before LANG and may list several languages; its empty entries are skipped and no
// more than six are kept, the quality falling by 0.1 from 1. The encoding and modifier are cut off
// and the underscore becomes a hyphen, so "nl_BE@euro" gives "nl-BE". C, POSIX and text that is no
// language name fall back to "en".
TEST(DefaultHeaders, AcceptLanguageFollowsTheLocaleEnvironment) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        const char* expected;
    } cases[] = {
        {{}, "en;q=1"},
        {{{"LANG", "en_US.UTF-8"}}, "en-US;q=1"},
        {{{"LANG", "C"}}, "en;q=1"},
        {{{"LANG", "POSIX"}}, "en;q=1"},
        {{{"LANG", "C.UTF-8"}}, "en;q=1"},
        {{{"LC_ALL", "fr_FR.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "fr-FR;q=1"},
        {{{"LC_MESSAGES", "nl_BE@euro"}, {"LANG", "en_US"}}, "nl-BE;q=1"},
        {{{"LANGUAGE", "de_DE:fr::en_GB"}, {"LANG", "de_DE.UTF-8"}}, "de-DE;q=1, fr;q=0.9, en-GB;q=0.8"},
        {{{"LANGUAGE", "a:b:c:d:e:f:g:h"}}, "a;q=1, b;q=0.9, c;q=0.8, d;q=0.7, e;q=0.6, f;q=0.5"},
        {{{"LANG", "../../etc/passwd"}}, "en;q=1"},
    };
    for (const auto& c : cases) {
        // The lookup is passed in and answers like getenv, with null for an unset name, so the
        // process's real environment plays no part.
        auto got = accept_language_from([&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(got, c.expected);
    }
}

// The desktop runs in its user's locale: the qualities keep their decimal point in German too.
TEST(DefaultHeaders, QualitiesHaveADecimalPointInEveryLocale) {
    testsupport::CommaLocale comma;
    // Without a locale that writes decimal commas the test would prove nothing, so it is skipped
    // with the reason. A quality written "0,9" would break the header, where a comma separates
    // languages.
    if (!comma.failure().empty()) GTEST_SKIP() << comma.failure();
    const auto got = accept_language_from([](const char* name) -> const char* {
        return std::string_view(name) == "LANGUAGE" ? "de_DE:fr:en" : nullptr;
    });
    EXPECT_EQ(got, "de-DE;q=1, fr;q=0.9, en;q=0.8");
}

TEST(DefaultHeaders, UserAgentIsPrintableAscii) {
    EXPECT_EQ(user_agent_from("vandrel", "1.0.0", "6.1.0-13-amd64"), "vandrel/1.0.0 (Linux 6.1.0-13-amd64)");
    // Bytes outside printable ASCII are dropped, not replaced, so "2–1" becomes "21". The literal
    // is split before its last digit because a hex escape would otherwise take in the "1" as well.
    EXPECT_EQ(user_agent_from("Tessaly\xc3\xa9\n", "2\xe2\x80\x93" "1", "6.1"), "Tessaly/21 (Linux 6.1)");
    auto ua = default_user_agent();
    EXPECT_NE(ua.find("/"), std::string::npos);
    EXPECT_NE(ua.find(" (Linux "), std::string::npos);
    for (char c : ua) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << ua;
}

// The operation queue decides how many requests of a manager run at once.
TEST(OperationQueue, LimitsHowManyRequestsRunAtOnce) {
    http_test::LocalServer server;
    http_test::OverlapGate gate;
    server.server().Get("/work", [&](const httplib::Request&, httplib::Response& res) {
        gate.enter();
        gate.leave();
        res.set_content("[]", "application/json");
    });
    server.start();
    // A limit of -1 means no limit.
    for (int limit : {1, -1}) {
        // One at a time never meets a second; without a limit the requests wait for each other.
        gate.reset(limit == 1 ? 1 : 2);
        auto manager = RequestOperationManager::manager();
        manager->operation_queue()->set_max_concurrent_operation_count(limit);
        int done = 0;
        for (int i = 0; i < 4; ++i)
            manager->GET(server.url("/work"), platform::Value(),
                         [&](const RequestOperationPtr&, const platform::Value&) { ++done; }, nullptr);
        // The count includes operations still waiting for their turn: with a limit of one it is
        // four all the same.
        EXPECT_EQ(manager->operation_queue()->operation_count(), 4u);
        ASSERT_TRUE(http_test::run_main_until([&] { return done == 4; }));
        EXPECT_EQ(manager->operation_queue()->operation_count(), 0u);
        if (limit == 1) EXPECT_EQ(gate.most(), 1);
        else EXPECT_GT(gate.most(), 1);
    }
}

}  // namespace
