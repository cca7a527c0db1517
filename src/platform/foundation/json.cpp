#include "platform/foundation/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/shaped_text.h"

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
    bool number_unsigned(number_unsigned_t u) { return add(Value(static_cast<unsigned long long>(u))); }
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
        case Value::Type::Integer:
            if (v.is_large_unsigned())
                out = v.as_uint();
            else
                out = v.as_int();
            return true;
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


// Reads the plain documents that replies are nearly always made of, straight into a Value:
// ASCII text, the common escapes and numbers of up to 18 digits or an exact double. Anything
// else, malformed text included, answers nullopt and goes to the library's reader, whose
// reading (and whose words for a fault) stay the only ones.
class PlainReader {
public:
    explicit PlainReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<Value> read() {
        std::optional<Value> v = value();
        skip_blanks();
        if (!v || p_ != end_) return std::nullopt;
        return v;
    }

private:
    const char* p_;
    const char* end_;
    int depth_ = 0;

    // Deeper than allowed is for the library's reader to refuse, as it refuses any.
    template <typename Read>
    std::optional<Value> nested(Read read) {
        if (++depth_ > kMaxDepth) return std::nullopt;
        auto v = read();
        --depth_;
        return v;
    }

    void skip_blanks() {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    bool take(char c) {
        skip_blanks();
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    std::optional<Value> value() {
        skip_blanks();
        if (p_ == end_) return std::nullopt;
        switch (*p_) {
            case '{': return nested([this] { return object(); });
            case '[': return nested([this] { return array(); });
            case '"': {
                std::string s;
                if (!string(s)) return std::nullopt;
                return Value(std::string_view(s));
            }
            case 't': return literal("true") ? std::optional<Value>(Value(true)) : std::nullopt;
            case 'f': return literal("false") ? std::optional<Value>(Value(false)) : std::nullopt;
            case 'n': return literal("null") ? std::optional<Value>(Value()) : std::nullopt;
            default: return number();
        }
    }

    std::optional<Value> object() {
        ++p_;
        Value dict = Value::dictionary();
        if (take('}')) return dict;
        std::string key;
        do {
            skip_blanks();
            if (p_ == end_ || *p_ != '"' || !string(key) || !take(':')) return std::nullopt;
            auto member = value();
            if (!member) return std::nullopt;
            dict.set(key, std::move(*member));  // a repeated key: the last wins
        } while (take(','));
        if (!take('}')) return std::nullopt;
        return dict;
    }

    std::optional<Value> array() {
        ++p_;
        Value list = Value::array();
        if (take(']')) return list;
        list.items().reserve(4);  // most lists are short: one allocation instead of three
        do {
            auto item = value();
            if (!item) return std::nullopt;
            list.push(std::move(*item));
        } while (take(','));
        if (!take(']')) return std::nullopt;
        return list;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // At the opening quote.
    bool string(std::string& out) {
        out.clear();
        ++p_;
        for (;;) {
            const char* run = p_;
            while (p_ != end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20 &&
                   static_cast<unsigned char>(*p_) < 0x80)
                ++p_;
            out.append(run, p_);
            if (p_ == end_) return false;
            if (*p_ == '"') {
                ++p_;
                return true;
            }
            if (*p_ != '\\' || end_ - p_ < 2) return false;  // a control or non-ASCII byte
            char e = p_[1];
            p_ += 2;
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    if (end_ - p_ < 4) return false;
                    int code = 0;
                    for (int i = 0; i < 4; ++i) {
                        int d = hex(p_[i]);
                        if (d < 0) return false;
                        code = code * 16 + d;
                    }
                    p_ += 4;
                    if (code >= 0xD800 && code <= 0xDFFF) return false;  // surrogates: the library's
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else if (code < 0x800) {
                        out += static_cast<char>(0xC0 | (code >> 6));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        out += static_cast<char>(0xE0 | (code >> 12));
                        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default: return false;
            }
        }
    }

    std::optional<Value> number() {
        const char* start = p_;
        auto digits = [&] {
            const char* from = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            return p_ - from;
        };
        if (p_ != end_ && *p_ == '-') ++p_;
        const char* int_start = p_;
        auto int_digits = digits();
        if (int_digits == 0 || (*int_start == '0' && int_digits > 1)) return std::nullopt;
        bool real = false;
        if (p_ != end_ && *p_ == '.') {
            ++p_;
            if (digits() == 0) return std::nullopt;
            real = true;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (digits() == 0) return std::nullopt;
            real = true;
        }
        if (!real) {
            if (int_digits > 18) return std::nullopt;  // may not fit: the library decides
            long long n = 0;
            for (const char* d = int_start; d != p_; ++d) n = n * 10 + (*d - '0');
            return Value(*start == '-' ? -n : n);
        }
        double d = 0;
        auto [end, error] = std::from_chars(start, p_, d);
        if (error != std::errc() || end != p_) return std::nullopt;  // beyond a double, or too small
        return Value(d);
    }
};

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
    // What the plain reader reads holds no NUL and is no deeper than allowed: the checks below
    // are for the rest.
    if (auto plain = PlainReader(text).read()) return std::move(*plain);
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
    // The library's reason quotes what it read last, which may be most of a long document.
    return Error{"malformed JSON: " + excerpt(reason, 1024)};
}

Result<std::string> dump(const Value& value, int indent) {
    json j;
    std::string error;
    if (!to_json(value, j, error)) return Error{error};
    std::string text = j.dump(indent, ' ', false, json::error_handler_t::replace);
    // DEL and the C1 controls, which JSON lets stand raw in a string, go as escapes too: a
    // document printed on a terminal (the windows described) must not act on it. Outside
    // strings a document holds ASCII only, so every one of them stands in a string.
    const auto raw_control = [&](std::size_t i) {
        const auto c = static_cast<unsigned char>(text[i]);
        return c == 0x7F || (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    };
    std::size_t first = 0;
    while (first < text.size() && !raw_control(first)) ++first;
    if (first == text.size()) return text;
    std::string out = text.substr(0, first);
    out.reserve(text.size() + 64);
    for (std::size_t i = first; i < text.size(); ++i) {
        if (!raw_control(i)) {
            out += text[i];
            continue;
        }
        const unsigned code = text[i] == 0x7F ? 0x7F : static_cast<unsigned char>(text[++i]);
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", code);
        out += escape;
    }
    return out;
}

}  // namespace platform::json
