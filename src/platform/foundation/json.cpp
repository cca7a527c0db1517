#include "platform/foundation/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace platform::json {

namespace {

using json = nlohmann::ordered_json;

// Deeper documents than this come only from hostile input; the parser itself recurses.
constexpr int kMaxDepth = 256;

// Builds the Value as the reader goes, without the library's own document in between: a
// reply's parse is on the path of every request.
class ValueBuilder {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool null() { return add(Value()); }
    bool boolean(bool b) { return add(Value(b)); }
    bool number_integer(number_integer_t i) { return add(Value(static_cast<long long>(i))); }
    bool number_unsigned(number_unsigned_t u) {
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) return add(Value(static_cast<long long>(u)));
        return add(Value(static_cast<double>(u)));
    }
    bool number_float(number_float_t d, const string_t&) { return add(Value(d)); }
    bool string(string_t& s) { return add(Value(std::string_view(s))); }
    bool binary(binary_t&) { return add(Value()); }  // never in JSON text
    bool start_object(std::size_t) {
        open_.push_back({Value::dictionary(), {}});
        return true;
    }
    bool key(string_t& k) {
        open_.back().key = std::move(k);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) {
        open_.push_back({Value::array(), {}});
        return true;
    }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        error_ = e.what();
        return false;
    }

    Value& root() { return root_; }
    const std::string& error() const { return error_; }

private:
    struct Open {
        Value container;
        std::string key;  // of the member being read, in an object
    };

    bool add(Value v) {
        if (open_.empty()) root_ = std::move(v);
        else if (open_.back().container.is_array()) open_.back().container.push(std::move(v));
        else open_.back().container.set(open_.back().key, std::move(v));  // a repeated key: the last wins
        return true;
    }
    bool close() {
        Value done = std::move(open_.back().container);
        open_.pop_back();
        return add(std::move(done));
    }

    std::vector<Open> open_;
    Value root_;
    std::string error_;
};

bool to_json(const Value& v, json& out, std::string& error) {
    switch (v.type()) {
        case Value::Type::Nil: out = nullptr; return true;
        case Value::Type::Boolean: out = v.as_bool(); return true;
        case Value::Type::Integer: out = v.as_int(); return true;
        case Value::Type::Real:
            if (!std::isfinite(v.as_real())) {
                error = "JSON cannot hold a non-finite number";
                return false;
            }
            out = v.as_real();
            return true;
        case Value::Type::String: out = v.as_string(); return true;
        case Value::Type::Symbol: out = v.as_symbol().name; return true;
        case Value::Type::Date: out = v.as_date().seconds; return true;
        case Value::Type::Data: out = v.as_data().as_string(); return true;
        case Value::Type::Array: {
            out = json::array();
            for (const auto& item : v.items()) {
                json child;
                if (!to_json(item, child, error)) return false;
                out.push_back(std::move(child));
            }
            return true;
        }
        case Value::Type::Dictionary: {
            out = json::object();
            for (const auto& [k, item] : v.entries()) {
                json child;
                if (!to_json(item, child, error)) return false;
                out[k] = std::move(child);
            }
            return true;
        }
        default:
            error = std::string("JSON cannot hold a ") + v.type_name();
            return false;
    }
}


// Nesting depth of brackets outside strings; the conversion to Value recurses, so hostile
// documents are refused before they are parsed.
int max_depth(std::string_view text) {
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '[' || c == '{') deepest = std::max(deepest, ++depth);
        else if (c == ']' || c == '}') --depth;
    }
    return deepest;
}

}  // namespace

Result<Value> parse(std::string_view text) {
    if (max_depth(text) > kMaxDepth) return Error{"JSON nested too deeply"};
    // The library's reader takes a NUL for the end of the input and would quietly accept
    // "123" followed by a NUL and anything else; a NUL is never part of a JSON text.
    if (auto nul = text.find('\0'); nul != std::string_view::npos)
        return Error{"malformed JSON: a NUL byte at offset " + std::to_string(nul)};
    ValueBuilder builder;
    if (json::sax_parse(text.begin(), text.end(), &builder)) return std::move(builder.root());
    // Any fault of the library's (a syntax error, a number beyond a double) is the caller's
    // error result. Its own words say where and why ("parse error at line 1, column 5: ..."),
    // without the library's "[json.exception.parse_error.101] " tag.
    std::string_view reason = builder.error();
    if (auto tag = reason.find("] "); !reason.empty() && reason.front() == '[' && tag != std::string_view::npos)
        reason.remove_prefix(tag + 2);
    return Error{"malformed JSON: " + std::string(reason)};
}

Result<std::string> dump(const Value& value, int indent) {
    json j;
    std::string error;
    if (!to_json(value, j, error)) return Error{error};
    return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace platform::json
