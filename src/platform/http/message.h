// The two halves of an HTTP exchange as plain values: the request as built by a request
// serializer, and the response head as received.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/foundation/url.h"

namespace platform::http {

// Header fields in the order they were first set. Names are matched without regard to
// letter case, as HTTP does; the spelling of the first set is kept.
class HeaderFields {
public:
    std::optional<std::string> get(std::string_view name) const;
    // The value itself, valid until the fields change; null when absent.
    const std::string* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    void set(std::string_view name, std::string value);
    // Appends to an existing field with ", " (a repeated response header).
    void add(std::string_view name, std::string value);
    bool remove(std::string_view name);
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }
    void reserve(std::size_t count) { entries_.reserve(count); }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

struct URLRequest {
    std::string method = "GET";  // upper case
    URLPtr url;                   // absolute
    HeaderFields headers;
    std::optional<std::string> body;  // bytes; nullopt: no body
    // Whole-request time limit in seconds; 0 takes the transport's default.
    double timeout_interval = 0;
};

class HTTPURLResponse final : public platform::Object {
public:
    HTTPURLResponse(std::string url, int status_code, HeaderFields headers)
        : url_(std::move(url)), status_code_(status_code), headers_(std::move(headers)) {}

    const std::string& url() const { return url_; }
    int status_code() const { return status_code_; }
    const HeaderFields& all_header_fields() const { return headers_; }
    std::optional<std::string> value_for_header(std::string_view name) const { return headers_.get(name); }
    // The Content-Type without parameters, lower case; nullopt when the reply names none.
    std::optional<std::string> mime_type() const;
    // The Content-Type's charset parameter, lower case; nullopt when absent.
    std::optional<std::string> text_encoding_name() const;

    std::string class_name() const override { return "HTTPURLResponse"; }
    // "<HTTPURLResponse URL: u, status code: 200, headers: {"Name" = "value"; ...}>"
    std::string describe() const override;

private:
    std::string url_;
    int status_code_;
    HeaderFields headers_;
};

using ResponsePtr = std::shared_ptr<const HTTPURLResponse>;

// The body read as text with the response's charset: UTF-8 unless it names Latin-1 or
// US-ASCII; nullopt when the bytes are not valid in that encoding.
std::optional<std::string> decode_text(const std::string& body, const HTTPURLResponse* response);
// The same without a copy where none is needed: a view of `body` itself, or of `storage` when
// the text had to be converted.
std::optional<std::string_view> text_view(const std::string& body, const HTTPURLResponse* response,
                                          std::string& storage);

}  // namespace platform::http
