#include "platform/foundation/plist.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/foundation/files.h"
#include "platform/foundation/keyed_hash.h"
#include "platform/foundation/plist_test_bounds.h"
#include "platform/foundation/shaped_text.h"
#include "platform/foundation/text.h"

namespace platform::plist {

namespace {

// Property-list dates count from 2001-01-01 00:00:00 UTC.
constexpr double kReferenceDateOffset = 978307200.0;
// Dates are read and written for the years 1 to 9999, the years an XML date spells in four
// digits: 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z, in seconds since 1970.
constexpr double kFirstDate = -62135596800.0;
constexpr double kLastDate = 253402300799.0;
// Deeper trees than this come only from hostile or damaged files; refuse them rather than
// risk the stack.
constexpr int kMaxDepth = 256;
// A binary list may share one object among many parents, and reading copies it for each, so a
// small file can stand for an enormous tree. Writers share texts and numbers, seldom a
// container: the tree may hold a few times as many nodes as the file holds references, no more.
constexpr std::uint64_t kExpansionAllowed = 4;
constexpr std::uint64_t kExpansionSlack = 4096;

constexpr const char* kDamaged = "damaged property list";
constexpr const char* kTooDeep = "property list nested too deeply";
constexpr const char* kExpanded = "property list too large once expanded";
constexpr const char* kIntegerRange = "property list integer out of range";
constexpr const char* kDateRange = "property list date out of range";
constexpr const char* kRepeatedAttribute = "property list element repeats an attribute";
constexpr const char* kManyAttributes = "property list element has more than 256 attributes";
static_assert(kMaxAttributes == 256, "the message names the bound");

// ---- dates of the proleptic Gregorian calendar, as days since 1970-01-01

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto year_of_era = static_cast<unsigned>(year - era * 400);
    const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month, day;
};

Civil civil_from_days(std::int64_t days) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<unsigned>(days - era * 146097);
    const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const unsigned shifted_month = (5 * day_of_year + 2) / 153;
    const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2), month, day};
}

unsigned days_in_month(unsigned year, unsigned month) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Seconds to the microsecond (half of one to the even), as other tools read binary dates.
double to_microsecond(double seconds) {
    const double whole = std::floor(seconds);
    return whole + std::nearbyint((seconds - whole) * 1e6) / 1e6;
}

// The second a date is written as: the date to the microsecond, then the second it falls in,
// as other tools write dates. A date a hair before a second is that second; one a millionth
// of a second before it or more is the second before, never the next one. The binary reader
// checks dates by the same second, so that what it accepts is what the writer can write.
double whole_second(double seconds) {
    const double whole = std::floor(seconds);
    // Exact: both lie within one unit of each other.
    const double micro = std::nearbyint((seconds - whole) * 1e6);
    return micro >= 1e6 ? whole + 1 : whole;
}

// ---- where in a tree: the key path that messages name

// A key as a message shows a text from outside: its first characters, escaped, and its size
// when it is longer (shaped_text.h), however long the key. What XML cannot carry besides (the
// noncharacters U+FFFE and U+FFFF) is shown with every byte outside printable ASCII as \xNN,
// so that the message itself stays something a record or a log can carry.
void append_key(std::string& where, std::string_view key) {
    if (!where.empty()) where += '.';
    const std::string shown = excerpt(key);
    if (can_hold_text(shown)) {
        where += shown;
        return;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const unsigned char c : shown) {
        if (c >= 0x20 && c < 0x7F) {
            where += static_cast<char>(c);
        } else {
            where += "\\x";
            where += kDigits[c >> 4];
            where += kDigits[c & 15];
        }
    }
}
void append_index(std::string& where, std::size_t index) {
    where += '[';
    where += std::to_string(index);
    where += ']';
}
std::string at_path(const std::string& where) { return where.empty() ? " at its root" : " at " + where; }

// ---- texts XML can carry

// What XML cannot carry in a text, by kind.
constexpr const char* kNotUtf8 = "bytes that are not UTF-8";
constexpr const char* kNotAllowed = "a character XML does not allow";

// Where `text` first holds something an XML property list cannot carry, and what (`what`):
// npos when it holds nothing of the kind. See can_hold_text.
std::size_t text_fault(std::string_view text, const char*& what) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* p = begin;
    const auto* end = p + text.size();
    constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    while (p < end) {
        // Eight bytes of ASCII from the space on, at once: most texts are nothing else.
        if (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (((word | (word - kOnes * 0x20)) & kHighs) == 0) {
                p += 8;
                continue;
            }
        }
        const unsigned char c = *p;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                what = kNotAllowed;
                return static_cast<std::size_t>(p - begin);
            }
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
            what = kNotUtf8;
            return static_cast<std::size_t>(p - begin);
        }
        bool formed = static_cast<std::size_t>(end - p) > extra;
        for (std::size_t k = 1; formed && k <= extra; ++k) {
            formed = (p[k] & 0xC0) == 0x80;
            cp = (cp << 6) | (p[k] & 0x3F);
        }
        if (!formed || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            what = kNotUtf8;
            return static_cast<std::size_t>(p - begin);
        }
        if (cp == 0xFFFE || cp == 0xFFFF) {
            what = kNotAllowed;
            return static_cast<std::size_t>(p - begin);
        }
        p += extra + 1;
    }
    return std::string_view::npos;
}

// ---- the texts of leaf elements: one rule each, whatever else the document holds

// XML's white space: space, tab, line feed and carriage return.
constexpr auto kSpace = [] {
    std::array<bool, 256> space{};
    for (const unsigned char c : {' ', '\t', '\n', '\r'}) space[c] = true;
    return space;
}();
bool is_space(char c) { return kSpace[static_cast<unsigned char>(c)]; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// An <integer>: white space around, then decimal digits after an optional sign (leading zeros
// change nothing: "010" is ten), or "0x" and hexadecimal digits. Numbers from -2^63 to 2^64 - 1
// are read, those above 2^63 - 1 as unsigned; beyond them the text is refused, never wrapped.
// nullptr, or why the text is refused.
const char* integer_from_text(std::string_view text, Value& out) {
    text = trimmed(text);
    unsigned base = 10;
    bool negative = false;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    } else if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return kDamaged;
    std::uint64_t magnitude = 0;
    bool beyond = false;  // the digits go on being checked: a malformed text is damage first
    for (const char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return kDamaged;
        if (magnitude > (UINT64_MAX - digit) / base)
            beyond = true;
        else
            magnitude = magnitude * base + digit;
    }
    if (beyond) return kIntegerRange;
    if (!negative) {
        out = Value(static_cast<unsigned long long>(magnitude));
        return nullptr;
    }
    if (magnitude > std::uint64_t(1) << 63) return kIntegerRange;
    out = Value(static_cast<long long>(std::uint64_t(0) - magnitude));
    return nullptr;
}

// A <date>: YYYY-MM-DDTHH:MM:SSZ with white space around, of the years 1 to 9999.
const char* date_from_text(std::string_view text, Value& out) {
    text = trimmed(text);
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z')
        return kDamaged;
    bool digits = true;
    auto number = [&](std::size_t at, std::size_t count) {
        unsigned n = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (text[i] < '0' || text[i] > '9') digits = false;
            n = n * 10 + static_cast<unsigned>(text[i] - '0');
        }
        return n;
    };
    const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    if (!digits || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return kDamaged;
    if (year == 0) return kDateRange;
    if (day > days_in_month(year, month)) return kDamaged;
    const std::int64_t seconds = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    out = Value(Date{static_cast<double>(seconds)});
    return nullptr;
}

// A <real>: a decimal or exponent form, or "inf", "infinity" or "nan" in any case, with a sign
// or none and white space around; with a decimal point whatever the process's locale.
const char* real_from_text(std::string_view text, Value& out) {
    text = trimmed(text);
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    // "nan(...)" is a form of C's alone.
    if (text.empty() || text.back() == ')') return kDamaged;
    double d = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (error != std::errc() || end != text.data() + text.size()) return kDamaged;
    out = Value(d);
    return nullptr;
}

// Base64 with white space anywhere, padded to whole groups of four, decoded as it comes: a
// <data>'s text is decoded where it stands, or piece by piece as references and sections make
// it, never copied whole first.
class Base64Decoder {
public:
    explicit Base64Decoder(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}

    // Takes the next character; false when it cannot stand there.
    bool take(char c) {
        if (is_space(c)) return true;
        if (ended_) return false;
        if (c == '=') {
            // Padding takes the last one or two places of a group.
            if (filled_ < 2) return false;
            ++padding_;
            group_ <<= 6;
        } else {
            unsigned sextet;
            if (c >= 'A' && c <= 'Z')
                sextet = static_cast<unsigned>(c - 'A');
            else if (c >= 'a' && c <= 'z')
                sextet = static_cast<unsigned>(c - 'a' + 26);
            else if (c >= '0' && c <= '9')
                sextet = static_cast<unsigned>(c - '0' + 52);
            else if (c == '+')
                sextet = 62;
            else if (c == '/')
                sextet = 63;
            else
                return false;
            if (padding_) return false;
            group_ = group_ << 6 | sextet;
        }
        if (++filled_ < 4) return true;
        bytes_.push_back(static_cast<std::uint8_t>(group_ >> 16));
        if (padding_ < 2) bytes_.push_back(static_cast<std::uint8_t>(group_ >> 8));
        if (padding_ < 1) bytes_.push_back(static_cast<std::uint8_t>(group_));
        group_ = filled_ = 0;
        ended_ = padding_ > 0;  // by a padded group, after which nothing may come
        return true;
    }
    // Whether every group is whole.
    bool whole() const { return filled_ == 0; }
    // How many characters of a group cut short have been taken.
    unsigned cut() const { return filled_; }

    // The room decoding `significant` characters (white space apart) takes, and the least it
    // makes when they are base64.
    static std::size_t room(std::size_t significant) { return significant / 4 * 3; }
    static std::size_t least(std::size_t significant) { return significant < 4 ? 0 : significant / 4 * 3 - 2; }

private:
    std::vector<std::uint8_t>& bytes_;
    unsigned group_ = 0, filled_ = 0, padding_ = 0;
    bool ended_ = false;
};

// The characters of `text` that are not white space.
std::size_t significant(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += !is_space(c);
    return n;
}

// A <data>'s text as it stands in the document, of `characters` characters that are not white
// space. `at` is where in the text the fault lies, when it is refused.
const char* data_from_text(std::string_view text, std::size_t characters, Value& out, std::size_t& at) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(Base64Decoder::room(characters));
    Base64Decoder decoder(bytes);
    for (at = 0; at < text.size(); ++at)
        if (!decoder.take(text[at])) return kDamaged;
    if (!decoder.whole()) {
        // A group cut short: where it began.
        for (unsigned filled = decoder.cut(); filled; --at)
            if (!is_space(text[at - 1])) --filled;
        return kDamaged;
    }
    out = Value(Data(std::move(bytes)));
    return nullptr;
}

// ---- what reading builds, and what writing it back takes

// The XML writer's text around the root value.
constexpr std::string_view kXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kXmlTail = "</plist>\n";

// How much longer the XML writer writes `text` than it is: markup characters and carriage
// returns become references.
std::uint64_t escapes(std::string_view text) {
    std::uint64_t extra = 0;
    for (const char c : text) {
        if (c == '&' || c == '\r')
            extra += 4;
        else if (c == '<' || c == '>')
            extra += 3;
    }
    return extra;
}

std::uint64_t digits(std::uint64_t n) {
    std::uint64_t count = 1;
    for (; n >= 10; n /= 10) ++count;
    return count;
}

// What values take in memory, as the allocator hands it out and on the safe side: each value
// its place in its container; a container or data its block (and its list's); a text longer
// than a value holds inside itself its bytes; a dictionary entry its key (counted as if no
// other entry shared the key's text), the key's pointer, its node in the dictionary's index and
// its slot in the table of keys. Measured: 24 bytes for a <true/> or a serial number in a list,
// 72 for an empty array, dictionary or data, 56 for a text of 16 bytes, some 150 for an entry
// of a short key.
constexpr std::uint64_t kValueBytes = sizeof(Value);
constexpr std::uint64_t kBlockBytes = 64;
constexpr std::uint64_t kEntryBytes = 144;
constexpr std::size_t kInsideText = 15;
std::uint64_t side_bytes(std::uint64_t length) { return length > kInsideText ? length + 24 : 0; }

// The bytes the XML writer writes for a value at `depth` (the root's is 0), what it holds
// apart, each line indented by its depth: a container as one that holds something (with an end
// tag), a real at the longest its shortest form takes, what a property list cannot hold as
// nothing.
std::uint64_t written_alone(const Value& v, std::uint64_t depth) {
    switch (v.type()) {
        case Value::Type::Boolean: return depth + (v.as_bool() ? 8 : 9);  // "<true/>\n"
        case Value::Type::Integer: {
            const std::uint64_t number = v.is_large_unsigned() ? digits(v.as_uint())
                                         : v.as_int() < 0      ? 1 + digits(0 - static_cast<std::uint64_t>(v.as_int()))
                                                               : digits(static_cast<std::uint64_t>(v.as_int()));
            return depth + 20 + number;  // "<integer>", "</integer>\n"
        }
        case Value::Type::Real: return depth + 14 + 24;
        case Value::Type::Date: return depth + 34;
        case Value::Type::String: return depth + 18 + v.as_string().size() + escapes(v.as_string());
        case Value::Type::Data: return depth + 14 + (v.as_data().bytes.size() + 2) / 3 * 4;
        case Value::Type::Array:
        case Value::Type::Dictionary: return 2 * depth + 17;  // "<array>\n", "</array>\n"
        default: return 0;
    }
}
// A key of a dictionary at `depth`: on a line of its own, one deeper.
std::uint64_t written_key(std::string_view key, std::uint64_t depth) { return depth + 13 + key.size() + escapes(key); }

// The bounds in force: kMaxDocumentBytes and kMaxValueBytes, lowered only by tests of them
// (plist_test_bounds.h), which would otherwise build documents of tens of megabytes.
struct Bounds {
    std::uint64_t document, values;
};
constinit Bounds g_bounds{kMaxDocumentBytes, kMaxValueBytes};

// What a text of `length` bytes, and data of `length` bytes, take in memory as a value.
std::uint64_t text_memory(std::uint64_t length) { return kValueBytes + side_bytes(length); }
std::uint64_t data_memory(std::uint64_t length) { return kValueBytes + kBlockBytes + (length ? length + 24 : 0); }

// What a reader has built so far, counted as it builds it: the memory its values take, and
// the bytes the XML writer would write for them. Both are bounded, whatever the document's
// form or size: the values by kMaxValueBytes, so that a record fits a run's memory however it
// is shaped, and the text by kMaxDocumentBytes, so that what is read can be written back and
// read again. The writer counts what it is given the same way before it writes a byte, so
// that no save writes what a reader would refuse.
class Tally {
public:
    // A value at `depth` that holds no others. False once a bound is passed.
    bool leaf(const Value& v, std::uint64_t depth) {
        const std::uint64_t memory = v.is_string() ? text_memory(v.as_string().size())
                                     : v.is_data() ? data_memory(v.as_data().bytes.size())
                                                   : kValueBytes;
        return add(memory, written_alone(v, depth));
    }
    // A text of `length` bytes at the root, the least it takes in memory and written.
    bool text(std::uint64_t length) { return add(text_memory(length), 18 + length); }
    // An array or a dictionary at `depth`, its elements apart.
    bool container(std::uint64_t depth) { return add(kValueBytes + kBlockBytes, 2 * depth + 17); }
    // A key of a dictionary at `depth`, its value apart.
    bool key(std::string_view key, std::uint64_t depth) {
        return add(kEntryBytes + side_bytes(key.size()), written_key(key, depth));
    }
    // Whether a value that takes `memory` could still be counted: asked before a large one is
    // made, which is then counted as it is. False, as a count past the bound is, when it could not.
    bool room_for(std::uint64_t memory) {
        if (memory_ + memory <= bounds_.values) return true;
        return add(memory, 0);
    }

    // The text the XML writer writes for what has been counted, at the most.
    std::uint64_t written() const { return written_; }
    // Why the last count failed.
    const std::string& why() const { return why_; }

private:
    Bounds bounds_ = g_bounds;
    std::uint64_t memory_ = 0;
    std::uint64_t written_ = kXmlHead.size() + kXmlTail.size();
    std::string why_;

    bool add(std::uint64_t memory, std::uint64_t written) {
        memory_ += memory;
        written_ += written;
        if (memory_ <= bounds_.values && written_ <= bounds_.document) return true;
        if (why_.empty())
            why_ = memory_ > bounds_.values
                       ? "property list too large once read: its values would take more than the " +
                             std::to_string(bounds_.values) + " bytes of memory a property list may take"
                       : "property list too large once written: more than the " + std::to_string(bounds_.document) +
                             " bytes a property list may hold";
        return false;
    }
};

// Writes the XML form directly from the Value.
class XmlWriter {
public:
    bool write(const Value& v) {
        // Counted first, as a reader counts what it reads: a text a reader would refuse, by its
        // size or by what it builds, is never written, and the file it would replace stays.
        if (!counted(v, 0)) return false;
        // Room for the whole text at once: grown as it is written, it would take up to twice
        // its size, and three times while it moves.
        out_.reserve(tally_.written());
        out_ = kXmlHead;
        if (!node(v, 0)) return false;
        out_ += kXmlTail;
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

    // Counts `v` at `depth` and all it holds; false, with why, once a bound is passed.
    bool counted(const Value& v, std::uint64_t depth) {
        if (depth > static_cast<std::uint64_t>(kMaxDepth)) {
            error_ = kTooDeep;
            return false;
        }
        bool fits = true;
        if (v.is_array()) {
            fits = tally_.container(depth);
            for (auto item = v.items().begin(); fits && item != v.items().end(); ++item) fits = counted(*item, depth + 1);
        } else if (v.is_dictionary()) {
            fits = tally_.container(depth);
            for (auto entry = v.entries().begin(); fits && entry != v.entries().end(); ++entry)
                fits = tally_.key(entry->first, depth) && counted(entry->second, depth + 1);
        } else {
            fits = tally_.leaf(v, depth);
        }
        if (!fits && error_.empty()) error_ = tally_.why();
        return fits;
    }

    void indent(int depth) { out_.append(static_cast<std::size_t>(depth), '\t'); }

    // The text, its markup characters as references; what lies between them copied at once.
    void escaped(std::string_view text) {
        std::size_t from = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            std::string_view reference;
            switch (text[i]) {
                case '&': reference = "&amp;"; break;
                case '<': reference = "&lt;"; break;
                case '>': reference = "&gt;"; break;
                // XML readers turn a raw carriage return into a line feed.
                case '\r': reference = "&#13;"; break;
                default: continue;
            }
            out_.append(text, from, i - from).append(reference);
            from = i + 1;
        }
        out_.append(text, from);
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
            if (step.is_index)
                append_index(where, step.index);
            else
                append_key(where, step.key);
        }
        error_ = std::string("a property list cannot hold ") + what + at_path(where);
        return false;
    }

    bool node(const Value& v, int depth) {
        switch (v.type()) {
            case Value::Type::Boolean:
                indent(depth);
                out_ += v.as_bool() ? "<true/>\n" : "<false/>\n";
                return true;
            case Value::Type::Integer:
                // Signed, or unsigned above the signed range: as the number was read.
                element(depth, "integer", v.to_text(), false);
                return true;
            case Value::Type::Real:
                // Not finite: as other tools write it ("nan", "inf", "-inf"), and read it back.
                element(depth, "real", real_text(v.as_real()), false);
                return true;
            case Value::Type::String:
                if (!can_hold_text(v.as_string())) return fail("a text that XML cannot carry");
                element(depth, "string", v.as_string(), true);
                return true;
            case Value::Type::Date: {
                const double seconds = whole_second(v.as_date().seconds);
                // Written, it would not read back.
                if (!(seconds >= kFirstDate && seconds <= kLastDate)) return fail("a date outside the years 1 to 9999");
                const auto whole = static_cast<std::int64_t>(seconds);
                std::int64_t days = whole / 86400, second = whole % 86400;
                if (second < 0) second += 86400, --days;
                const Civil day = civil_from_days(days);
                const auto of_day = static_cast<unsigned>(second);
                element(depth, "date", date_text(static_cast<unsigned>(day.year), day.month, day.day, of_day), false);
                return true;
            }
            case Value::Type::Data:
                indent(depth);
                out_ += "<data>";
                base64(v.as_data().bytes);
                out_ += "</data>\n";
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

    // YYYY-MM-DDTHH:MM:SSZ
    static std::string date_text(unsigned year, unsigned month, unsigned day, unsigned second_of_day) {
        char buf[20];
        auto digits = [&](std::size_t at, unsigned value, int count) {
            for (int i = count - 1; i >= 0; --i, value /= 10) buf[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
        };
        digits(0, year, 4);
        buf[4] = '-';
        digits(5, month, 2);
        buf[7] = '-';
        digits(8, day, 2);
        buf[10] = 'T';
        digits(11, second_of_day / 3600, 2);
        buf[13] = ':';
        digits(14, second_of_day / 60 % 60, 2);
        buf[16] = ':';
        digits(17, second_of_day % 60, 2);
        buf[19] = 'Z';
        return std::string(buf, sizeof buf);
    }

    // Straight into the text: a copy aside would take as much again as the data's text.
    void base64(const std::vector<std::uint8_t>& bytes) {
        static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string& out = out_;  // reserved whole by write()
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
    }

    Tally tally_;
    std::string out_;
    std::string error_;
    std::vector<Step> path_;
};

// ---- binary property lists

std::uint64_t big_endian(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Reads a binary property list. Its object graph is walked first, without recursion and every
// object once, so that a damaged graph (a reference out of range, a cycle), one nested too
// deeply, or one holding a text that the XML writer could not write back is refused before any
// value is made. Then the tree is made, each shared object wherever it stands, and counted as
// it is made: one that expands beyond what a document may build is refused once it passes
// the bound, having built no more than that.
class BinaryReader {
public:
    explicit BinaryReader(std::string_view bytes)
        : data_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}

    Result<Value> read() {
        if (!trailer()) return Error{kDamaged};
        if (!shape()) return Error{error_};
        Value out;
        if (const char* error = build(top_, out, 0)) return Error{error};
        return out;
    }

private:
    static constexpr std::size_t kHeader = 8, kTrailer = 32;
    const unsigned char* data_;
    std::size_t size_;
    unsigned offset_size_ = 0, ref_size_ = 0;
    std::uint64_t count_ = 0, top_ = 0;
    std::uint64_t table_ = 0;  // where the offset table begins: every object lies before it

    bool trailer() {
        if (size_ < kHeader + kTrailer + 1) return false;
        const unsigned char* trailer = data_ + size_ - kTrailer;
        offset_size_ = trailer[6];
        ref_size_ = trailer[7];
        count_ = big_endian(trailer + 8, 8);
        top_ = big_endian(trailer + 16, 8);
        table_ = big_endian(trailer + 24, 8);
        const std::uint64_t objects_end = size_ - kTrailer;
        return offset_size_ >= 1 && offset_size_ <= 8 && ref_size_ >= 1 && ref_size_ <= 8 && count_ != 0 &&
               top_ < count_ && table_ >= kHeader && table_ <= objects_end &&
               count_ <= (objects_end - table_) / offset_size_;
    }

    // Where the object's marker is; false when that is outside the object area.
    bool object_at(std::uint64_t object, std::uint64_t& at) const {
        at = big_endian(data_ + table_ + object * offset_size_, offset_size_);
        return at >= kHeader && at < table_;
    }
    // Whether `n` bytes from `at` lie inside the object area.
    bool holds(std::uint64_t at, std::uint64_t n) const { return at <= table_ && n <= table_ - at; }

    // The count of the object whose marker is at `at`: the marker's low nibble, or the integer
    // after it; `at` moves past them. False when they run past the object area.
    bool item_count(std::uint64_t& at, std::uint64_t& items) const {
        items = data_[at] & 0x0F;
        ++at;
        if (items != 0x0F) return true;
        if (at >= table_ || (data_[at] >> 4) != 0x1) return false;
        const std::size_t width = std::size_t(1) << (data_[at] & 0x0F);
        if (width > 8 || !holds(at + 1, width)) return false;
        items = big_endian(data_ + at + 1, width);
        at += 1 + width;
        return true;
    }

    // Where an object's references start, how many there are, and how many of them name keys;
    // none for objects that hold no others. False when the object runs past the object area.
    bool references(std::uint64_t object, std::uint64_t& first, std::uint64_t& n, std::uint64_t& keys) const {
        n = keys = 0;
        std::uint64_t at;
        if (!object_at(object, at)) return false;
        const unsigned kind = data_[at] >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) return true;
        std::uint64_t items = 0;
        if (!item_count(at, items)) return false;
        const std::uint64_t refs = kind == 0xD ? items * 2 : items;
        if (items > table_ || refs > (table_ - at) / ref_size_) return false;
        first = at;
        n = refs;
        keys = kind == 0xD ? items : 0;
        return true;
    }
    std::uint64_t reference(std::uint64_t first, std::uint64_t i) const {
        return big_endian(data_ + first + i * ref_size_, ref_size_);
    }

    std::string error_;
    // UTF-16 keys as UTF-8, converted once however many dictionaries share them. By the key's
    // object number, which the file chooses: hashed with the process's secret, as the library's
    // own hash of a number is the number, and numbers a bucket count apart share a bucket.
    std::unordered_map<std::uint64_t, std::string, KeyedHash> utf16_keys_;
    Tally tally_;
    // The nodes made, and the most the file's references allow.
    std::uint64_t nodes_ = 0, nodes_allowed_ = 0;

    static bool is_text(unsigned kind) { return kind == 0x5 || kind == 0x6; }
    unsigned kind_of(std::uint64_t object) const {
        std::uint64_t at;
        return object_at(object, at) ? data_[at] >> 4 : 0x0;
    }

    // A text object's content: where its bytes or UTF-16 units start and how many there are.
    // False when they run past the object area.
    bool text_span(std::uint64_t object, std::uint64_t& at, std::uint64_t& count, bool& utf16) const {
        if (!object_at(object, at)) return false;
        utf16 = data_[at] >> 4 == 0x6;
        if (!item_count(at, count)) return false;
        if (!utf16) return holds(at, count);
        return count <= table_ && holds(at, count * 2);
    }
    // A text object as UTF-8; false when it is damaged (a surrogate without its other half).
    bool text_of(std::uint64_t object, std::string& out) const {
        std::uint64_t at = 0, count = 0;
        bool utf16 = false;
        if (!text_span(object, at, count, utf16)) return false;
        if (!utf16) {
            out.assign(reinterpret_cast<const char*>(data_ + at), count);
            return true;
        }
        out.clear();
        return utf8_from_utf16(data_ + at, count, out);
    }

    bool refuse(const char* why) {
        error_ = why;
        return false;
    }

    struct Frame {
        std::uint64_t object, first, n, keys, next;
    };

    // Where the object being entered stands, by the frames above it: "companies.acme.Note".
    std::string where(const std::vector<Frame>& stack) const {
        std::string out, key;
        for (const Frame& f : stack) {
            const std::uint64_t i = f.next - 1;
            if (f.keys == 0) {
                append_index(out, static_cast<std::size_t>(i));
                continue;
            }
            // A key names itself; a value, the key beside it.
            if (!text_of(reference(f.first, i < f.keys ? i : i - f.keys), key)) key = "?";
            append_key(out, key);
        }
        return out;
    }

    // Whether the object, its children apart, can be read and written back; false, with the
    // reason, when it is damaged or holds a text XML cannot carry. Each object is looked at
    // once, here, however many parents share it.
    bool checked(std::uint64_t object, const std::vector<Frame>& stack) {
        std::uint64_t at = 0;
        if (!object_at(object, at)) return refuse(kDamaged);
        const unsigned kind = data_[at] >> 4;
        if (kind == 0x4) {
            std::uint64_t length = 0;
            return (item_count(at, length) && holds(at, length)) || refuse(kDamaged);
        }
        if (!is_text(kind)) return true;
        std::uint64_t count = 0;
        bool utf16 = false;
        if (!text_span(object, at, count, utf16)) return refuse(kDamaged);
        std::string converted;
        if (utf16 && !utf8_from_utf16(data_ + at, count, converted)) return refuse(kDamaged);
        const std::string_view text = utf16 ? std::string_view(converted)
                                            : std::string_view(reinterpret_cast<const char*>(data_ + at), count);
        const char* what = nullptr;
        if (text_fault(text, what) != std::string_view::npos) {
            const Frame* parent = stack.empty() ? nullptr : &stack.back();
            const bool key = parent && parent->next - 1 < parent->keys;
            error_ = std::string("property list holds ") + (key ? "a key" : "a text") + " that XML cannot carry (" + what +
                     ")" + at_path(where(stack));
            return false;
        }
        return true;
    }

    bool shape() {
        enum : unsigned char { kUnseen, kOpen, kDone };
        std::vector<unsigned char> state(count_, kUnseen);
        std::vector<Frame> stack;
        std::uint64_t references_seen = 0;
        auto enter = [&](std::uint64_t object) {
            Frame f{object, 0, 0, 0, 0};
            if (!references(object, f.first, f.n, f.keys)) return refuse(kDamaged);
            references_seen += f.n;
            if (stack.size() > static_cast<std::size_t>(kMaxDepth)) return refuse(kTooDeep);
            if (!checked(object, stack)) return false;
            state[object] = kOpen;
            stack.push_back(f);
            return true;
        };
        if (!enter(top_)) return false;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == f.n) {
                state[f.object] = kDone;
                stack.pop_back();
                continue;
            }
            const std::uint64_t child = reference(f.first, f.next);
            const bool key = f.next < f.keys;
            ++f.next;
            if (child >= count_) return refuse(kDamaged);
            if (key && !is_text(kind_of(child))) return refuse(kDamaged);
            if (state[child] == kOpen) return refuse(kDamaged);  // a container inside itself
            if (state[child] == kDone) continue;
            if (!enter(child)) return false;
        }
        nodes_allowed_ = kExpansionSlack + kExpansionAllowed * references_seen;
        return true;
    }

    // The value of an object whose graph has been checked, counted. nullptr, or why it is
    // refused.
    const char* build(std::uint64_t object, Value& out, int depth) {
        // A container shared by parents at different depths may stand deeper than the walk saw it.
        if (depth > kMaxDepth) return kTooDeep;
        if (++nodes_ > nodes_allowed_) return kExpanded;
        std::uint64_t at;
        if (!object_at(object, at)) return kDamaged;
        const char* refused = made(object, at, out, depth);
        if (refused || out.is_array() || out.is_dictionary()) return refused;
        return tally_.leaf(out, static_cast<std::uint64_t>(depth)) ? nullptr : tally_.why().c_str();
    }

    // The value of the object whose marker is at `at`: a leaf, or a container with its items.
    const char* made(std::uint64_t object, std::uint64_t at, Value& out, int depth) {
        const unsigned char marker = data_[at];
        const unsigned low = marker & 0x0F;
        switch (marker >> 4) {
            case 0x0:
                if (marker != 0x08 && marker != 0x09) return kDamaged;
                out = Value(marker == 0x09);
                return nullptr;
            case 0x1: {
                if (low > 4 || !holds(at + 1, std::uint64_t(1) << low)) return kDamaged;
                return integer(data_ + at + 1, std::size_t(1) << low, out);
            }
            case 0x2: {
                if (low == 2 && holds(at + 1, 4)) {
                    const auto bits = static_cast<std::uint32_t>(big_endian(data_ + at + 1, 4));
                    float f;
                    std::memcpy(&f, &bits, sizeof f);
                    out = Value(static_cast<double>(f));
                    return nullptr;
                }
                if (low != 3 || !holds(at + 1, 8)) return kDamaged;
                out = Value(real(at + 1));
                return nullptr;
            }
            case 0x3: {
                if (low != 3 || !holds(at + 1, 8)) return kDamaged;
                const double since = real(at + 1);
                if (!std::isfinite(since)) return kDateRange;
                // Kept to the microsecond before 2001's offset is added, lest the addition round
                // a date just before a second into it.
                const double seconds = to_microsecond(since) + kReferenceDateOffset;
                // Only what the writer can write back: the second it writes is the one checked.
                if (whole_second(seconds) < kFirstDate || whole_second(seconds) > kLastDate) return kDateRange;
                out = Value(Date{seconds});
                return nullptr;
            }
            case 0x4:
            case 0x5: {
                std::uint64_t length = 0;
                if (!item_count(at, length) || !holds(at, length)) return kDamaged;
                if (!tally_.room_for(marker >> 4 == 0x4 ? data_memory(length) : text_memory(length)))
                    return tally_.why().c_str();
                const char* bytes = reinterpret_cast<const char*>(data_ + at);
                if (marker >> 4 == 0x4)
                    out = Value(Data(std::vector<std::uint8_t>(data_ + at, data_ + at + length)));
                else
                    out = Value(std::string_view(bytes, length));
                return nullptr;
            }
            case 0x6: {
                std::uint64_t units = 0;
                if (!item_count(at, units) || units > table_ || !holds(at, units * 2)) return kDamaged;
                if (!tally_.room_for(text_memory(utf8_length(data_ + at, units)))) return tally_.why().c_str();
                std::string text;
                if (!utf8_from_utf16(data_ + at, units, text)) return kDamaged;
                out = Value(std::move(text));
                return nullptr;
            }
            case 0x8:
                // A reference by number, as archives write them: read as the number.
                if (low + 1u > 8 || !holds(at + 1, low + 1u)) return kDamaged;
                out = Value(static_cast<unsigned long long>(big_endian(data_ + at + 1, low + 1u)));
                return nullptr;
            case 0xA:
            case 0xC: {  // a set reads as an array
                std::uint64_t first = 0, n = 0, keys = 0;
                if (!references(object, first, n, keys)) return kDamaged;
                if (!tally_.container(static_cast<std::uint64_t>(depth))) return tally_.why().c_str();
                out = Value::array();
                auto& items = out.items();
                // Room for what the count claims, as far as any document may build.
                items.reserve(std::min<std::uint64_t>(n, kMaxValueBytes / kValueBytes));
                for (std::uint64_t i = 0; i < n; ++i) {
                    if (const char* e = build(reference(first, i), items.emplace_back(), depth + 1)) return e;
                }
                return nullptr;
            }
            case 0xD: {
                std::uint64_t first = 0, n = 0, keys = 0;
                if (!references(object, first, n, keys)) return kDamaged;
                if (!tally_.container(static_cast<std::uint64_t>(depth))) return tally_.why().c_str();
                DictionaryEntries entries;
                entries.reserve(std::min<std::uint64_t>(keys, kMaxValueBytes / (kValueBytes + kEntryBytes)));
                for (std::uint64_t i = 0; i < keys; ++i) {
                    std::string_view key;
                    if (!key_text(reference(first, i), key)) return kDamaged;
                    if (!tally_.key(key, static_cast<std::uint64_t>(depth))) return tally_.why().c_str();
                    Value value;
                    if (const char* e = build(reference(first, keys + i), value, depth + 1)) return e;
                    entries.emplace_back(Key(key), std::move(value));
                }
                // A repeated key: the last value, in the first one's place.
                out = Value::dictionary(std::move(entries));
                return nullptr;
            }
            default:
                return kDamaged;
        }
    }

    // A key's text, checked by the walk: an ASCII key as it stands in the file, a UTF-16 one
    // converted the first time it is met.
    bool key_text(std::uint64_t object, std::string_view& out) {
        std::uint64_t at = 0, count = 0;
        bool utf16 = false;
        if (!text_span(object, at, count, utf16)) return false;
        if (!utf16) {
            out = std::string_view(reinterpret_cast<const char*>(data_ + at), count);
            return true;
        }
        auto [found, made] = utf16_keys_.try_emplace(object);
        if (made && !utf8_from_utf16(data_ + at, count, found->second)) return false;
        out = found->second;
        return true;
    }

    double real(std::uint64_t at) const {
        const std::uint64_t bits = big_endian(data_ + at, 8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    // One, two and four bytes hold a number without a sign, eight a signed one, sixteen a
    // signed one too: what other tools write for numbers above 2^63 - 1.
    static const char* integer(const unsigned char* p, std::size_t width, Value& out) {
        if (width < 8) {
            out = Value(static_cast<long long>(big_endian(p, width)));
            return nullptr;
        }
        if (width == 8) {
            out = Value(static_cast<long long>(big_endian(p, 8)));
            return nullptr;
        }
        const std::uint64_t high = big_endian(p, 8), low = big_endian(p + 8, 8);
        if (high == 0) {
            out = Value(static_cast<unsigned long long>(low));
            return nullptr;
        }
        if (high == UINT64_MAX && low >> 63) {
            out = Value(static_cast<long long>(low));
            return nullptr;
        }
        return kIntegerRange;
    }

    // The bytes big-endian UTF-16 takes as UTF-8, a surrogate without its other half as three.
    static std::uint64_t utf8_length(const unsigned char* p, std::uint64_t units) {
        std::uint64_t length = 0;
        for (std::uint64_t i = 0; i < units; ++i) {
            const auto c = static_cast<char32_t>(p[2 * i] << 8 | p[2 * i + 1]);
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && p[2 * i + 2] >= 0xDC && p[2 * i + 2] <= 0xDF) {
                length += 4;
                ++i;
            } else {
                length += c < 0x80 ? 1 : c < 0x800 ? 2 : 3;
            }
        }
        return length;
    }

    // Big-endian UTF-16 as UTF-8, made at its length; false for a surrogate without its other half.
    static bool utf8_from_utf16(const unsigned char* p, std::uint64_t units, std::string& out) {
        out.reserve(out.size() + utf8_length(p, units));
        for (std::uint64_t i = 0; i < units; ++i) {
            char32_t c = static_cast<char32_t>(p[2 * i] << 8 | p[2 * i + 1]);
            if (c >= 0xDC00 && c <= 0xDFFF) return false;
            if (c >= 0xD800 && c <= 0xDBFF) {
                if (i + 1 == units) return false;
                const auto next = static_cast<char32_t>(p[2 * i + 2] << 8 | p[2 * i + 3]);
                if (next < 0xDC00 || next > 0xDFFF) return false;
                c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
                ++i;
            }
            append_utf8(out, c);
        }
        return true;
    }
};

}  // namespace

bool can_hold_text(std::string_view text) {
    const char* what = nullptr;
    return text_fault(text, what) == std::string_view::npos;
}

namespace {

// Reads an XML property list straight into Values, in one pass: reading the store's records is
// most of the desktop's start-up, so the plain form that writers produce takes the shortest way
// (texts scanned up to the next markup, containers filled from lists reused per depth). The
// rest of XML that a property list may hold (comments, processing instructions, character
// data sections, references, attributes, a document type with its own declarations) is read
// on the way, and what XML does not allow is refused: a damaged declaration, document type or
// start tag is damage, not something to skip. Leaf texts are read by the rules above, the
// same wherever they stand.
class XmlReader {
public:
    explicit XmlReader(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

    Result<Value> read() {
        Value root;
        if (!document(root)) return Error{error_.empty() ? std::string(kDamaged) : error_};
        return root;
    }

private:
    const char* begin_;
    const char* p_;
    const char* end_;
    std::string error_;
    std::string scratch_;  // the text of a number or date made of pieces
    bool plain_ = true;    // whether the leaf's text was read as it stands, one stretch of the document
    // A number's text made of pieces may be as long as the document; the room is kept for the
    // next only when it is small.
    static constexpr std::size_t kKeptScratch = 4096;
    // One list per depth, reused for every container at that depth, so that each container
    // gets exactly the room its elements take. The lists grow in blocks, never copied as they
    // grow, and give the blocks up as their container takes the elements over: reading a
    // container of n elements holds little more than n of them at any moment.
    std::deque<std::deque<Value>> items_;
    std::deque<std::deque<DictionaryEntry>> entries_;
    // The names of the attributes of the element being read: kMaxAttributes at most.
    std::vector<std::string_view> attribute_names_;
    Tally tally_;

    // The list of depth `depth`, empty.
    template <class Element>
    static std::deque<Element>& level(std::deque<std::deque<Element>>& lists, int depth) {
        while (lists.size() <= static_cast<std::size_t>(depth)) lists.emplace_back();
        auto& list = lists[static_cast<std::size_t>(depth)];
        list.clear();
        return list;
    }
    // What the list holds, moved out of it.
    template <class Element>
    static std::vector<Element> taken(std::deque<Element>& list) {
        std::vector<Element> out;
        out.reserve(list.size());
        for (; !list.empty(); list.pop_front()) out.push_back(std::move(list.front()));
        return out;
    }

    // Counts a value just read; false, refusing the document, once it passes a bound.
    bool counted(const Value& leaf, int depth) {
        return tally_.leaf(leaf, static_cast<std::uint64_t>(depth)) || fail(tally_.why().c_str());
    }

    // Refuses the document, saying where: the first refusal is the one that counts.
    bool fail(const char* why = kDamaged) {
        if (error_.empty()) {
            const auto line = 1 + std::count(begin_, p_ < end_ ? p_ : end_, '\n');
            error_ = std::string(why) + " (line " + std::to_string(line) + ")";
        }
        return false;
    }

    bool at(std::string_view token) const {
        return static_cast<std::size_t>(end_ - p_) >= token.size() && *p_ == token[0] &&
               std::memcmp(p_, token.data(), token.size()) == 0;
    }
    bool take(std::string_view token) {
        if (!at(token)) return false;
        p_ += token.size();
        return true;
    }
    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    // Skips white space; whether there was any.
    bool skip_space() {
        const char* from = p_;
        while (p_ < end_ && is_space(*p_)) ++p_;
        return p_ != from;
    }
    static bool is_name_char(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':' ||
               c == '-' || c == '.';
    }
    // A name: ASCII name characters, or characters beyond ASCII in well-formed UTF-8.
    bool name(std::string_view& out) {
        const char* from = p_;
        // The names of a property list's elements, at once.
        while (p_ < end_ && *p_ >= 'a' && *p_ <= 'z') ++p_;
        if (p_ == from && p_ < end_ && (*p_ == '-' || *p_ == '.' || (*p_ >= '0' && *p_ <= '9'))) return false;
        while (p_ < end_) {
            if (is_name_char(*p_)) {
                ++p_;
                continue;
            }
            const auto lead = static_cast<unsigned char>(*p_);
            const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
            if (!length || static_cast<std::size_t>(end_ - p_) < length || !can_hold_text({p_, length})) break;
            p_ += length;
        }
        out = std::string_view(from, static_cast<std::size_t>(p_ - from));
        return !out.empty();
    }
    // S? '=' S?
    bool equals() {
        skip_space();
        if (!take('=')) return false;
        skip_space();
        return true;
    }
    // A quoted literal; `out` is what lies between the quotes.
    bool quoted(std::string_view& out) {
        if (p_ == end_ || (*p_ != '"' && *p_ != '\'')) return false;
        const char quote = *p_++;
        const char* from = p_;
        while (p_ < end_ && *p_ != quote) ++p_;
        if (p_ == end_) return false;
        out = std::string_view(from, static_cast<std::size_t>(p_ - from));
        ++p_;
        return true;
    }

    // ---- the document around the root

    bool document(Value& root) {
        // A byte order mark, as editors on other systems put before UTF-8.
        take("\xEF\xBB\xBF");
        // "<?xml" and white space or the end: the declaration, as other names beginning so are
        // instructions of their own. It stands first or not at all: after white space, it is
        // damage, as after a comment.
        const bool spaced = skip_space();
        if (at("<?xml") && static_cast<std::size_t>(end_ - p_) > 5 && (is_space(p_[5]) || p_[5] == '?')) {
            if (spaced || !declaration()) return fail();
        }
        bool document_type = false;
        for (;;) {
            if (!misc()) return false;
            if (!at("<!DOCTYPE")) break;
            if (document_type) return fail();
            if (!doctype()) return false;
            document_type = true;
        }
        std::string_view element;
        bool empty = false;
        if (!take('<') || !name(element) || element != "plist") return fail("not a property list");
        if (!attributes(empty)) return false;
        if (empty) return fail();  // a list of nothing
        if (!misc()) return false;
        if (at("</")) return fail();
        if (!value(root, 0)) return false;
        if (!misc()) return false;
        if (!close_tag("plist")) return fail();
        if (!misc()) return false;
        return p_ == end_ || fail();
    }

    // version, then encoding and standalone, each in its place and quoted; nothing else. The
    // version and the encoding are names of their own letters, not checked further.
    static constexpr std::string_view kVersionCharacters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.:-";
    bool declaration() {
        p_ += 5;
        std::string_view v;
        if (!skip_space() || !take("version") || !equals() || !quoted(v)) return false;
        if (v.empty() || v.find_first_not_of(kVersionCharacters) != std::string_view::npos) return false;
        bool spaced = skip_space();
        if (spaced && take("encoding")) {
            if (!equals() || !quoted(v) || v.empty()) return false;
            const bool letter = (v[0] >= 'a' && v[0] <= 'z') || (v[0] >= 'A' && v[0] <= 'Z');
            if (!letter || v.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") !=
                               std::string_view::npos)
                return false;
            spaced = skip_space();
        }
        if (spaced && take("standalone")) {
            if (!equals() || !quoted(v) || (v != "yes" && v != "no")) return false;
            skip_space();
        }
        return take("?>");
    }

    // '<!DOCTYPE' S Name (S ExternalID)? S? ('[' declarations ']' S?)? '>'
    bool doctype() {
        p_ += 9;
        std::string_view element, literal;
        if (!skip_space() || !name(element)) return fail();
        const bool spaced = skip_space();
        if (spaced && take("SYSTEM")) {
            if (!skip_space() || !quoted(literal)) return fail();
        } else if (spaced && take("PUBLIC")) {
            if (!skip_space() || !quoted(literal) ||
                literal.find_first_not_of(" \r\nabcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-'()+,./:=?;!*#@$_%") !=
                    std::string_view::npos)
                return fail();
            if (!skip_space() || !quoted(literal)) return fail();
        }
        skip_space();
        if (take('[')) {
            if (!declarations()) return false;
            skip_space();
        }
        return take('>') || fail();
    }

    // The document type's own declarations, up to its ']': skipped, but an entity would change
    // what texts read as, so a list that declares one (or refers to one) is refused.
    bool declarations() {
        for (;;) {
            skip_space();
            if (take(']')) return true;
            if (at("<!--")) {
                if (!comment()) return false;
            } else if (at("<?")) {
                if (!instruction()) return false;
            } else if (at("<!ENTITY") || at("%")) {
                return fail("property list declares entities");
            } else if (take("<!")) {
                while (p_ < end_ && *p_ != '>') {
                    std::string_view literal;
                    if ((*p_ == '"' || *p_ == '\'') && !quoted(literal)) return fail();
                    if (p_ < end_ && *p_ != '>' && *p_ != '"' && *p_ != '\'') ++p_;
                }
                if (!take('>')) return fail();
            } else {
                return fail();
            }
        }
    }

    // White space, comments and processing instructions; false at text of any other kind.
    bool misc() {
        for (;;) {
            skip_space();
            if (p_ == end_) return true;
            if (*p_ != '<') return fail();
            if (end_ - p_ > 1 && p_[1] != '!' && p_[1] != '?') return true;  // a tag, as mostly
            if (at("<!--")) {
                if (!comment()) return false;
            } else if (at("<?")) {
                if (!instruction()) return false;
            } else {
                return true;
            }
        }
    }

    bool comment() {
        p_ += 4;
        for (;;) {
            const char* dashes = static_cast<const char*>(std::memchr(p_, '-', static_cast<std::size_t>(end_ - p_)));
            if (!dashes || end_ - dashes < 3) return fail();
            p_ = dashes + 1;
            if (*p_ != '-') continue;
            // "--" ends a comment, and only with the '>' after it.
            if (p_[1] != '>') return fail();
            p_ += 2;
            return true;
        }
    }

    bool instruction() {
        p_ += 2;
        std::string_view target;
        if (!name(target)) return fail();
        // Names beginning "xml" are reserved; the declaration comes first or not at all.
        if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
            return fail();
        if (!take("?>") && !(skip_space() && skip_past("?>"))) return fail();
        return true;
    }
    bool skip_past(std::string_view token) {
        std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        const auto found = rest.find(token);
        if (found == std::string_view::npos) return false;
        p_ += found + token.size();
        return true;
    }

    // ---- elements

    // After an element's name: its attributes, well-formed and read past, up to '>' or '/>'.
    // No attribute of a property list means anything, and its writers put one on the root at
    // most: an element with more than kMaxAttributes is refused before its names are compared.
    bool attributes(bool& empty) {
        empty = false;
        auto& seen = attribute_names_;
        seen.clear();
        for (;;) {
            const bool spaced = skip_space();
            if (take('>')) return distinct(seen);
            if (take("/>")) {
                empty = true;
                return distinct(seen);
            }
            std::string_view attribute, value;
            if (!spaced || !name(attribute)) return fail();
            if (seen.size() == kMaxAttributes) {
                p_ = attribute.data();
                return fail(kManyAttributes);
            }
            if (!equals() || !quoted(value)) return fail();
            if (value.find('<') != std::string_view::npos) return fail();
            for (std::size_t amp = value.find('&'); amp != std::string_view::npos; amp = value.find('&', amp + 1)) {
                std::string ignored;
                const char* kept = p_;
                p_ = value.data() + amp;
                const bool ok = reference(ignored);
                p_ = kept;
                if (!ok) return fail();
            }
            seen.push_back(attribute);
        }
    }

    // Whether the names of an element's attributes differ: sorted, each is compared with the
    // next rather than with every other. Else refused at the first name that repeats an earlier
    // one.
    bool distinct(std::vector<std::string_view>& names) {
        if (names.size() < 2) return true;
        std::sort(names.begin(), names.end(), [](std::string_view a, std::string_view b) {
            return a != b ? a < b : a.data() < b.data();
        });
        const char* repeat = nullptr;
        for (std::size_t i = 1; i < names.size(); ++i)
            if (names[i] == names[i - 1] && (!repeat || names[i].data() < repeat)) repeat = names[i].data();
        if (!repeat) return true;
        p_ = repeat;
        return fail(kRepeatedAttribute);
    }

    bool open_tag(std::string_view& element, bool& empty) {
        if (!take('<') || !name(element)) return fail();
        // The plain form: the name, then '>' or '/>' at once.
        empty = false;
        if (take('>')) return true;
        if (take("/>")) {
            empty = true;
            return true;
        }
        return attributes(empty);
    }

    bool close_tag(std::string_view element) {
        if (static_cast<std::size_t>(end_ - p_) < element.size() + 3 || p_[0] != '<' || p_[1] != '/' ||
            std::memcmp(p_ + 2, element.data(), element.size()) != 0)
            return false;
        p_ += 2 + element.size();
        skip_space();
        return take('>');
    }

    bool value(Value& out, int depth) {
        if (depth > kMaxDepth) return fail(kTooDeep);
        std::string_view element;
        bool empty = false;
        if (!open_tag(element, empty)) return false;
        if (element == "string") {
            if (empty)
                out = Value("");
            else if (!string_value(out))
                return false;
            return counted(out, depth);
        }
        if (element == "dict" || element == "array") {
            if (!tally_.container(static_cast<std::uint64_t>(depth))) return fail(tally_.why().c_str());
            if (element == "dict") return empty ? (out = Value::dictionary(), true) : dict(out, depth);
            return empty ? (out = Value::array(), true) : array(out, depth);
        }
        if (element == "true" || element == "false") {
            out = Value(element == "true");
            return counted(out, depth) && (empty || (misc() && (close_tag(element) || fail())));
        }
        if (element == "data") return empty ? (out = Value(Data()), counted(out, depth)) : data(out, depth);
        const char* (*leaf)(std::string_view, Value&) = nullptr;
        if (element == "integer")
            leaf = integer_from_text;
        else if (element == "date")
            leaf = date_from_text;
        else if (element == "real")
            leaf = real_from_text;
        else
            return fail();
        const char* text = p_;
        std::string_view plain;
        plain_ = true;
        if (!empty && !plain_text(element, plain)) return false;
        if (!plain_) {
            // Made of pieces: white space made one space wherever it runs, which changes no
            // number or date (white space counts only around one), so that padding takes no room.
            scratch_.clear();
            Spaced spaced{nullptr};
            if (!pieces(spaced, element)) return false;
            scratch_.reserve(spaced.length);
            p_ = text;
            spaced = Spaced{&scratch_};
            if (!pieces(spaced, element)) return false;
            plain = scratch_;
        }
        const char* refused = leaf(plain, out);
        // Said at the line of the text's first character, the fault being the whole text's;
        // where references or sections made the text, at the element's.
        const char* fault = plain_ && !empty ? text + std::min(plain.find_first_not_of(" \t\n\r"), plain.size()) : text;
        if (scratch_.capacity() > kKeptScratch) std::string().swap(scratch_);
        if (!refused) return counted(out, depth);
        p_ = fault;
        return fail(refused);
    }

    // A <data> that holds something, decoded where it stands or piece by piece: no copy of its
    // text is made, and its bytes get the room they take, once they are known to fit.
    bool data(Value& out, int depth) {
        const char* text = p_;
        std::string_view plain;
        if (!plain_text("data", plain)) return false;
        std::vector<std::uint8_t> bytes;
        std::size_t at = std::string_view::npos;
        const char* refused = nullptr;
        if (plain_) {
            const std::size_t characters = significant(plain);
            if (!tally_.room_for(data_memory(Base64Decoder::least(characters)))) return fail(tally_.why().c_str());
            refused = data_from_text(plain, characters, out, at);
        } else {
            Decoded counting{nullptr};
            if (!pieces(counting, "data")) return false;
            if (!tally_.room_for(data_memory(Base64Decoder::least(counting.characters))))
                return fail(tally_.why().c_str());
            bytes.reserve(Base64Decoder::room(counting.characters));
            Base64Decoder decoder(bytes);
            Decoded decoding{&decoder};
            p_ = text;
            if (!pieces(decoding, "data")) return false;
            if (decoding.damaged || !decoder.whole())
                refused = kDamaged;
            else
                out = Value(Data(std::move(bytes)));
        }
        if (!refused) return counted(out, depth);
        // Said at the line of the fault, or of the group cut short; where references or sections
        // made the text, at the element's.
        p_ = plain_ ? text + at : text;
        return fail(refused);
    }

    // Containers at one depth are read one after the other: the depth's list is this one's alone.
    bool dict(Value& out, int depth) {
        auto& entries = level(entries_, depth);
        std::string made;
        for (;;) {
            if (!misc()) return false;
            if (at("</")) {
                if (!close_tag("dict")) return fail();
                break;
            }
            std::string_view key;
            if (!take("<key>")) {  // else a key in another form: empty, with attributes
                std::string_view element;
                bool empty = false;
                if (!open_tag(element, empty)) return false;
                if (element != "key") return fail();
                if (!empty && !leaf_text(element, key, made)) return false;
            } else if (!leaf_text("key", key, made)) {
                return false;
            }
            if (!tally_.key(key, static_cast<std::uint64_t>(depth))) return fail(tally_.why().c_str());
            if (!misc()) return false;
            if (at("</")) return fail();  // a key without its value
            Value v;
            if (!value(v, depth + 1)) return false;
            entries.emplace_back(Key(key), std::move(v));
        }
        // A repeated key: the last value, in the first one's place.
        out = Value::dictionary(taken(entries));
        return true;
    }

    bool array(Value& out, int depth) {
        auto& items = level(items_, depth);
        for (;;) {
            if (!misc()) return false;
            if (at("</")) {
                if (!close_tag("array")) return fail();
                break;
            }
            Value v;
            if (!value(v, depth + 1)) return false;
            items.push_back(std::move(v));
        }
        out = Value::array();
        out.items() = taken(items);
        return true;
    }

    // Bytes that are not UTF-8, or characters XML does not allow, as they stand: no other reader
    // takes them, and a record holding them could never be written back. Each stretch of text
    // on its own, as it stands between markup: a character cut in two by a comment is no
    // character. Said at the line of the offending byte.
    bool carried(const char* from, const char* to) {
        const char* what = nullptr;
        const std::size_t fault = text_fault(std::string_view(from, static_cast<std::size_t>(to - from)), what);
        if (fault == std::string_view::npos) return true;
        p_ = from + fault;
        return fail((std::string("property list holds ") + what).c_str());
    }

    // ---- the texts of leaf elements, each read without a copy of it beside what it makes

    // A leaf's text, up to its end tag, when it stands in the document as it is, one stretch
    // of text: `text` views it there (plain_). Else (plain_ false) the text is made of pieces
    // (references, line ends, sections, with comments and instructions between them) and
    // nothing is read: p_ stays at its start for pieces().
    bool plain_text(std::string_view element, std::string_view& text) {
        const char* from = p_;
        while (p_ < end_ && *p_ != '<' && *p_ != '&' && *p_ != '\r') ++p_;
        plain_ = end_ - p_ > 1 && p_[0] == '<' && p_[1] == '/';
        if (!plain_) {
            p_ = from;
            return true;
        }
        if (!carried(from, p_)) return false;
        text = std::string_view(from, static_cast<std::size_t>(p_ - from));
        return close_tag(element) || fail();
    }

    // A <string>'s text, made once where the value keeps it: from where it stands, or counted
    // first and then made piece by piece. A text that would not fit is refused before it is made.
    bool string_value(Value& out) {
        const char* from = p_;
        std::string_view text;
        if (!plain_text("string", text)) return false;
        if (plain_) {
            if (!tally_.room_for(text_memory(text.size()))) return fail(tally_.why().c_str());
            out = Value(text);
            return true;
        }
        Collected counting{nullptr};
        if (!pieces(counting, "string")) return false;
        if (!tally_.room_for(text_memory(counting.length))) return fail(tally_.why().c_str());
        bool made = false;
        out = Value::text_filled(counting.length, [&](char* at) {
            Written writing{at, at + counting.length};
            p_ = from;
            made = pieces(writing, "string");
        });
        return made;
    }

    // A key's text: viewed where it stands, or made into `made` at the length it takes, counted
    // first, and viewed there. A text that would not fit is refused before it is made.
    bool leaf_text(std::string_view element, std::string_view& text, std::string& made) {
        const char* from = p_;
        if (!plain_text(element, text)) return false;
        if (plain_) return tally_.room_for(text_memory(text.size())) || fail(tally_.why().c_str());
        Collected counting{nullptr};
        if (!pieces(counting, element)) return false;
        if (!tally_.room_for(text_memory(counting.length))) return fail(tally_.why().c_str());
        made.clear();
        made.reserve(counting.length);
        Collected collecting{&made};
        p_ = from;
        if (!pieces(collecting, element)) return false;
        text = made;
        return true;
    }

    // What pieces() hands on, each piece as it is made: collected into a text, or counted
    // while `out` is null.
    struct Collected {
        std::string* out;
        std::size_t length = 0;
        void operator()(std::string_view piece) {
            if (out)
                out->append(piece);
            else
                length += piece.size();
        }
    };
    // Written where `at` points, up to `end`: the text was counted by a Collected.
    struct Written {
        char* at;
        char* end;
        void operator()(std::string_view piece) {
            const std::size_t n = std::min(piece.size(), static_cast<std::size_t>(end - at));
            if (n) std::memcpy(at, piece.data(), n);
            at += n;
        }
    };
    // As Collected, but each run of white space one space.
    struct Spaced {
        std::string* out;
        std::size_t length = 0;
        bool space = false;
        void operator()(std::string_view piece) {
            for (const char c : piece) {
                const bool is = is_space(c);
                if (is && space) continue;
                space = is;
                if (out)
                    *out += is ? ' ' : c;
                else
                    ++length;
            }
        }
    };
    // Decoded as base64, or the characters that are not white space counted while `decoder`
    // is null. The first fault is kept, and the rest is read for faults of its own kind.
    struct Decoded {
        Base64Decoder* decoder;
        std::size_t characters = 0;
        bool damaged = false;
        void operator()(std::string_view piece) {
            if (!decoder) {
                characters += significant(piece);
                return;
            }
            for (std::size_t i = 0; i < piece.size() && !damaged; ++i) damaged = !decoder->take(piece[i]);
        }
    };

    // The pieces of a leaf's text up to its end tag, each handed to `sink` as it is made:
    // references replaced, line ends made line feeds, character data sections taken as they
    // are, comments and instructions left out. Another element inside is damage.
    template <class Sink>
    bool pieces(Sink& sink, std::string_view element) {
        for (;;) {
            const char* from = p_;
            while (p_ < end_ && *p_ != '<' && *p_ != '&' && *p_ != '\r') ++p_;
            if (!carried(from, p_)) return false;
            sink(std::string_view(from, static_cast<std::size_t>(p_ - from)));
            if (p_ == end_) return fail();
            if (*p_ == '<' && end_ - p_ > 1 && p_[1] == '/') return close_tag(element) || fail();
            if (*p_ == '\r') {
                sink("\n");
                ++p_;
                if (p_ < end_ && *p_ == '\n') ++p_;
            } else if (*p_ == '&') {
                std::string made;  // a character: no allocation
                if (!reference(made)) return fail();
                sink(made);
            } else if (take("<![CDATA[")) {
                from = p_;
                if (!skip_past("]]>")) return fail();
                const char* to = p_ - 3;
                if (!carried(from, to)) return false;
                for (const char* c = from; c < to;) {
                    const char* run = c;
                    while (c < to && *c != '\r') ++c;
                    sink(std::string_view(run, static_cast<std::size_t>(c - run)));
                    if (c == to) break;
                    sink("\n");
                    if (++c < to && *c == '\n') ++c;
                }
            } else if (at("<!--")) {
                if (!comment()) return false;
            } else if (at("<?")) {
                if (!instruction()) return false;
            } else {
                return close_tag(element) || fail();
            }
        }
    }

    // '&' and what follows, up to ';': the five named characters, or a character by its
    // number, which XML allows (its number may name no control character but tab, line feed
    // and carriage return).
    bool reference(std::string& out) {
        static constexpr std::pair<std::string_view, char> kNamed[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        for (const auto& [named, c] : kNamed) {
            if (take(named)) {
                out += c;
                return true;
            }
        }
        if (!take("&#")) return false;
        const bool hex = take('x');
        char32_t code = 0;
        int digits = 0;
        for (; p_ < end_ && *p_ != ';'; ++p_, ++digits) {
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
            if (code > 0x10FFFF) return false;
        }
        if (digits == 0 || !take(';')) return false;
        const bool allowed = code == '\t' || code == '\n' || code == '\r' || (code >= 0x20 && code < 0xD800) ||
                             (code >= 0xE000 && code < 0xFFFE) || code >= 0x10000;
        if (!allowed) return false;
        append_utf8(out, code);
        return true;
    }
};

}  // namespace

Result<Value> parse(std::string_view bytes) {
    if (bytes.empty()) return Error{"empty property list"};
    if (bytes.size() > g_bounds.document) return Error{too_large("the property list", bytes.size())};
    if (bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00") return BinaryReader(bytes).read();
    // Refuse obvious non-XML early.
    const std::size_t mark = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    const auto first = bytes.find_first_not_of(" \t\r\n", mark);
    if (first == std::string_view::npos || bytes[first] != '<') return Error{"not a property list"};
    // XML cannot hold a NUL character.
    if (bytes.find('\0') != std::string_view::npos) return Error{kDamaged};
    return XmlReader(bytes).read();
}

std::string too_large(const std::string& path, std::uint64_t size) {
    return path + " is " + std::to_string(size) + " bytes, more than the " + std::to_string(g_bounds.document) +
           " bytes a property list may hold";
}

Result<Value> read_file(const std::string& path) {
    auto content = files::read(path, kMaxDocumentBytes);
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

std::optional<std::string> text_too_large(std::uint64_t length) {
    Tally tally;
    if (tally.text(length)) return std::nullopt;
    return tally.why();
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

LoweredBounds::LoweredBounds(std::size_t document_bytes, std::size_t value_bytes)
    : document_bytes_(g_bounds.document), value_bytes_(g_bounds.values) {
    g_bounds = {std::min<std::uint64_t>(document_bytes, kMaxDocumentBytes),
                std::min<std::uint64_t>(value_bytes, kMaxValueBytes)};
}

LoweredBounds::~LoweredBounds() { g_bounds = {document_bytes_, value_bytes_}; }

}  // namespace platform::plist
