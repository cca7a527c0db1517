/*
 * Checks an HTTP reply and turns its body into a Value: raw data, JSON, a property list or an XML
 * parser object. response_object drives this: validate judges content type and status, then the
 * virtual decode of the serializer's kind reads the body. A refused content type stops the work,
 * while a refused status still lets the body be decoded, so the caller gets both the error and
 * what the server said. The XML kind only wraps the body; XMLParser::parse later runs libxml2 over
 * it and passes events to the caller's handlers through C callbacks that let no exception out.
 */
#include "platform/http/response_serializer.h"

#include <libxml/parser.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>

#include "platform/foundation/json.h"
#include "platform/foundation/plist.h"

namespace platform::http {

namespace {

// The error holds its own copy of the response, because the reference ends with the call and the
// error may be kept much longer.
ErrorPtr refuse(ErrorCode code, std::string message, const HTTPURLResponse& response) {
    return make_error(code, std::move(message), response.url(),
                      std::make_shared<const HTTPURLResponse>(response));
}

// Whether the reply's media type (mime_type()) is one of `ok`, read where it lies.
bool acceptable_mime(const HTTPURLResponse& response, const std::vector<std::string>& ok) {
    // Everything below works on views into this header's text, so nothing is copied. A reply
    // without the header is never acceptable.
    const std::string* ct = response.all_header_fields().find("Content-Type");
    if (!ct) return false;
    std::string_view type(*ct);
    // Drops parameters: "Application/JSON; charset=utf-8" leaves "Application/JSON", which then
    // matches "application/json". Without a ";" the whole text stays.
    type = type.substr(0, type.find(';'));
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.front()))) type.remove_prefix(1);
    while (!type.empty() && std::isspace(static_cast<unsigned char>(type.back()))) type.remove_suffix(1);
    if (type.empty()) return false;
    return std::any_of(ok.begin(), ok.end(), [&](const std::string& wanted) {
        // Only the reply's letters are lowered, so the entries in the accepted list must be
        // written in lower case or they never match. The sizes are compared first because
        // std::equal reads as many characters from `wanted` as `type` has.
        return wanted.size() == type.size() &&
               std::equal(type.begin(), type.end(), wanted.begin(),
                          [](char c, char w) { return (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) == w; });
    });
}

}  // namespace

// ---------------------------------------------------------------- plain

ResponseSerializerPtr ResponseSerializer::serializer() { return std::make_shared<ResponseSerializer>(); }

const ResponseSerializerKind& ResponseSerializer::kind() {
    static const ResponseSerializerKind k{"ResponseSerializer", &ResponseSerializer::serializer};
    return k;
}

// The content type is judged before the status, so a reply wrong in both reports the type. An
// empty body needs no type, which lets a reply without content pass, and neither does a serializer
// with no accepted list.
ErrorPtr ResponseSerializer::validate(const HTTPURLResponse& response, const std::string& body) const {
    if (acceptable_content_types && !body.empty()) {
        if (!acceptable_mime(response, *acceptable_content_types))
            return refuse(ErrorCode::UnacceptableContentType,
                          "Request failed: unacceptable content-type: " + response.mime_type().value_or("(none)"),
                          response);
    }
    int status = response.status_code();
    // Both ends of a range are included. With no ranges at all, no status is acceptable.
    bool status_ok = std::any_of(acceptable_status_codes.begin(), acceptable_status_codes.end(),
                                 [&](const auto& r) { return status >= r.first && status <= r.second; });
    if (!status_ok)
        return refuse(ErrorCode::BadStatusCode, "Request failed: unacceptable status code " + std::to_string(status),
                      response);
    return nullptr;
}

// A refused 404 with a JSON body answers BadStatusCode together with the parsed object; if that
// body is broken, the object is nil and the error is still BadStatusCode. A decoding error shows
// only when the status was accepted.
Decoded ResponseSerializer::response_object(const HTTPURLResponse& response, const std::string& body) const {
    Decoded out;
    out.error = validate(response, body);
    if (out.error && out.error->code == ErrorCode::UnacceptableContentType) return out;
    if (body.empty()) return out;
    ErrorPtr decode_error;
    out.object = decode(response, body, decode_error);
    if (decode_error) {
        // Drops whatever decode returned, so an object never accompanies a decoding error.
        out.object = Value();
        if (!out.error) out.error = decode_error;
    }
    return out;
}

// The plain kind passes the bytes on as data and has no way to fail.
Value ResponseSerializer::decode(const HTTPURLResponse&, const std::string& body, ErrorPtr&) const {
    return Value(platform::Data(std::string_view(body)));
}

// ---------------------------------------------------------------- JSON

JSONResponseSerializer::JSONResponseSerializer() {
    acceptable_content_types = std::vector<std::string>{"application/json", "text/json", "text/javascript"};
}

ResponseSerializerPtr JSONResponseSerializer::serializer() { return std::make_shared<JSONResponseSerializer>(); }

const ResponseSerializerKind& JSONResponseSerializer::kind() {
    static const ResponseSerializerKind k{"JSONResponseSerializer", &JSONResponseSerializer::serializer};
    return k;
}

// Blank bodies answer nil without an error, before any parsing, since the JSON parser would be
// given a text with no value in it.
Value JSONResponseSerializer::decode(const HTTPURLResponse& response, const std::string& body, ErrorPtr& error) const {
    // A body of blanks only is what some servers send for "no content".
    if (std::all_of(body.begin(), body.end(), [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }))
        return Value();
    // Must outlive `text`, which may point into it instead of into `body`.
    std::string converted;
    auto text = text_view(body, &response, converted);
    if (!text) {
        error = refuse(ErrorCode::CannotDecodeContent, "Request failed: the body is not valid text", response);
        return Value();
    }
    auto parsed = platform::json::parse(*text);
    if (!parsed.ok()) {
        error = refuse(ErrorCode::CannotDecodeContent, "Request failed: the body is not JSON: " + parsed.error(),
                       response);
        return Value();
    }
    return parsed.value();
}

// ---------------------------------------------------------------- XML

namespace {

// The state of one parse, reached by the callbacks through libxml2's user pointer. It lives on
// parse()'s stack and borrows the handlers, so neither may be used after parse() returns.
struct SaxContext {
    const XMLParser::Handlers* handlers;
    std::string error;
    // Filled in after creation, because the parser needs the context's address first; handle needs
    // it to stop the parse.
    xmlParserCtxtPtr parser = nullptr;
    // What a handler threw: it may not cross libxml2's frames, so the parse stops and parse()
    // throws it again once the parser is freed.
    std::exception_ptr thrown;
};

// Runs a handler from inside libxml2.
template <typename Call>
void handle(void* ctx, Call call) noexcept {
    auto* c = static_cast<SaxContext*>(ctx);
    // Callbacks may still arrive after a handler threw; they are ignored, so the first exception
    // is the one kept.
    if (c->thrown) return;
    try {
        call(*c->handlers);
    } catch (...) {
        c->thrown = std::current_exception();
        xmlStopParser(c->parser);
    }
}

// `attrs` alternates names and values and ends with a null name; it is itself null for an element
// without attributes. The strings belong to libxml2 and are copied for the handler.
void on_start(void* ctx, const xmlChar* name, const xmlChar** attrs) {
    handle(ctx, [&](const XMLParser::Handlers& handlers) {
        if (!handlers.start_element) return;
        std::vector<std::pair<std::string, std::string>> attributes;
        for (int i = 0; attrs && attrs[i]; i += 2)
            attributes.emplace_back(reinterpret_cast<const char*>(attrs[i]),
                                    attrs[i + 1] ? reinterpret_cast<const char*>(attrs[i + 1]) : "");
        handlers.start_element(reinterpret_cast<const char*>(name), attributes);
    });
}

void on_end(void* ctx, const xmlChar* name) {
    handle(ctx, [&](const XMLParser::Handlers& handlers) {
        if (handlers.end_element) handlers.end_element(reinterpret_cast<const char*>(name));
    });
}

// The text is not null-terminated, so `len` alone bounds it. One run of text may arrive in several
// calls, and a handler has to join them.
void on_characters(void* ctx, const xmlChar* text, int len) {
    handle(ctx, [&](const XMLParser::Handlers& handlers) {
        if (handlers.characters)
            handlers.characters(std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(len)));
    });
}

// Replaces libxml2's message with one fixed text. It goes unrecorded after a handler threw, since
// stopping the parser can itself raise errors. Even this assignment may run out of memory, hence
// the catch: no exception may pass through the C caller.
void on_error(void* ctx, const char*, ...) {
    auto* c = static_cast<SaxContext*>(ctx);
    if (c->error.empty() && !c->thrown) {
        try {
            c->error = "the document is not well-formed XML";
        } catch (...) {
            c->thrown = std::current_exception();
        }
    }
}

// Entity references are never resolved: an unknown one is simply dropped.
xmlEntityPtr on_entity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }

}  // namespace

// Parses the whole stored text in one go and can be called again, each time with a new parser.
// Answers false with error_ set for malformed XML, and throws only what a callback threw.
bool XMLParser::parse(const Handlers& handlers) {
    xmlSAXHandler sax;
    // Null entries are simply not called. The zeroed struct also selects libxml2's older
    // interface, the one that uses startElement and endElement, so a prefixed name arrives as
    // written, such as "a:b".
    std::memset(&sax, 0, sizeof sax);
    sax.startElement = on_start;
    sax.endElement = on_end;
    sax.characters = on_characters;
    sax.getEntity = on_entity;
    sax.error = on_error;
    sax.fatalError = on_error;
    SaxContext ctx{&handlers, {}, nullptr, nullptr};
    xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&sax, &ctx, nullptr, 0, nullptr);
    if (!parser) {
        error_ = "cannot create an XML parser";
        return false;
    }
    ctx.parser = parser;
    // Forbids network access and silences warnings, which then do not count as errors.
    xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOWARNING);
    // The final 1 says that no more data follows, so an element still open at this point is an
    // error.
    int rc = xmlParseChunk(parser, data_.data(), static_cast<int>(std::min<std::size_t>(data_.size(), 0x7fffffff)), 1);
    // Read before the parser is freed. An error reported through on_error fails the parse even if
    // libxml2 itself could go on.
    bool well_formed = rc == 0 && parser->wellFormed && ctx.error.empty();
    // A document type declaration makes the parser keep a document of its own for it.
    if (parser->myDoc) xmlFreeDoc(parser->myDoc);
    xmlFreeParserCtxt(parser);
    // Thrown only after the parser is freed, or it would leak. error_ then keeps its value from
    // before this call.
    if (ctx.thrown) std::rethrow_exception(ctx.thrown);
    error_ = well_formed ? "" : (ctx.error.empty() ? std::string("the document is not well-formed XML") : ctx.error);
    return well_formed;
}

XMLParserResponseSerializer::XMLParserResponseSerializer() {
    acceptable_content_types = std::vector<std::string>{"application/xml", "text/xml"};
}

ResponseSerializerPtr XMLParserResponseSerializer::serializer() {
    return std::make_shared<XMLParserResponseSerializer>();
}

const ResponseSerializerKind& XMLParserResponseSerializer::kind() {
    static const ResponseSerializerKind k{"XMLParserResponseSerializer", &XMLParserResponseSerializer::serializer};
    return k;
}

// Nothing is parsed here, so malformed XML is no decoding error of the reply; it shows when the
// caller runs parse() on the object.
Value XMLParserResponseSerializer::decode(const HTTPURLResponse&, const std::string& body, ErrorPtr&) const {
    return Value(platform::ObjectRef(std::make_shared<XMLParser>(body)));
}

// ---------------------------------------------------------------- property lists

PropertyListResponseSerializer::PropertyListResponseSerializer() {
    acceptable_content_types = std::vector<std::string>{"application/x-plist"};
}

ResponseSerializerPtr PropertyListResponseSerializer::serializer() {
    return std::make_shared<PropertyListResponseSerializer>();
}

const ResponseSerializerKind& PropertyListResponseSerializer::kind() {
    static const ResponseSerializerKind k{"PropertyListResponseSerializer",
                                          &PropertyListResponseSerializer::serializer};
    return k;
}

// The bytes go to the parser as received, without the text conversion or the check for blanks that
// JSON has.
Value PropertyListResponseSerializer::decode(const HTTPURLResponse& response, const std::string& body,
                                             ErrorPtr& error) const {
    auto parsed = platform::plist::parse(body);
    if (!parsed.ok()) {
        error = refuse(ErrorCode::CannotDecodeContent,
                       "Request failed: the body is not a property list: " + parsed.error(), response);
        return Value();
    }
    return parsed.value();
}

// ---------------------------------------------------------------- images

ImageResponseSerializer::ImageResponseSerializer() {
    // Compared as whole names, with no wildcard: "image/webp" is refused unless it is added to
    // this list.
    acceptable_content_types = std::vector<std::string>{
        "image/tiff", "image/jpeg", "image/gif", "image/png", "image/ico", "image/x-icon",
        "image/bmp", "image/x-bmp", "image/x-xbitmap", "image/x-win-bitmap"};
}

ResponseSerializerPtr ImageResponseSerializer::serializer() { return std::make_shared<ImageResponseSerializer>(); }

const ResponseSerializerKind& ImageResponseSerializer::kind() {
    static const ResponseSerializerKind k{"ImageResponseSerializer", &ImageResponseSerializer::serializer};
    return k;
}

}  // namespace platform::http
