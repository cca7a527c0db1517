#include "platform/foundation/plist.h"

#include <plist/plist.h>

#include <cmath>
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

plist_t to_node(const Value& v, const std::string& where, std::string& error) {
    switch (v.type()) {
        case Value::Type::Boolean: return plist_new_bool(v.as_bool() ? 1 : 0);
        case Value::Type::Integer: return plist_new_uint(static_cast<uint64_t>(v.as_int()));
        case Value::Type::Real: {
            double d = v.as_real();
            if (!std::isfinite(d)) {
                error = "a property list cannot hold the number at " + where;
                return nullptr;
            }
            return plist_new_real(d);
        }
        case Value::Type::String: return plist_new_string(v.as_string().c_str());
        case Value::Type::Date: {
            double rel = v.as_date().seconds - kReferenceDateOffset;
            double sec = std::floor(rel);
            return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(std::lround((rel - sec) * 1e6)));
        }
        case Value::Type::Data: {
            const auto& bytes = v.as_data().bytes;
            return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        case Value::Type::Array: {
            plist_t arr = plist_new_array();
            std::size_t i = 0;
            for (const auto& item : v.items()) {
                plist_t child = to_node(item, where + "[" + std::to_string(i++) + "]", error);
                if (!child) {
                    plist_free(arr);
                    return nullptr;
                }
                plist_array_append_item(arr, child);
            }
            return arr;
        }
        case Value::Type::Dictionary: {
            plist_t dict = plist_new_dict();
            for (const auto& [k, item] : v.entries()) {
                plist_t child = to_node(item, where.empty() ? k : where + "." + k, error);
                if (!child) {
                    plist_free(dict);
                    return nullptr;
                }
                plist_dict_set_item(dict, k.c_str(), child);
            }
            return dict;
        }
        default:
            error = std::string("a property list cannot hold ") + v.type_name() +
                    (where.empty() ? std::string(" at its root") : " at " + where);
            return nullptr;
    }
}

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
    std::string error;
    plist_t root = to_node(value, "", error);
    if (!root) return Error{error};
    PlistPtr guard(root);
    char* xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root, &xml, &len);
    if (!xml) return Error{"could not serialise property list"};
    std::string out(xml, len);
    plist_to_xml_free(xml);
    return out;
}

Status write_file(const std::string& path, const Value& value) {
    auto xml = to_xml(value);
    if (!xml) return Error{path + ": " + xml.error()};
    return files::write_atomic(path, *xml);
}

}  // namespace platform::plist
