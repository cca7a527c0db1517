#include "platform/foundation/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace platform::json {

namespace {

using json = nlohmann::ordered_json;

// Deeper documents than this come only from hostile input; the parser itself recurses.
constexpr int kMaxDepth = 256;

Value from_json(const json& j) {
    switch (j.type()) {
        case json::value_t::null: return Value();
        case json::value_t::boolean: return Value(j.get<bool>());
        case json::value_t::number_integer: return Value(static_cast<long long>(j.get<std::int64_t>()));
        case json::value_t::number_unsigned: {
            auto u = j.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(INT64_MAX)) return Value(static_cast<long long>(u));
            return Value(static_cast<double>(u));
        }
        case json::value_t::number_float: return Value(j.get<double>());
        case json::value_t::string: return Value(j.get_ref<const std::string&>());
        case json::value_t::array: {
            Value arr = Value::array();
            arr.items().reserve(j.size());
            for (const auto& item : j) arr.push(from_json(item));
            return arr;
        }
        case json::value_t::object: {
            Value dict = Value::dictionary();
            for (auto it = j.begin(); it != j.end(); ++it) dict.set(it.key(), from_json(it.value()));
            return dict;
        }
        default: return Value();
    }
}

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
    try {
        return from_json(json::parse(text.begin(), text.end()));
    } catch (const json::exception& e) {
        // Any fault of the library's (a syntax error, a number beyond a double) is the caller's
        // error result. Its own words say where and why ("parse error at line 1, column 5: ..."),
        // without the library's "[json.exception.parse_error.101] " tag.
        std::string_view reason = e.what();
        if (auto tag = reason.find("] "); !reason.empty() && reason.front() == '[' && tag != std::string_view::npos)
            reason.remove_prefix(tag + 2);
        return Error{"malformed JSON: " + std::string(reason)};
    }
}

Result<std::string> dump(const Value& value, int indent) {
    json j;
    std::string error;
    if (!to_json(value, j, error)) return Error{error};
    return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

}  // namespace platform::json
