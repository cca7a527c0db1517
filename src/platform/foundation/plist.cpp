#include "platform/foundation/plist.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "platform/foundation/files.h"

namespace platform::plist {

namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr double kReferenceDateOffset = 978307200.0;
// Deeper trees than this come only from hostile or damaged files; refuse them rather than
// risk the stack.
constexpr int kMaxDepth = 256;

struct PlistDeleter {
    void operator()(void* p) const { plist_free(static_cast<plist_t>(p)); }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

bool from_node(plist_t node, Value& out, int depth, std::string& error) {
    if (depth > kMaxDepth) {
        error = "property list nested too deeply";
        return false;
    }
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            out = Value(b != 0);
            return true;
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            // The library keeps integers as 64 bits without a sign; values written from
            // negative numbers come back in two's complement.
            out = Value(static_cast<long long>(static_cast<int64_t>(u)));
            return true;
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            out = Value(d);
            return true;
        }
        case PLIST_STRING: {
            // The library's copying getter asserts on texts with embedded NULs, which a damaged
            // binary list can hold; the pointer getter reports the length instead.
            uint64_t length = 0;
            const char* s = plist_get_string_ptr(node, &length);
            out = Value(s ? std::string(s, length) : std::string());
            return true;
        }
        case PLIST_KEY: {
            char* s = nullptr;
            plist_get_key_val(node, &s);
            out = Value(std::string(s ? s : ""));
            free(s);
            return true;
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            out = Value(Date{kReferenceDateOffset + sec + usec / 1e6});
            return true;
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t len = 0;
            plist_get_data_val(node, &d, &len);
            std::vector<std::uint8_t> bytes(d, d + len);
            free(d);
            out = Value(Data(std::move(bytes)));
            return true;
        }
        case PLIST_UID: {
            uint64_t u = 0;
            plist_get_uid_val(node, &u);
            out = Value(static_cast<unsigned long long>(u));
            return true;
        }
        case PLIST_ARRAY: {
            Value arr = Value::array();
            uint32_t n = plist_array_get_size(node);
            arr.items().reserve(n);
            for (uint32_t i = 0; i < n; ++i) {
                Value item;
                if (!from_node(plist_array_get_item(node, i), item, depth + 1, error)) return false;
                arr.push(std::move(item));
            }
            out = arr;
            return true;
        }
        case PLIST_DICT: {
            Value dict = Value::dictionary();
            dict.reserve(plist_dict_get_size(node));
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            if (!it) {
                out = dict;
                return true;
            }
            bool ok = true;
            for (;;) {
                char* key = nullptr;
                plist_t val = nullptr;
                plist_dict_next_item(node, it, &key, &val);
                if (!val) {
                    free(key);
                    break;
                }
                Value v;
                if (!from_node(val, v, depth + 1, error)) {
                    free(key);
                    ok = false;
                    break;
                }
                dict.set(key ? key : "", std::move(v));
                free(key);
            }
            free(it);
            if (!ok) return false;
            out = dict;
            return true;
        }
        default:
            error = "unsupported property-list node";
            return false;
    }
}

// Writes the XML form directly from the Value: the library's own writer would first need a
// node tree, whose dictionaries it fills with a linear search per key.
class XmlWriter {
public:
    bool write(const Value& v) {
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
               "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
               "<plist version=\"1.0\">\n";
        if (!node(v, 0)) return false;
        out_ += "</plist>\n";
        return true;
    }
    std::string& text() { return out_; }
    const std::string& error() const { return error_; }

private:
    struct Step {
        std::string_view key;  // empty for an array item
        std::size_t index = 0;
    };

    void indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }

    void escaped(std::string_view text) {
        for (char c : text) {
            switch (c) {
                case '&': out_ += "&amp;"; break;
                case '<': out_ += "&lt;"; break;
                case '>': out_ += "&gt;"; break;
                default: out_ += c;
            }
        }
    }

    void element(int depth, const char* tag, std::string_view content, bool escape) {
        indent(depth);
        out_ += '<';
        out_ += tag;
        out_ += '>';
        if (escape)
            escaped(content);
        else
            out_ += content;
        out_ += "</";
        out_ += tag;
        out_ += ">\n";
    }

    bool fail(const char* what) {
        std::string where;
        for (const auto& step : path_) {
            if (step.key.empty()) {
                where += "[" + std::to_string(step.index) + "]";
            } else {
                if (!where.empty()) where += ".";
                where += step.key;
            }
        }
        error_ = std::string("a property list cannot hold ") + what +
                 (where.empty() ? std::string(" at its root") : " at " + where);
        return false;
    }

    bool node(const Value& v, int depth) {
        switch (v.type()) {
            case Value::Type::Boolean:
                indent(depth);
                out_ += v.as_bool() ? "<true/>\n" : "<false/>\n";
                return true;
            case Value::Type::Integer:
                element(depth, "integer", std::to_string(v.as_int()), false);
                return true;
            case Value::Type::Real: {
                double d = v.as_real();
                if (!std::isfinite(d)) return fail("a number that is not finite");
                char buf[32];
                for (int precision = 1; precision <= 17; ++precision) {
                    std::snprintf(buf, sizeof buf, "%.*g", precision, d);
                    if (std::strtod(buf, nullptr) == d) break;
                }
                element(depth, "real", buf, false);
                return true;
            }
            case Value::Type::String:
                element(depth, "string", v.as_string(), true);
                return true;
            case Value::Type::Date: {
                std::time_t t = static_cast<std::time_t>(std::floor(v.as_date().seconds));
                std::tm tm{};
                gmtime_r(&t, &tm);
                char buf[32];
                std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
                element(depth, "date", buf, false);
                return true;
            }
            case Value::Type::Data:
                element(depth, "data", base64(v.as_data().bytes), false);
                return true;
            case Value::Type::Array: {
                if (v.items().empty()) {
                    indent(depth);
                    out_ += "<array/>\n";
                    return true;
                }
                indent(depth);
                out_ += "<array>\n";
                std::size_t i = 0;
                for (const auto& item : v.items()) {
                    path_.push_back({{}, i++});
                    if (!node(item, depth + 1)) return false;
                    path_.pop_back();
                }
                indent(depth);
                out_ += "</array>\n";
                return true;
            }
            case Value::Type::Dictionary: {
                if (v.entries().empty()) {
                    indent(depth);
                    out_ += "<dict/>\n";
                    return true;
                }
                indent(depth);
                out_ += "<dict>\n";
                for (const auto& [k, item] : v.entries()) {
                    element(depth + 1, "key", k, true);
                    path_.push_back({k, 0});
                    if (!node(item, depth + 1)) return false;
                    path_.pop_back();
                }
                indent(depth);
                out_ += "</dict>\n";
                return true;
            }
            default:
                return fail(v.type_name());
        }
    }

    static std::string base64(const std::vector<std::uint8_t>& bytes) {
        static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        out.reserve((bytes.size() + 2) / 3 * 4);
        std::size_t i = 0;
        for (; i + 2 < bytes.size(); i += 3) {
            unsigned n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
            out += table[(n >> 18) & 63];
            out += table[(n >> 12) & 63];
            out += table[(n >> 6) & 63];
            out += table[n & 63];
        }
        if (i < bytes.size()) {
            unsigned n = bytes[i] << 16;
            if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8;
            out += table[(n >> 18) & 63];
            out += table[(n >> 12) & 63];
            out += i + 1 < bytes.size() ? table[(n >> 6) & 63] : '=';
            out += '=';
        }
        return out;
    }

    std::string out_;
    std::string error_;
    std::vector<Step> path_;
};

bool looks_binary(std::string_view bytes) { return bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00"; }

}  // namespace

Result<Value> parse(std::string_view bytes) {
    if (bytes.empty()) return Error{"empty property list"};
    if (bytes.size() > UINT32_MAX) return Error{"property list too large"};
    plist_t root = nullptr;
    if (looks_binary(bytes)) {
        plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    } else {
        // The XML reader wants to see a document; refuse obvious non-XML early.
        auto first = bytes.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos || bytes[first] != '<') return Error{"not a property list"};
        // XML cannot hold a NUL character; the library's reader would take it into texts whose
        // length it later checks with an assertion.
        if (bytes.find('\0') != std::string_view::npos) return Error{"damaged property list"};
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    }
    if (!root) return Error{"damaged property list"};
    PlistPtr guard(root);
    Value out;
    std::string error;
    if (!from_node(root, out, 0, error)) return Error{error};
    return out;
}

Result<Value> read_file(const std::string& path) {
    auto content = files::read(path);
    if (!content) return Error{content.error()};
    auto parsed = parse(*content);
    if (!parsed) return Error{path + ": " + parsed.error()};
    return parsed;
}

Result<Value> read_dictionary_file(const std::string& path) {
    auto parsed = read_file(path);
    if (!parsed) return parsed;
    if (!parsed->is_dictionary()) return Error{path + ": property list is not a dictionary"};
    return parsed;
}

Result<std::string> to_xml(const Value& value) {
    XmlWriter writer;
    if (!writer.write(value)) return Error{writer.error()};
    return std::move(writer.text());
}

Status write_file(const std::string& path, const Value& value) {
    auto xml = to_xml(value);
    if (!xml) return Error{path + ": " + xml.error()};
    return files::write_atomic(path, *xml);
}

}  // namespace platform::plist
