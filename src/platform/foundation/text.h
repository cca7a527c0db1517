// Small text helpers shared by the store, the agent and their tests.
#pragma once

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace platform {

// The text without white space (blank, tab, line feed, carriage return, form feed, vertical
// tab) at either end.
inline std::string trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(space);
    return std::string(text.substr(first, last - first + 1));
}

// Whether two texts hold the same bytes, compared eight at a time in line: the names that
// method and route lookups compare are short, and a call into the library's comparison
// costs more than the comparing.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) {
    std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    auto word = [](const char* at) {
        std::uint64_t w;
        std::memcpy(&w, at, sizeof w);
        return w;
    };
    if (n < 8) {
        for (std::size_t i = 0; i < n; ++i)
            if (p[i] != q[i]) return false;
        return true;
    }
    for (std::size_t i = 0; i + 8 < n; i += 8)
        if (word(p + i) != word(q + i)) return false;
    // The last eight bytes, overlapping the words already compared.
    return word(p + n - 8) == word(q + n - 8);
}

// Appends the code point in UTF-8.
inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The shortest text of a finite `d` in printf's "%.<precision>g" form (general) or "%.<precision>e"
// form (scientific) that reads back as `d`. The same in every locale: a desktop set to German
// would have printf write "1,5", which no reader of a record, a JSON body or a log takes for a
// number.
inline std::string shortest_real(double d, std::chars_format format) {
    char buf[40];
    std::to_chars_result written{};
    for (int precision = format == std::chars_format::general ? 1 : 0; precision <= 17; ++precision) {
        written = std::to_chars(buf, buf + sizeof buf, d, format, precision);
        double back = 0;
        std::from_chars(buf, written.ptr, back);
        if (back == d) break;
    }
    return std::string(buf, written.ptr);
}

// The shortest "%g" text that reads back as `d` (1.5, 0.1, 1e+300, -0), and "nan", "inf" or
// "-inf" for the rest, in every locale.
inline std::string real_text(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    return shortest_real(d, std::chars_format::general);
}

// printf's "%.<precision>g" ("%g" by default), with a decimal point in every locale.
inline std::string real_text(double d, int precision) {
    char buf[48];
    const auto written = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, precision);
    return std::string(buf, written.ptr);
}

// The number a text begins with, as strtod reads it (white space first, a sign, digits, an
// exponent, "inf", "nan", beyond a double's range an infinity), but with a decimal point in
// every locale; 0 when it begins with none.
inline double leading_real(const std::string& text) {
    static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return ::strtod_l(text.c_str(), nullptr, c_locale);
}

}  // namespace platform
