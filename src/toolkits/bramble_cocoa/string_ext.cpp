/*
 * Converts texts between naming styles, percent-escapes and unescapes them, encodes them as data
 * and reads them as colours. The naming functions look for ASCII letters and digits byte by byte
 * but change case through map_case, which works on whole UTF-8 code points. URL encoding turns the
 * text into bytes of the wanted encoding before escaping; decoding runs the same two steps
 * backwards. Colours are looked up by camelized name first and parsed as hexadecimal only if that
 * finds nothing.
 */
#include "bramble_cocoa/string_ext.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

#include "bramble_cocoa/helpers.h"
#include "platform/runtime/object.h"

namespace Bramble::String {

using platform::Value;

namespace {

// Applies `map` to the first `count` code points of `text` (all of them when -1).
// Bytes that are not UTF-8 stay as they are.
std::string map_case(std::string_view text, UChar32 (*map)(UChar32), int count = -1) {
    // The mapping is one code point to one, so a letter whose capital form needs two letters, such
    // as ß, stays as it is. A mapped letter may take more or fewer bytes than before, so the
    // reserved size is only an estimate.
    std::string out;
    out.reserve(text.size());
    int32_t i = 0;
    const auto length = static_cast<int32_t>(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        // Moves i past one code point, or past an ill-formed sequence, for which c comes out
        // negative.
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || count == 0) {
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        } else {
            uint8_t buf[U8_MAX_LENGTH];
            int32_t n = 0;
            UBool error = false;
            U8_APPEND(buf, n, U8_MAX_LENGTH, map(c), error);
            (void)error;  // a mapped code point always fits
            out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
        }
        // Unmapped bytes use up the count too: after an ill-formed first byte, upper_first raises
        // nothing. A count of -1 is not decremented and so never reaches the 0 that stops the
        // mapping.
        if (count > 0) --count;
    }
    return out;
}

std::string lower(std::string_view text) { return map_case(text, u_tolower); }
std::string upper_first(std::string_view text) { return map_case(text, u_toupper, 1); }
std::string lower_first(std::string_view text) { return map_case(text, u_tolower, 1); }

// `from` must not be empty, since an empty text is found at every position and the loop would not
// end. The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

bool lower_mode(const Value& first_letter) {
    if (!first_letter.truthy()) return true;
    // Only the name: a text "lower" is a true value like any other.
    return first_letter.is_symbol() && first_letter.as_symbol().name == "lower";
}

// These tests do not depend on the C locale, and they answer false for the bytes of multi-byte
// UTF-8 characters, which may be negative as char.
bool ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool ascii_alnum(char c) { return ascii_upper(c) || ascii_lower(c) || ascii_digit(c); }

constexpr char kHex[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
    return ascii_alnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// What may stand in a URL as it is: the unreserved characters, the reserved ones and "#".
bool url_legal(unsigned char c) {
    // "%" is not in the list, so a text that already holds escapes has them escaped again: %20
    // becomes %2520.
    return unreserved(c) || std::string_view("!*'();:@&=+$,/?#").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string escape(std::string_view bytes, bool (*keep)(unsigned char)) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // Unsigned before the shift: a byte such as 0xC3 must give the digits 12 and 3 (%C3),
        // whereas a negative char would index outside kHex.
        auto c = static_cast<unsigned char>(ch);
        if (keep(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: for "%4" i + 2 is 2, equal to the size, so it is refused, while
        // "%41" passes and gives 4 * 16 + 1 = 65, the letter A. A "+" is copied as it is, not read
        // as a space.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// Being noreturn, it may end a branch or a whole function that has to answer a value, as in
// to_color.
[[noreturn]] void refuse() { throw platform::runtime::ArgumentError("ArgumentError"); }

}  // namespace

// The naming-style conversions scan by hand: the standard library's regular expressions recurse
// once per character matched and overflow the stack on a long word.

std::string camelize(std::string_view text, const Value& first_letter) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (c != '_' && c != '/') {
            out += c;
            ++i;
            continue;
        }
        // The word ends at the first character that is not an ASCII letter or digit, and the rest
        // is copied unchanged: user_first-name gives UserFirst-name.
        std::size_t end = i + 1;
        while (end < text.size() && ascii_alnum(text[end])) ++end;
        if (c == '/') out += '/';
        out += upper_first(lower(text.substr(i + 1, end - i - 1)));
        i = end;
    }
    // Comes after the words are joined, so it also governs a text with a leading underscore: _user
    // gives User, or user in lower mode. Slashes become "::" only after that.
    out = lower_mode(first_letter) ? lower_first(out) : upper_first(out);
    return replace_all(std::move(out), "/", "::");
}

std::string underscore(std::string_view text) {
    std::string step = replace_all(std::string(text), "::", "/");

    // XMLParser → XML_Parser: a run of capitals and digits that ends in a capital starting a
    // lower-case word is split before that capital.
    std::string split;
    split.reserve(step.size() + 8);
    for (std::size_t i = 0; i < step.size();) {
        if (!ascii_upper(step[i]) && !ascii_digit(step[i])) {
            split += step[i++];
            continue;
        }
        std::size_t end = i;
        while (end < step.size() && (ascii_upper(step[end]) || ascii_digit(step[end]))) ++end;
        // In XMLParser the run is XMLP and an "a" follows, so XML is written, then "_" and P. A
        // lone capital, as in User, is a run of one and gets no underscore.
        bool word_follows = end - i >= 2 && ascii_upper(step[end - 1]) && end < step.size() && ascii_lower(step[end]);
        if (word_follows) {
            split.append(step, i, end - 1 - i);
            split += '_';
            split += step[end - 1];
        } else {
            split.append(step, i, end - i);
        }
        i = end;
    }

    // userName → user_Name
    std::string words;
    words.reserve(split.size() + 8);
    for (std::size_t i = 0; i < split.size();) {
        // Digits count as the end of a word here, so user2Name becomes user2_Name. Skipping both
        // characters misses no boundary, since a capital cannot be the left half of one.
        if (i + 1 < split.size() && (ascii_lower(split[i]) || ascii_digit(split[i])) && ascii_upper(split[i + 1])) {
            words += split[i];
            words += '_';
            words += split[i + 1];
            i += 2;
        } else {
            words += split[i++];
        }
    }
    // Lower-casing has to be last, because both passes find the word boundaries by the capitals.
    return lower(replace_all(std::move(words), "-", "_"));
}

std::optional<std::string> to_url_encoded(std::string_view text, std::optional<std::int64_t> encoding,
                                          bool string_method) {
    if (string_method) {
        auto bytes = encode_text(text, cf_encoding_of_ns(encoding.value_or(NSUTF8StringEncoding)));
        if (!bytes) return std::nullopt;
        return escape(*bytes, url_legal);
    }
    auto bytes = encode_text(text, cf_encoding(encoding.value_or(kCFStringEncodingUTF8)));
    if (!bytes) return std::nullopt;
    return escape(*bytes, unreserved);
}

std::optional<std::string> to_url_decoded(std::string_view text, std::optional<std::int64_t> encoding,
                                          bool string_method) {
    // Resolved before the text is looked at, so an unknown encoding is refused even when the
    // escapes are malformed too.
    std::int64_t cf = string_method ? cf_encoding_of_ns(encoding.value_or(NSUTF8StringEncoding))
                                    : cf_encoding(encoding.value_or(kCFStringEncodingUTF8));
    auto bytes = unescape(text);
    if (!bytes) return std::nullopt;
    return decode_text(*bytes, cf);
}

std::optional<platform::Data> to_encoded_data(std::string_view text, std::int64_t encoding) {
    auto bytes = encode_text(text, cf_encoding_of_ns(encoding));
    if (!bytes) return std::nullopt;
    return platform::Data(*bytes);
}

std::shared_ptr<platform::appkit::NSColor> to_color(std::string_view text) {
    // dark_gray is looked up as darkGrayColor. A name that is found wins over a hexadecimal
    // reading.
    if (auto named = platform::appkit::NSColor::named(camelize(text, Value::symbol("lower")) + "Color")) return named;

    std::string code;
    for (char c : text)
        if (c != '#') code += c;
    // Three-digit codes double each digit by multiplying by 17: F is 15 * 17 = 255 and 8 is 136,
    // or 0x88. Characters that are no digits add no number, so F0G yields two numbers and is
    // refused below.
    std::vector<int> numbers;
    if (code.size() == 3) {
        for (char c : code)
            if (int d = hex_digit(c); d >= 0) numbers.push_back(d * 17);
    } else if (code.size() == 6 || code.size() == 8) {
        // Pairs from the left, without overlap, stepping over characters that start none.
        for (std::size_t i = 0; i + 1 < code.size();) {
            int high = hex_digit(code[i]), low = hex_digit(code[i + 1]);
            if (high >= 0 && low >= 0) {
                numbers.push_back(high * 16 + low);
                i += 2;
            } else {
                ++i;
            }
        }
    } else {
        refuse();
    }
    if (numbers.size() == 3) return rgb_color(numbers[0], numbers[1], numbers[2]);
    // Alpha is written first but passed last: 80FF0000 gives 128, 255, 0, 0 and so red 255, green
    // 0, blue 0, alpha 128. The count of numbers, not the length of the code, picks the form.
    if (numbers.size() == 4) return rgba_color(numbers[1], numbers[2], numbers[3], numbers[0]);
    refuse();
}

}  // namespace Bramble::String
