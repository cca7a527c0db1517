// The five shared per-format clients against a loopback server.
#include <gtest/gtest.h>

#include "http_layer/format_clients.h"
#include "http_layer/helpers.h"

namespace {

using platform::Value;
using namespace HTTPLayer;
namespace ph = platform::http;
using layer_test::Collector;
using layer_test::Reply;

// Checks the shared clients from two sides: the managers they hand out, and the results they
// deliver for scripted replies. In the table-driven test each row sets the reply, starts a
// request, runs the main queue through a Collector until the result is in, and then reads both the
// server's record and the decoded object. The last test needs no server, because it feeds
// documents straight to the parser class that the XML client returns as its object.
TEST(FormatClients, EachClassHasItsOwnLastingManager) {
    auto json = JSON::operation_manager();
    EXPECT_EQ(JSON::operation_manager(), json);
    EXPECT_NE(HTTP::operation_manager(), json);
    // With no base URL there is nothing to resolve a relative path against, so the requests below
    // pass the full address from server.url().
    EXPECT_EQ(json->base_url(), nullptr);
    auto reader = std::dynamic_pointer_cast<ph::JSONResponseSerializer>(json->response_serializer());
    ASSERT_NE(reader, nullptr);
    // This option is what lets the JSON row further down push into a decoded array.
    EXPECT_EQ(reader->reading_options(), ph::JSONResponseSerializer::MutableContainers);
    EXPECT_NE(std::dynamic_pointer_cast<ph::JSONRequestSerializer>(json->request_serializer()), nullptr);
    struct Case {
        std::shared_ptr<OperationManager> manager;
        const char* request;
        const char* response;
    } cases[] = {
        {HTTP::operation_manager(), "RequestSerializer", "ResponseSerializer"},
        {XML::operation_manager(), "RequestSerializer", "XMLParserResponseSerializer"},
        {PLIST::operation_manager(), "PropertyListRequestSerializer", "PropertyListResponseSerializer"},
        {Image::operation_manager(), "RequestSerializer", "ImageResponseSerializer"},
    };
    for (const auto& c : cases) {
        // A cast to a base serializer also succeeds for classes derived from it, so the plain
        // serializers are told apart by name.
        EXPECT_EQ(c.manager->request_serializer()->class_name(), c.request);
        EXPECT_EQ(c.manager->response_serializer()->class_name(), c.response);
    }
}

TEST(FormatClients, DecodeTheirForm) {
    layer_test::ScriptedServer server;
    struct Case {
        std::function<RequestOperationPtr(const std::string&, ResultCallback)> request;
        Reply reply;
        std::function<void(const HTTPResult&)> check;
    } cases[] = {
        {[](auto& u, auto cb) { return HTTP::get(u, cb); }, {200, "text/plain", "raw"},
         [](const HTTPResult& r) { EXPECT_EQ(r.object(), Value(platform::Data(std::string_view("raw")))); }},
        {[](auto& u, auto cb) { return JSON::get(u, cb); }, {200, "application/json", R"({"a":[1]})"},
         [](const HTTPResult& r) {
             // The array arrives as [1]. Size 2 on the second get("a") shows that the push changed
             // the result's own container and not a temporary copy.
             r.object().get("a").push(2);
             EXPECT_EQ(r.object().get("a").size(), 2u);
         }},
        {[](auto& u, auto cb) { return PLIST::get(u, cb); },
         {200, "application/x-plist",
          R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>k</key><string>v</string></dict></plist>)"},
         [](const HTTPResult& r) { EXPECT_EQ(r.object().get("k"), Value("v")); }},
        {[](auto& u, auto cb) { return Image::get(u, cb); }, {200, "image/png", "\x89PNG"},
         [](const HTTPResult& r) { EXPECT_EQ(r.object().as_data().as_string(), "\x89PNG"); }},
        {[](auto& u, auto cb) { return XML::get(u, cb); }, {200, "text/xml", "<a><b>t</b></a>"},
         [](const HTTPResult& r) {
             // The decoded object is a parser rather than a tree, so the receiver has to supply
             // handlers and run parse() to see any content.
             auto parser = std::dynamic_pointer_cast<ph::XMLParser>(r.object().as_object());
             ASSERT_NE(parser, nullptr);
             std::string seen;
             ph::XMLParser::Handlers h;
             h.start_element = [&](const std::string& n, const auto&) { seen += "<" + n + ">"; };
             h.characters = [&](const std::string& t) { seen += t; };
             EXPECT_TRUE(parser->parse(h));
             // No end-element handler is set, so the closing tags leave no trace in the text.
             EXPECT_EQ(seen, "<a><b>t");
         }},
        {[](auto& u, auto cb) { return JSON::head(u, cb); }, {200, "application/json", R"({"a":1})"},
         [](const HTTPResult& r) { EXPECT_TRUE(r.object().is_nil()); }},
    };
    for (auto& c : cases) {
        server.set_reply(c.reply);
        Collector col;
        auto op = c.request(server.url("/thing"), col.callback());
        ASSERT_NE(op, nullptr);
        EXPECT_FALSE(op->is_finished());  // answered at once
        ASSERT_TRUE(col.wait());
        ASSERT_EQ(col.results.size(), 1u);
        EXPECT_TRUE(col.only().success()) << c.reply.content_type << ": "
                                          << (col.only().error() ? col.only().error()->describe() : "");
        EXPECT_EQ(server.last().target, "/thing");  // no parameters, no query
        // The HEAD row expects nil although its scripted reply holds {"a":1}, since a HEAD
        // response carries no body to decode.
        c.check(col.only());
    }
}

TEST(FormatClients, PropertyListRequestsCarryAPropertyListBody) {
    layer_test::ScriptedServer server;
    // The empty reply body must still count as success, as the last check of this test shows.
    server.set_reply({200, "application/x-plist", ""});
    Collector c;
    PLIST::post(server.url("/p"), Value::dictionary({{"serial", "C02"}}), c.callback());
    ASSERT_TRUE(c.wait());
    auto seen = server.last();
    EXPECT_EQ(seen.header("Content-Type"), "application/x-plist");
    // Looking for one element keeps the check independent of the document's header and layout.
    EXPECT_NE(seen.body.find("<key>serial</key>"), std::string::npos);
    EXPECT_TRUE(c.only().success());
}

TEST(XMLParser, RefusesEntitiesAndBrokenDocuments) {
    // Entity b refers five times to a, which is ten letters long, so a full expansion of &b; would
    // yield 50 letters.
    const char* bomb = R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;">]><r>&b;</r>)";
    // Expanding x would pull a local file into the text, and "root:" is the sign of that looked
    // for below.
    const char* external = R"(<?xml version="1.0"?><!DOCTYPE r [<!ENTITY x SYSTEM "file:///etc/passwd">]><r>&x;</r>)";
    for (const char* doc : {bomb, external, "<a><b></a>", ""}) {
        ph::XMLParser parser(doc);
        std::string text;
        ph::XMLParser::Handlers h;
        h.characters = [&](const std::string& t) { text += t; };
        // The return value is left unchecked here because the loop only asks what text reached the
        // handler.
        parser.parse(h);
        EXPECT_EQ(text.find("aaaa"), std::string::npos) << doc;
        EXPECT_EQ(text.find("root:"), std::string::npos) << doc;
    }
    ph::XMLParser broken("<a><b></a>");
    // The closing tag of a arrives while b is still open. Even without handlers, parse() must
    // return false and leave a message in error().
    EXPECT_FALSE(broken.parse({}));
    EXPECT_FALSE(broken.error().empty());
}

}  // namespace
