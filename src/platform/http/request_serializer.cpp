/*
 * Turns a method, a URL text and a parameters value into a URLRequest whose parameters travel in
 * the query, in an encoded body or as multipart parts. request_with_method parses the URL, copies
 * the header fields and timeout under the lock, then calls the virtual serialize, which is where
 * the form, JSON and property-list kinds differ. Query, form body and multipart parts share one
 * flattening step, each_pair, so their names and order agree. The header table and its merged
 * copy, fields_, are guarded by mutex_, and a change to the table rebuilds the copy. A step that
 * fails answers an error in place of the request.
 */
#include "platform/http/request_serializer.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/foundation/json.h"
#include "platform/foundation/plist.h"
#include "platform/http/default_headers.h"

namespace platform::http {

namespace {

using Pair = std::pair<std::string, std::optional<std::string>>;

// Hands `emit` each (name, value) pair a form sends for `v` under `name`, in order: the
// members of a dictionary by key, as name[key]; the items of a list as name[]; nil as a name
// without value (a null value pointer).
template <typename Emit>
void each_pair(std::string_view name, const Value& v, const Emit& emit) {
    // Recursion carries the full name down: {"a": {"y": 1, "x": [2, 3]}} emits a[x][] = 2, a[x][]
    // = 3, then a[y] = 1. An empty dictionary or list emits nothing at all.
    if (v.is_dictionary()) {
        auto member = [&](const DictionaryEntry& e) {
            // An empty name marks the outermost dictionary, whose keys stand alone without
            // brackets.
            if (name.empty()) each_pair(e.first.str(), e.second, emit);
            else each_pair(std::string(name) + "[" + e.first.str() + "]", e.second, emit);
        };
        const auto& entries = v.entries();
        // A single entry needs no order, so the pointer list and the sort are skipped.
        if (entries.size() == 1) {
            member(entries.front());
            return;
        }
        // By key, without copying the keys or looking each one up again.
        std::vector<const DictionaryEntry*> sorted;
        sorted.reserve(entries.size());
        // The pointers refer into `v`, which must stay unchanged until the last member is emitted.
        for (const auto& e : entries) sorted.push_back(&e);
        std::sort(sorted.begin(), sorted.end(),
                  [](const DictionaryEntry* a, const DictionaryEntry* b) { return a->first.str() < b->first.str(); });
        for (const auto* e : sorted) member(*e);
    } else if (v.is_array()) {
        // Items carry no index, so their order in the output is all that tells them apart.
        const std::string items = std::string(name) + "[]";
        for (const auto& item : v.items()) each_pair(items, item, emit);
    } else if (v.is_nil()) {
        // The null pointer keeps nil apart from an empty text: nil is sent as "a", an empty text
        // as "a=".
        emit(name, nullptr);
    } else {
        // `text` dies when this branch ends, so `emit` must copy what it wants to keep.
        const std::string text = v.to_text();
        emit(name, &text);
    }
}

// The flattened pairs as a list that owns its strings, since the name and value handed to the
// callback live only during the call. Anything but a dictionary gives an empty list, so a caller
// that wants an error for it must check first.
std::vector<Pair> form_pairs(const Value& parameters) {
    std::vector<Pair> out;
    if (parameters.is_dictionary())
        each_pair("", parameters, [&](std::string_view name, const std::string* value) {
            out.emplace_back(std::string(name), value ? std::optional<std::string>(*value) : std::nullopt);
        });
    return out;
}

// What percent_encode leaves as it is besides letters and digits. "&", "=" and the brackets of
// nested names are not in it, so a[x] is sent as a%5Bx%5D and a value cannot be mistaken for a
// separator.
constexpr std::string_view kFormKeep = "-._~/?";

// Spells one 64-bit random number as 16 hex digits, lowest four bits first: 0x1f gives "f1" and
// then fourteen zeros. The generator is per thread and seeded once, so concurrent builds need no
// lock.
std::string random_boundary() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string out = "Boundary+";
    auto bits = rng();
    for (int i = 0; i < 16; ++i) out += hex[(bits >> (i * 4)) & 15];
    return out;
}

// The error for parameters of the wrong shape; it carries the request's URL text, or "" when the
// request has no URL.
ErrorPtr not_a_dictionary(const URLRequest& request) {
    return make_error(ErrorCode::CannotBuildRequest, "Parameters to encode in a form must be a dictionary",
                      request.url ? request.url->absolute_string() : "");
}

}  // namespace

// A dictionary {"q": "a b", "n": nil} gives "n&q=a%20b". A value that is not a dictionary gives ""
// without an error; append_query and serialize refuse such values before they call this.
std::string form_encode(const Value& parameters) {
    std::string out;
    if (!parameters.is_dictionary()) return out;
    // Encoded as the pairs come, without a list of them first.
    each_pair("", parameters, [&](std::string_view name, const std::string* value) {
        // Text already written means an earlier pair exists, so the separator goes in front of
        // this one.
        if (!out.empty()) out += '&';
        out += percent_encode(name, kFormKeep);
        if (value) out += "=" + percent_encode(*value, kFormKeep);
    });
    return out;
}

// Takes three bytes at a time as a 24-bit number and writes it as four 6-bit digits: "Man" gives
// "TWFu". The casts to unsigned char matter because a plain char may be signed, and a byte from
// 0x80 up would then spread ones over the higher bits.
std::string base64_encode(std::string_view bytes) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of four: 5 bytes need (5 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, which would wrap around for inputs shorter
    // than two bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += table[(n >> 6) & 63];
        out += table[n & 63];
    }
    // One or two bytes are left over; the missing ones count as zero bits and "=" fills the group:
    // "M" gives "TQ==", "Ma" gives "TWE=".
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// ---------------------------------------------------------------- MultipartFormData

MultipartFormData::MultipartFormData(std::string boundary) : boundary_(std::move(boundary)) {}

// Parts are sent in the order they were appended; the other append calls end up here.
void MultipartFormData::append_part(HeaderFields headers, std::string body) {
    parts_.emplace_back(std::move(headers), std::move(body));
}

void MultipartFormData::append_part_with_form_data(std::string data, std::string name) {
    HeaderFields h;
    h.set("Content-Disposition", "form-data; name=\"" + name + "\"");
    append_part(std::move(h), std::move(data));
}

void MultipartFormData::append_part_with_file_data(std::string data, std::string name, std::string file_name,
                                                   std::string mime_type) {
    HeaderFields h;
    h.set("Content-Disposition", "form-data; name=\"" + name + "\"; filename=\"" + file_name + "\"");
    h.set("Content-Type", std::move(mime_type));
    append_part(std::move(h), std::move(data));
}

// Without a file name, the last component of the path is used.
ErrorPtr MultipartFormData::append_part_with_file_path(const std::string& path, std::string name,
                                                       std::optional<std::string> file_name,
                                                       std::optional<std::string> mime_type) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream data;
    if (!in || !(data << in.rdbuf())) {
        auto error = make_error(ErrorCode::CannotBuildRequest, "Cannot read the file to upload: " + path);
        // Recorded in the form as well as answered, so the request still fails when the filler
        // ignores the returned error.
        fail(error);
        return error;
    }
    // "/tmp/a.png" gives "a.png". With no slash, find_last_of answers npos, and npos + 1 wraps to
    // 0, which takes the whole path.
    if (!file_name) file_name = path.substr(path.find_last_of('/') + 1);
    append_part_with_file_data(data.str(), std::move(name), *file_name,
                               mime_type.value_or("application/octet-stream"));
    return nullptr;
}

// Each part is a delimiter line, its header lines, a blank line and the body. The line break after
// the body belongs to the next delimiter, so the body's bytes arrive unchanged. A form without
// parts gives just the closing delimiter.
std::string MultipartFormData::encoded_body() const {
    std::string out;
    for (const auto& [headers, body] : parts_) {
        out += "--" + boundary_ + "\r\n";
        for (const auto& [k, v] : headers.entries()) out += k + ": " + v + "\r\n";
        out += "\r\n";
        out += body;
        out += "\r\n";
    }
    out += "--" + boundary_ + "--\r\n";
    return out;
}

// ---------------------------------------------------------------- RequestSerializer

RequestSerializer::RequestSerializer() {
    // Written straight into the table, without the lock, because no other thread can know the
    // object yet. refresh_fields must follow, or requests would start without these fields.
    headers_.emplace_back("Accept-Language", default_accept_language());
    headers_.emplace_back("User-Agent", default_user_agent());
    refresh_fields();
}

// The caller must hold mutex_, except in the constructor; the mutex is not recursive, so this does
// not take it itself. The new fields are built aside and moved in at the end, so running out of
// memory midway leaves the old fields_ whole.
void RequestSerializer::refresh_fields() {
    HeaderFields fields;
    fields.reserve(headers_.size() + 1);  // room for a Content-Type too
    for (const auto& [k, v] : headers_)
        if (!fields.contains(k)) fields.set(k, v);
    fields_ = std::move(fields);
}

RequestSerializer::~RequestSerializer() = default;

RequestSerializerPtr RequestSerializer::serializer() { return std::make_shared<RequestSerializer>(); }

// The static is made on first use, safely under concurrent calls, and lasts for the rest of the
// program, so the reference may be kept.
const RequestSerializerKind& RequestSerializer::kind() {
    static const RequestSerializerKind k{"RequestSerializer", &RequestSerializer::serializer};
    return k;
}

// Answers a copy, so the caller can walk it while another thread changes the table.
std::vector<std::pair<std::string, std::string>> RequestSerializer::http_request_headers() const {
    std::lock_guard lock(mutex_);
    return headers_;
}

std::optional<std::string> RequestSerializer::value_for_http_header_field(std::string_view field) const {
    std::lock_guard lock(mutex_);
    for (const auto& [k, v] : headers_)
        if (k == field) return v;
    return std::nullopt;
}

// Replacing keeps an entry's position and a new name goes last. Position matters because
// refresh_fields keeps the first of names that differ only in letter case. Removing a name that is
// not there changes nothing.
void RequestSerializer::set_value_for_http_header_field(std::optional<std::string> value, std::string_view field) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(headers_.begin(), headers_.end(), [&](const auto& e) { return e.first == field; });
    if (!value) {
        if (it != headers_.end()) headers_.erase(it);
    } else if (it != headers_.end()) {
        it->second = std::move(*value);
    } else {
        headers_.emplace_back(std::string(field), std::move(*value));
    }
    refresh_fields();
}

// For user "a" and password "b" the value is "Basic YTpi". Basic and token credentials share the
// one "Authorization" entry, so the latest call replaces the earlier one.
void RequestSerializer::set_authorization_header_field_with_username_password(const std::string& username,
                                                                              const std::string& password) {
    set_value_for_http_header_field("Basic " + base64_encode(username + ":" + password), "Authorization");
}

void RequestSerializer::set_authorization_header_field_with_token(const std::string& token) {
    set_value_for_http_header_field("Token token=\"" + token + "\"", "Authorization");
}

void RequestSerializer::clear_authorization_header() { set_value_for_http_header_field(std::nullopt, "Authorization"); }

double RequestSerializer::timeout_interval() const {
    std::lock_guard lock(mutex_);
    return timeout_interval_;
}

void RequestSerializer::set_timeout_interval(double seconds) {
    std::lock_guard lock(mutex_);
    timeout_interval_ = seconds;
}

// The method is upper-cased before serialize runs, because encodes_in_query compares exactly:
// "get" must become "GET" to have its parameters put in the query.
BuiltRequest RequestSerializer::request_with_method(std::string_view method, std::string_view url_string,
                                                    const Value& parameters) const {
    auto url = URL::with_string(url_string);
    if (!url)
        return {std::nullopt, make_error(ErrorCode::CannotBuildRequest,
                                         "Not a valid URL: \"" + std::string(url_string) + "\"")};
    URLRequest request;
    request.method = std::string(method);
    std::transform(request.method.begin(), request.method.end(), request.method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    request.url = url;
    {
        // One lock covers both copies, so headers and timeout belong to the same moment. It is
        // released before serialize, since an override that reads a header through the public
        // accessors would otherwise lock the mutex twice.
        std::lock_guard lock(mutex_);
        request.headers = fields_;
        request.timeout_interval = timeout_interval_;
    }
    if (auto error = serialize(request, parameters)) return {std::nullopt, error};
    return {std::move(request), nullptr};
}

// Builds the bare request with nil parameters, for which the serialize of each kind here adds
// neither query nor body. The parameters become parts whatever the method is, so even a GET
// carries them in the body.
BuiltRequest RequestSerializer::multipart_form_request_with_method(std::string_view method,
                                                                   std::string_view url_string,
                                                                   const Value& parameters,
                                                                   const FormFiller& filler) const {
    // The base kind's encoding is skipped: the parameters travel as form parts.
    BuiltRequest built = RequestSerializer::request_with_method(method, url_string, Value());
    if (!built.request) return built;
    if (!parameters.is_nil() && !parameters.is_dictionary()) return {std::nullopt, not_a_dictionary(*built.request)};
    MultipartFormData form(random_boundary());
    // A part has no way to show a name without a value, so nil is sent as an empty body.
    for (const auto& [name, value] : form_pairs(parameters)) form.append_part_with_form_data(value.value_or(""), name);
    if (filler) filler(form);
    // Checked only after the filler has run, since the filler is what may record a failure.
    if (form.failure()) return {std::nullopt, form.failure()};
    // Set without first looking for an existing Content-Type, unlike the other encodings: the
    // receiver can split the body only with the boundary named here.
    built.request->headers.set("Content-Type", "multipart/form-data; boundary=" + form.boundary());
    built.request->body = form.encoded_body();
    return built;
}

bool RequestSerializer::encodes_in_query(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "DELETE";
}

// Nil parameters and an empty dictionary leave the URL as it is, without a bare "?".
ErrorPtr RequestSerializer::append_query(URLRequest& request, const Value& parameters) {
    if (parameters.is_nil()) return nullptr;
    if (!parameters.is_dictionary()) return not_a_dictionary(request);
    auto query = form_encode(parameters);
    if (query.empty()) return nullptr;
    auto url = request.url->with_query_appended(query);
    if (!url) {
        std::string text = request.url->absolute_string();
        // Spells out the URL that was refused, for the error. The query goes before the fragment:
        // /p?a=1#f with b=2 reads /p?a=1&b=2#f.
        auto hash = text.find('#');
        std::string fragment = hash == std::string::npos ? "" : text.substr(hash);
        text = text.substr(0, hash) + (request.url->query() ? "&" : "?") + query + fragment;
        return make_error(ErrorCode::CannotBuildRequest, "Cannot add the query to the URL", text);
    }
    request.url = std::move(url);
    return nullptr;
}

// The form encoding. A Content-Type from the header table wins over the default, and an empty
// dictionary still sets the type though its body is empty.
ErrorPtr RequestSerializer::serialize(URLRequest& request, const Value& parameters) const {
    if (encodes_in_query(request.method)) return append_query(request, parameters);
    if (parameters.is_nil()) return nullptr;
    if (!parameters.is_dictionary()) return not_a_dictionary(request);
    if (!request.headers.contains("Content-Type"))
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.body = form_encode(parameters);
    return nullptr;
}

// ---------------------------------------------------------------- JSON and property lists

ErrorPtr RequestSerializer::encode_body(URLRequest& request, const Value& parameters,
                                        Result<std::string> (*encode)(const Value&), const char* form,
                                        const char* content_type) {
    // Only the query demands a dictionary; as a body, a list or a single value is passed to
    // `encode`, which decides whether it has a form for it.
    if (encodes_in_query(request.method)) return append_query(request, parameters);
    if (parameters.is_nil()) return nullptr;
    auto text = encode(parameters);
    // Checked before the request is touched, so a failed encoding leaves neither a type nor a body
    // behind.
    if (!text.ok())
        return make_error(ErrorCode::CannotBuildRequest,
                          std::string("Parameters have no ") + form + " form: " + text.error(),
                          request.url->absolute_string());
    if (!request.headers.contains("Content-Type")) request.headers.set("Content-Type", content_type);
    request.body = std::move(text.value());
    return nullptr;
}

RequestSerializerPtr JSONRequestSerializer::serializer() { return std::make_shared<JSONRequestSerializer>(); }

const RequestSerializerKind& JSONRequestSerializer::kind() {
    static const RequestSerializerKind k{"JSONRequestSerializer", &JSONRequestSerializer::serializer};
    return k;
}

// The lambda captures nothing, so it converts to the plain function pointer that encode_body
// takes.
ErrorPtr JSONRequestSerializer::serialize(URLRequest& request, const Value& parameters) const {
    return encode_body(
        request, parameters, [](const Value& v) { return platform::json::dump(v); }, "JSON", "application/json");
}

RequestSerializerPtr PropertyListRequestSerializer::serializer() {
    return std::make_shared<PropertyListRequestSerializer>();
}

const RequestSerializerKind& PropertyListRequestSerializer::kind() {
    static const RequestSerializerKind k{"PropertyListRequestSerializer", &PropertyListRequestSerializer::serializer};
    return k;
}

ErrorPtr PropertyListRequestSerializer::serialize(URLRequest& request, const Value& parameters) const {
    return encode_body(request, parameters, &platform::plist::to_xml, "property-list", "application/x-plist");
}

}  // namespace platform::http
