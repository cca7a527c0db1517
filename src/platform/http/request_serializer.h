// Request serializers turn a method, an absolute URL text and parameters into a URLRequest,
// and hold the header fields that every request they build carries. Three kinds: form
// (parameters as a form-encoded query or body), JSON and property list (parameters as the
// body; for GET, HEAD and DELETE still a form-encoded query).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/result.h"
#include "platform/foundation/value.h"
#include "platform/http/error.h"
#include "platform/http/extensible.h"
#include "platform/http/message.h"

namespace platform::http {

// Form encoding of a parameters dictionary: one "name=value" pair per text, number or
// boolean; a nested dictionary's entries under "name[key]", a list's items under "name[]";
// a nil value gives the name alone. Keys of every dictionary are taken in ascending byte
// order. Names and values are percent-encoded as UTF-8, keeping letters, digits and
// "-._~/?". Pairs are joined by "&". A nil `parameters` gives "".
std::string form_encode(const Value& parameters);

// A multipart/form-data body under construction.
class MultipartFormData {
public:
    explicit MultipartFormData(std::string boundary);

    const std::string& boundary() const { return boundary_; }
    void append_part(HeaderFields headers, std::string body);
    void append_part_with_form_data(std::string data, std::string name);
    void append_part_with_file_data(std::string data, std::string name, std::string file_name,
                                    std::string mime_type);
    // Reads the file now; on failure nothing is appended and the error is answered.
    ErrorPtr append_part_with_file_path(const std::string& path, std::string name,
                                        std::optional<std::string> file_name = std::nullopt,
                                        std::optional<std::string> mime_type = std::nullopt);
    std::size_t part_count() const { return parts_.size(); }
    // The whole encoded body, closing boundary included.
    std::string encoded_body() const;
    // Set by a form-filling callback to make the request fail (e.g. a file it could not read).
    void fail(ErrorPtr error) { failure_ = std::move(error); }
    const ErrorPtr& failure() const { return failure_; }

private:
    std::string boundary_;
    std::vector<std::pair<HeaderFields, std::string>> parts_;
    ErrorPtr failure_;
};

class RequestSerializer;
using RequestSerializerPtr = std::shared_ptr<RequestSerializer>;

// A serializer kind: its name and its constructor (which gives the package's defaults).
struct RequestSerializerKind {
    std::string_view name;
    RequestSerializerPtr (*make)();
};

// A request, or why it could not be built.
struct BuiltRequest {
    std::optional<URLRequest> request;
    ErrorPtr error;
};

class RequestSerializer : public platform::Object,
                          public Extensible,
                          public std::enable_shared_from_this<RequestSerializer> {
public:
    using FormFiller = std::function<void(MultipartFormData&)>;

    static RequestSerializerPtr serializer();
    static const RequestSerializerKind& kind();

    // A new serializer holds "Accept-Language" and "User-Agent" (default_headers.h).
    RequestSerializer();
    ~RequestSerializer() override;

    // The header table. Names are matched exactly as stored; a nullopt value removes.
    std::vector<std::pair<std::string, std::string>> http_request_headers() const;
    std::optional<std::string> value_for_http_header_field(std::string_view field) const;
    void set_value_for_http_header_field(std::optional<std::string> value, std::string_view field);
    // "Basic " + Base64(UTF-8 "username:password").
    void set_authorization_header_field_with_username_password(const std::string& username,
                                                               const std::string& password);
    // "Token token=\"<token>\"".
    void set_authorization_header_field_with_token(const std::string& token);
    void clear_authorization_header();

    // Request time limit in seconds; 0 takes the transport's default.
    double timeout_interval() const;
    void set_timeout_interval(double seconds);

    // Builds a request for an absolute URL text. The header table's fields are added unless
    // the request already names them; then the parameters are encoded by this kind.
    BuiltRequest request_with_method(std::string_view method, std::string_view url_string,
                                     const Value& parameters) const;
    // A multipart/form-data request: every parameter becomes a form part (names as in
    // form_encode, unescaped), then `filler` (when given) is called once, synchronously,
    // to append more parts.
    BuiltRequest multipart_form_request_with_method(std::string_view method, std::string_view url_string,
                                                    const Value& parameters, const FormFiller& filler) const;

    std::string class_name() const override { return "RequestSerializer"; }

protected:
    // Encodes the parameters into `request` (query or body). Answers an error when they
    // cannot be encoded.
    virtual ErrorPtr serialize(URLRequest& request, const Value& parameters) const;
    // GET, HEAD and DELETE put their parameters into the URL query.
    static bool encodes_in_query(const std::string& method);
    static ErrorPtr append_query(URLRequest& request, const Value& parameters);
    // For kinds that send the parameters as the body: GET, HEAD and DELETE still use the
    // query and nil parameters give no body; otherwise the body is `encode`d, of type
    // `content_type` unless the request names one. Parameters without such a form (named by
    // `form`) answer an error.
    static ErrorPtr encode_body(URLRequest& request, const Value& parameters,
                                Result<std::string> (*encode)(const Value&), const char* form,
                                const char* content_type);

private:
    // Made again whenever the table changes.
    void refresh_fields();

    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> headers_;
    // The table as every request starts with it: of names equal but for letter case, the
    // first. Requests copy it rather than merging the table into each.
    HeaderFields fields_;
    double timeout_interval_ = 0;
};

class JSONRequestSerializer : public RequestSerializer {
public:
    static RequestSerializerPtr serializer();
    static const RequestSerializerKind& kind();
    std::string class_name() const override { return "JSONRequestSerializer"; }

protected:
    ErrorPtr serialize(URLRequest& request, const Value& parameters) const override;
};

class PropertyListRequestSerializer : public RequestSerializer {
public:
    static RequestSerializerPtr serializer();
    static const RequestSerializerKind& kind();
    std::string class_name() const override { return "PropertyListRequestSerializer"; }

protected:
    ErrorPtr serialize(URLRequest& request, const Value& parameters) const override;
};

std::string base64_encode(std::string_view bytes);

}  // namespace platform::http
