// The two halves of an HTTP exchange as plain values: the request as built by a request
// serializer, and the response head as received.
#pragma once

#include <cstdint>
#include <map>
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
    // Orders names as they are matched: ASCII letters without regard to case.
    struct NameOrder {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };
    // Past this many fields, names are found through the index.
    static constexpr std::size_t kIndexedFrom = 32;

    using Index = std::map<std::string, std::size_t, NameOrder>;
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // Where `name` stands in the fields, npos when absent; then `hint`, when given, is where
    // the index would take it.
    std::size_t position(std::string_view name, Index::const_iterator* hint = nullptr) const;
    void append(std::string_view name, std::string value, Index::const_iterator hint);

    std::vector<std::pair<std::string, std::string>> entries_;
    // Where each name stands in `entries_`, once there are more than a few of them: a reply
    // may carry tens of thousands of fields, and finding each among all the earlier ones
    // would cost time in the square of their number. Empty below kIndexedFrom.
    Index index_;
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
