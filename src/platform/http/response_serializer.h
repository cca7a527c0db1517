// Response serializers check a reply (status code, content type) and decode its body into a
// Value. Kinds: plain (the body as Data), JSON, XML parser, property list and image (the body
// as Data). An empty body decodes to nil without error.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/http/error.h"
#include "platform/http/message.h"

namespace platform::http {

class ResponseSerializer;
using ResponseSerializerPtr = std::shared_ptr<ResponseSerializer>;

struct ResponseSerializerKind {
    std::string_view name;
    ResponseSerializerPtr (*make)();
};

// The decoded body, or nil; and the error when the reply was refused.
struct Decoded {
    Value object;
    ErrorPtr error;
};

class ResponseSerializer : public platform::Object {
public:
    static ResponseSerializerPtr serializer();
    static const ResponseSerializerKind& kind();
    ~ResponseSerializer() override = default;

    // Inclusive ranges; a reply outside them is refused (its body is still decoded).
    std::vector<std::pair<int, int>> acceptable_status_codes{{200, 299}};
    // MIME types accepted for a non-empty body; nullopt accepts any. A refused content type
    // leaves the body undecoded.
    std::optional<std::vector<std::string>> acceptable_content_types;

    // The reply's verdict: nullptr when acceptable.
    ErrorPtr validate(const HTTPURLResponse& response, const std::string& body) const;
    // Validates, then decodes. Thread-safe: a serializer may decode on a worker thread.
    Decoded response_object(const HTTPURLResponse& response, const std::string& body) const;

    std::string class_name() const override { return "ResponseSerializer"; }

protected:
    // Decodes a non-empty body; sets `error` when it cannot.
    virtual Value decode(const HTTPURLResponse& response, const std::string& body, ErrorPtr& error) const;
};

class JSONResponseSerializer : public ResponseSerializer {
public:
    // Reading options. Decoded containers are always fresh and changeable; the option records
    // that callers rely on it.
    static constexpr int MutableContainers = 1;

    static ResponseSerializerPtr serializer();
    static const ResponseSerializerKind& kind();
    JSONResponseSerializer();

    int reading_options() const { return reading_options_; }
    void set_reading_options(int options) { reading_options_ = options; }

    std::string class_name() const override { return "JSONResponseSerializer"; }

protected:
    Value decode(const HTTPURLResponse& response, const std::string& body, ErrorPtr& error) const override;

private:
    int reading_options_ = 0;
};

// An event-driven XML parser over one document: no network access, no entity expansion.
class XMLParser final : public platform::Object {
public:
    struct Handlers {
        std::function<void(const std::string& name, const std::vector<std::pair<std::string, std::string>>& attributes)>
            start_element;
        std::function<void(const std::string& name)> end_element;
        std::function<void(const std::string& text)> characters;
    };
    explicit XMLParser(std::string data) : data_(std::move(data)) {}
    const std::string& data() const { return data_; }
    // Runs the handlers over the document; false (and error()) when it is not well formed.
    // What a handler throws ends the parse and is thrown on from here.
    bool parse(const Handlers& handlers);
    const std::string& error() const { return error_; }
    std::string class_name() const override { return "XMLParser"; }

private:
    std::string data_;
    std::string error_;
};

class XMLParserResponseSerializer : public ResponseSerializer {
public:
    static ResponseSerializerPtr serializer();
    static const ResponseSerializerKind& kind();
    XMLParserResponseSerializer();
    std::string class_name() const override { return "XMLParserResponseSerializer"; }

protected:
    Value decode(const HTTPURLResponse& response, const std::string& body, ErrorPtr& error) const override;
};

class PropertyListResponseSerializer : public ResponseSerializer {
public:
    static ResponseSerializerPtr serializer();
    static const ResponseSerializerKind& kind();
    PropertyListResponseSerializer();
    std::string class_name() const override { return "PropertyListResponseSerializer"; }

protected:
    Value decode(const HTTPURLResponse& response, const std::string& body, ErrorPtr& error) const override;
};

class ImageResponseSerializer : public ResponseSerializer {
public:
    static ResponseSerializerPtr serializer();
    static const ResponseSerializerKind& kind();
    ImageResponseSerializer();
    std::string class_name() const override { return "ImageResponseSerializer"; }
};

}  // namespace platform::http
