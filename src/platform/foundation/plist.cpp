#include "platform/foundation/plist.h"

#include <plist/plist.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/files.h"

namespace platform::plist {

namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr double kReferenceDateOffset = 978307200.0;
// The library hands dates over as 32-bit seconds from that date, and answers the least of
// them for any date it cannot hand over: only the seconds after it, up to the last one, read
// back as they were written (1901-12-13T20:45:53Z to 2069-01-19T03:14:07Z).
constexpr double kFirstDate = kReferenceDateOffset + static_cast<double>(INT32_MIN) + 1;
constexpr double kLastDate = kReferenceDateOffset + static_cast<double>(INT32_MAX);
// Deeper trees than this come only from hostile or damaged files; refuse them rather than
// risk the stack.
constexpr int kMaxDepth = 256;
// A binary list may share one container among many parents; the library's reader copies it for
// each, so a small file can stand for an enormous tree. Writers share texts and numbers, seldom a
// container: the tree may hold a few times as many nodes as the file holds references, no more.
constexpr std::uint64_t kExpansionAllowed = 4;
constexpr std::uint64_t kExpansionSlack = 4096;
constexpr std::uint64_t kExpansionCounted = std::uint64_t(1) << 40;  // counts stop growing here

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
            if (sec == INT32_MIN) {
                error = "property list date out of range";
                return false;
            }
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
        std::string_view key;
        std::size_t index = 0;
        bool is_index = false;
    };

    void indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }

    void escaped(std::string_view text) {
        for (char c : text) {
            switch (c) {
                case '&': out_ += "&amp;"; break;
                case '<': out_ += "&lt;"; break;
                case '>': out_ += "&gt;"; break;
                // XML readers turn a raw carriage return into a line feed.
                case '\r': out_ += "&#13;"; break;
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

    // A key that cannot be written, in a form that can: every byte outside printable ASCII
    // as \xNN.
    static std::string shown(std::string_view key) {
        std::string out;
        for (unsigned char c : key) {
            if (c >= 0x20 && c < 0x7F) {
                out += static_cast<char>(c);
            } else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            }
        }
        return out;
    }

    bool fail(const char* what) {
        std::string where;
        for (const auto& step : path_) {
            if (step.is_index) {
                where += "[" + std::to_string(step.index) + "]";
            } else {
                if (!where.empty()) where += ".";
                where += can_hold_text(step.key) ? std::string(step.key) : shown(step.key);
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
                if (!can_hold_text(v.as_string())) return fail("a text that XML cannot carry");
                element(depth, "string", v.as_string(), true);
                return true;
            case Value::Type::Date: {
                const double seconds = std::floor(v.as_date().seconds);
                // Written, it would not read back.
                if (!(seconds >= kFirstDate && seconds <= kLastDate)) return fail("a date outside 1901 to 2069");
                std::time_t t = static_cast<std::time_t>(seconds);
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
                    path_.push_back({{}, i++, true});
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
                    path_.push_back({k, 0, false});
                    if (!can_hold_text(k)) return fail("a key that XML cannot carry");
                    element(depth + 1, "key", k, true);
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

// ---- checks made before the library sees the input: its readers recurse once per level of
// nesting, so a deep enough file would overflow the stack before our own depth limit applies.

std::uint64_t big_endian(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Walks a binary list's object graph without recursion: every object is looked at once, so a
// graph that shares objects costs no more than one that does not. An error text when the graph
// is damaged (a reference out of range, a cycle) or too deep or too large once expanded.
std::optional<std::string> binary_shape_error(std::string_view bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    constexpr std::size_t kHeader = 8, kTrailer = 32;
    if (size < kHeader + kTrailer + 1) return "damaged property list";
    const unsigned char* trailer = data + size - kTrailer;
    const unsigned offset_size = trailer[6];
    const unsigned ref_size = trailer[7];
    const std::uint64_t count = big_endian(trailer + 8, 8);
    const std::uint64_t top = big_endian(trailer + 16, 8);
    const std::uint64_t table = big_endian(trailer + 24, 8);
    const std::uint64_t objects_end = size - kTrailer;
    if (offset_size < 1 || offset_size > 8 || ref_size < 1 || ref_size > 8 || count == 0 || top >= count ||
        table < kHeader || table > objects_end || count > (objects_end - table) / offset_size)
        return "damaged property list";

    auto offset_of = [&](std::uint64_t object) { return big_endian(data + table + object * offset_size, offset_size); };
    // The count of the object whose marker is at `at`: the marker's low nibble, or the integer
    // after it; `at` moves past them. False when they run past the object area.
    auto item_count = [&](std::uint64_t& at, std::uint64_t& items) {
        items = data[at] & 0x0F;
        ++at;
        if (items != 0x0F) return true;
        if (at >= table || (data[at] >> 4) != 0x1) return false;
        const std::size_t width = std::size_t(1) << (data[at] & 0x0F);
        if (width > 8 || at + 1 + width > table) return false;
        items = big_endian(data + at + 1, width);
        at += 1 + width;
        return true;
    };
    // Where an object's references start, how many there are, and how many of them name keys;
    // none for objects that hold no others. False when the object runs past the object area.
    auto references = [&](std::uint64_t object, std::uint64_t& first, std::uint64_t& n, std::uint64_t& keys) {
        n = keys = 0;
        std::uint64_t at = offset_of(object);
        if (at < kHeader || at >= table) return false;
        const unsigned kind = data[at] >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) return true;
        std::uint64_t items = 0;
        if (!item_count(at, items)) return false;
        const std::uint64_t refs = kind == 0xD ? items * 2 : items;
        if (items > table || refs > (table - at) / ref_size) return false;
        first = at;
        n = refs;
        keys = kind == 0xD ? items : 0;
        return true;
    };
    // Whether a key holds a NUL character, which the library's reader of keys cannot take.
    auto key_holds_nul = [&](std::uint64_t object) {
        std::uint64_t at = offset_of(object);
        if (at < kHeader || at >= table) return false;
        const unsigned kind = data[at] >> 4;
        if (kind != 0x5 && kind != 0x6) return false;
        std::uint64_t chars = 0;
        if (!item_count(at, chars)) return false;
        const std::uint64_t width = kind == 0x6 ? 2 : 1;
        if (chars > (table - at) / width) return false;
        for (std::uint64_t i = 0; i < chars; ++i)
            if (data[at + i * width] == 0 && (width == 1 || data[at + i * width + 1] == 0)) return true;
        return false;
    };

    enum : unsigned char { kUnseen, kOpen, kDone };
    std::vector<unsigned char> state(count, kUnseen);
    std::vector<std::uint64_t> expanded(count, 0);  // nodes of the object's tree, capped
    struct Frame {
        std::uint64_t object, first, n, keys, next;
    };
    std::vector<Frame> stack;
    std::uint64_t references_seen = 0;
    auto enter = [&](std::uint64_t object) -> std::optional<std::string> {
        Frame f{object, 0, 0, 0, 0};
        if (!references(object, f.first, f.n, f.keys)) return "damaged property list";
        references_seen += f.n;
        if (stack.size() > static_cast<std::size_t>(kMaxDepth)) return "property list nested too deeply";
        state[object] = kOpen;
        expanded[object] = 1;
        stack.push_back(f);
        return std::nullopt;
    };
    if (auto e = enter(top)) return e;
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.n) {
            const std::uint64_t done = f.object;
            state[done] = kDone;
            stack.pop_back();
            if (!stack.empty()) {
                std::uint64_t& parent = expanded[stack.back().object];
                parent = std::min(parent + expanded[done], kExpansionCounted);
            }
            continue;
        }
        const std::uint64_t child = big_endian(data + f.first + f.next * ref_size, ref_size);
        const bool key = f.next < f.keys;
        ++f.next;
        if (child >= count) return "damaged property list";
        if (key && key_holds_nul(child)) return "damaged property list";
        if (state[child] == kOpen) return "damaged property list";  // a container inside itself
        if (state[child] == kDone) {
            std::uint64_t& parent = expanded[f.object];
            parent = std::min(parent + expanded[child], kExpansionCounted);
            continue;
        }
        if (auto e = enter(child)) return e;
    }
    if (expanded[top] > kExpansionSlack + kExpansionAllowed * references_seen)
        return "property list too large once expanded";
    return std::nullopt;
}

// The deepest nesting of elements in an XML text, counted so that it is never less than what
// an XML reader sees: every start tag counts, and an end tag counts only outside comments,
// character data sections and declarations. Stops counting once past `limit`.
int xml_nesting(std::string_view text, int limit) {
    int depth = 0, deepest = 0;
    std::size_t i = 0;
    const std::size_t n = text.size();
    auto skip_past = [&](std::string_view end) {
        auto at = text.find(end, i);
        i = at == std::string_view::npos ? n : at + end.size();
    };
    while (i < n && deepest <= limit) {
        i = text.find('<', i);
        if (i == std::string_view::npos) break;
        std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            skip_past("-->");
        } else if (rest.starts_with("<![CDATA[")) {
            skip_past("]]>");
        } else if (rest.starts_with("<?")) {
            skip_past("?>");
        } else if (rest.starts_with("</")) {
            --depth;
            skip_past(">");
        } else if (rest.starts_with("<!")) {
            // A declaration, with an internal subset in brackets perhaps.
            int brackets = 0;
            for (++i; i < n; ++i) {
                if (text[i] == '[') ++brackets;
                else if (text[i] == ']') --brackets;
                else if (text[i] == '>' && brackets <= 0) break;
            }
            ++i;
        } else {
            // A start tag: it opens an element unless it closes itself. Quoted attribute values
            // may hold '>' and '/'.
            char quote = 0;
            std::size_t j = i + 1;
            for (; j < n; ++j) {
                char c = text[j];
                if (quote) {
                    if (c == quote) quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= n || text[j - 1] != '/') deepest = std::max(deepest, ++depth);
            i = j + 1;
        }
    }
    return deepest;
}

bool looks_binary(std::string_view bytes) { return bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00"; }

}  // namespace

bool can_hold_text(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
            ++p;
            continue;
        }
        std::size_t extra;
        char32_t cp, least;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1, cp = c & 0x1F, least = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2, cp = c & 0x0F, least = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3, cp = c & 0x07, least = 0x10000;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - p) <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((p[k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return false;
        p += extra + 1;
    }
    return true;
}

namespace {

// Reads the plain XML form that our writer and most others produce straight into Values,
// without the library's node tree: reading the store's records is most of the desktop's
// start-up. Anything outside that form (comments, CDATA, data, reals, unusual dates or numbers,
// repeated keys, carriage returns, entities beyond the plain ones, deep nesting) answers
// nullopt, and the library reads the whole text instead, so both readers never disagree.
class PlainXmlReader {
public:
    explicit PlainXmlReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<Value> read() {
        skip_space();
        if (take("<?xml")) {
            if (!skip_past("?>")) return std::nullopt;
            skip_space();
        }
        if (take("<!DOCTYPE")) {
            // An internal subset could define entities of its own.
            while (p_ < end_ && *p_ != '>' && *p_ != '[') ++p_;
            if (!take(">")) return std::nullopt;
            skip_space();
        }
        if (!take("<plist")) return std::nullopt;
        while (p_ < end_ && *p_ != '>' && *p_ != '/' && *p_ != '<') ++p_;
        if (!take(">")) return std::nullopt;
        Value root;
        skip_space();
        if (!value(root, 0)) return std::nullopt;
        skip_space();
        if (!take("</plist>")) return std::nullopt;
        skip_space();
        if (p_ != end_) return std::nullopt;
        return root;
    }

private:
    const char* p_;
    const char* end_;
    // One list per depth, reused for every container at that depth, so that each container
    // gets exactly the room its elements take.
    std::vector<std::vector<Value>> items_;
    std::vector<std::vector<std::pair<std::string, Value>>> entries_;

    bool take(std::string_view token) {
        if (static_cast<std::size_t>(end_ - p_) < token.size() || std::string_view(p_, token.size()) != token)
            return false;
        p_ += token.size();
        return true;
    }
    bool skip_past(std::string_view token) {
        std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        auto at = rest.find(token);
        if (at == std::string_view::npos) return false;
        p_ += at + token.size();
        return true;
    }
    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t')) ++p_;
    }

    // The character data up to the next markup, its plain entities replaced.
    bool text(std::string& out) {
        const char* start = p_;
        while (p_ < end_ && *p_ != '<' && *p_ != '&' && *p_ != '\r') ++p_;
        out.assign(start, p_);
        while (p_ < end_ && *p_ != '<') {
            if (*p_ == '\r' || !entity(out)) return false;
            start = p_;
            while (p_ < end_ && *p_ != '<' && *p_ != '&' && *p_ != '\r') ++p_;
            out.append(start, p_);
        }
        return p_ < end_;
    }

    bool entity(std::string& out) {
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto& [name, c] : kNamed) {
            if (take(name)) {
                out += c;
                return true;
            }
        }
        // Character references to ASCII, as our writer spells a carriage return.
        if (!take("&#")) return false;
        const bool hex = take("x");
        unsigned code = 0;
        int digits = 0;
        for (; p_ < end_ && *p_ != ';' && digits < 4; ++p_, ++digits) {
            const char c = *p_;
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (hex && c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (hex && c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else
                return false;
            code = code * (hex ? 16 : 10) + d;
        }
        if (digits == 0 || !take(";") || code == 0 || code >= 0x80) return false;
        out += static_cast<char>(code);
        return true;
    }

    // `<name>` or `<name/>`: the name, and whether the element is empty.
    bool open_tag(std::string_view& name, bool& empty) {
        if (!take("<")) return false;
        const char* start = p_;
        while (p_ < end_ && *p_ >= 'a' && *p_ <= 'z') ++p_;
        name = std::string_view(start, static_cast<std::size_t>(p_ - start));
        empty = take("/>");
        return empty || take(">");
    }

    bool close_tag(std::string_view name) {
        return take("</") && take(name) && take(">");
    }

    bool value(Value& out, int depth) {
        if (depth > kMaxDepth) return false;
        std::string_view name;
        bool empty = false;
        if (!open_tag(name, empty)) return false;
        if (name == "true" || name == "false") {
            out = Value(name == "true");
            return empty;
        }
        if (name == "string") {
            std::string s;
            if (!empty && !(text(s) && close_tag(name))) return false;
            out = Value(std::move(s));
            return true;
        }
        if (name == "dict") return empty ? (out = Value::dictionary(), true) : dict(out, depth);
        if (name == "array") return empty ? (out = Value::array(), true) : array(out, depth);
        if (empty) return false;
        if (name == "integer") return integer(out) && close_tag(name);
        if (name == "date") return date(out) && close_tag(name);
        return false;
    }

    bool dict(Value& out, int depth) {
        if (entries_.size() <= static_cast<std::size_t>(depth)) entries_.resize(static_cast<std::size_t>(depth) + 1);
        const std::size_t first = entries_[static_cast<std::size_t>(depth)].size();
        for (;;) {
            skip_space();
            if (take("</dict>")) break;
            std::string key;
            if (!take("<key>") || !text(key) || !take("</key>")) return false;
            skip_space();
            Value v;
            if (!value(v, depth + 1)) return false;
            entries_[static_cast<std::size_t>(depth)].emplace_back(std::move(key), std::move(v));
        }
        auto& level = entries_[static_cast<std::size_t>(depth)];
        Value d = Value::dictionary();
        d.reserve(level.size() - first);
        for (std::size_t i = first; i < level.size(); ++i) d.set(level[i].first, std::move(level[i].second));
        const bool repeated = d.size() != level.size() - first;
        level.resize(first);
        if (repeated) return false;
        out = std::move(d);
        return true;
    }

    bool array(Value& out, int depth) {
        if (items_.size() <= static_cast<std::size_t>(depth)) items_.resize(static_cast<std::size_t>(depth) + 1);
        const std::size_t first = items_[static_cast<std::size_t>(depth)].size();
        for (;;) {
            skip_space();
            if (take("</array>")) break;
            Value v;
            if (!value(v, depth + 1)) return false;
            items_[static_cast<std::size_t>(depth)].push_back(std::move(v));
        }
        auto& level = items_[static_cast<std::size_t>(depth)];
        Value a = Value::array();
        a.items().assign(std::make_move_iterator(level.begin() + static_cast<std::ptrdiff_t>(first)),
                         std::make_move_iterator(level.end()));
        level.resize(first);
        out = std::move(a);
        return true;
    }

    // A plain decimal integer of up to 18 digits.
    bool integer(Value& out) {
        const bool negative = take("-");
        std::int64_t n = 0;
        int digits = 0;
        // Digits past the 18th are only counted: adding them could overflow before the refusal.
        for (; p_ < end_ && *p_ >= '0' && *p_ <= '9'; ++p_, ++digits)
            if (digits < 18) n = n * 10 + (*p_ - '0');
        if (digits == 0 || digits > 18) return false;
        out = Value(static_cast<long long>(negative ? -n : n));
        return true;
    }

    int number(int digits) {
        int n = 0;
        for (int i = 0; i < digits; ++i, ++p_) {
            if (p_ >= end_ || *p_ < '0' || *p_ > '9') return -1;
            n = n * 10 + (*p_ - '0');
        }
        return n;
    }

    // YYYY-MM-DDTHH:MM:SSZ within the dates the library hands over.
    bool date(Value& out) {
        std::tm tm{};
        const int year = number(4);
        if (year < 0 || !take("-")) return false;
        const int month = number(2);
        if (month < 1 || month > 12 || !take("-")) return false;
        tm.tm_mday = number(2);
        if (tm.tm_mday < 1 || tm.tm_mday > 31 || !take("T")) return false;
        tm.tm_hour = number(2);
        if (tm.tm_hour < 0 || tm.tm_hour > 23 || !take(":")) return false;
        tm.tm_min = number(2);
        if (tm.tm_min < 0 || tm.tm_min > 59 || !take(":")) return false;
        tm.tm_sec = number(2);
        if (tm.tm_sec < 0 || tm.tm_sec > 59 || !take("Z")) return false;
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        const std::tm written = tm;
        const std::time_t t = timegm(&tm);
        // A day the month does not have would roll over; left to the library.
        if (tm.tm_mday != written.tm_mday || tm.tm_mon != written.tm_mon || tm.tm_year != written.tm_year) return false;
        const double seconds = static_cast<double>(t);
        if (!(seconds >= kFirstDate && seconds <= kLastDate)) return false;
        out = Value(Date{seconds});
        return true;
    }
};

}  // namespace

Result<Value> parse(std::string_view bytes) {
    if (bytes.empty()) return Error{"empty property list"};
    if (bytes.size() > UINT32_MAX) return Error{"property list too large"};
    plist_t root = nullptr;
    if (looks_binary(bytes)) {
        if (auto shape = binary_shape_error(bytes)) return Error{*shape};
        plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
    } else {
        // The XML reader wants to see a document; refuse obvious non-XML early.
        auto first = bytes.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos || bytes[first] != '<') return Error{"not a property list"};
        // XML cannot hold a NUL character; the library's reader would take it into texts whose
        // length it later checks with an assertion.
        if (bytes.find('\0') != std::string_view::npos) return Error{"damaged property list"};
        if (auto plain = PlainXmlReader(bytes.substr(first)).read()) return std::move(*plain);
        // The plist element and a leaf element come on top of the containers.
        if (xml_nesting(bytes, kMaxDepth + 2) > kMaxDepth + 2) return Error{"property list nested too deeply"};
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
