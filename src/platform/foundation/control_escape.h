// Log lines, standard output and alerts hold text from outside (serial numbers, replies, names
// an administrator typed or a member planted). A carriage return or line feed in such a text
// would end the line early and let the rest pass for a line of its own; other control
// characters rewrite a terminal showing it (erase a line, set the window's title), and the
// journal stores a message with bytes that are not UTF-8 as a blob nobody can read. So every
// writer of such text shows each control character and each stray byte as a visible escape:
//
//   "\r", "\n", "\t"        by name
//   "\x1b", "\x7f"          the other C0 controls and DEL, as "\x" and two lower-case hex digits
//   "\u009b"                a C1 control (U+0080 to U+009F) written as UTF-8, by its code point
//   "\x9b", "\xff"          a byte that is not part of well-formed UTF-8 (a C1 control written
//                           as a single byte among them): each such byte
//
// Everything else is kept as it is: printable ASCII, a backslash, well-formed UTF-8 text. An
// ordinary line is thus written byte for byte as it was given, and the escaping is done in one
// place per line so that no text is escaped twice.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

namespace control_escape_detail {

inline constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence of two bytes or more at `p` (before `end`),
// with its code point in `code`; 0 when the bytes there are not one.
inline std::size_t utf8_sequence(const unsigned char* p, const unsigned char* end, char32_t& code) {
    const unsigned char lead = *p;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong form
        if (lead == 0xED) high = 0x9F;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlong form
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) return 0;
    code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    return length;
}

template <typename Out>
void append_hex_escape(Out& out, char prefix, unsigned value, int digits) {
    out.push_back('\\');
    out.push_back(prefix);
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kHex[(value >> shift) & 0xF]);
}

}  // namespace control_escape_detail

// Appends `text` to `out` (anything with push_back(char) and append(first, last)), escaped as
// above, and with `quote` a double quote and a backslash escaped too ("\"", "\\"), as a quoted
// text shows them. Takes at most `characters` characters of `text`: a well-formed UTF-8
// sequence or a byte shown as an escape is one. Answers how many bytes of `text` it took, so
// that its work and what it appends follow what it keeps, never the whole text.
template <typename Out>
std::size_t append_escaped(std::string_view text, Out& out, bool quote = false,
                           std::size_t characters = std::string_view::npos) {
    using namespace control_escape_detail;
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = begin + text.size();
    const auto* run = begin;  // the start of what is kept as it is, not appended yet
    const auto* p = begin;
    const auto flush = [&] { out.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p)); };
    for (std::size_t taken = 0; p != end && taken < characters; ++taken) {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x7F) {
            if (!quote || (c != '"' && c != '\\')) {
                ++p;
                continue;
            }
            flush();
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
            run = ++p;
            continue;
        }
        if (c >= 0x80) {
            char32_t code = 0;
            if (const std::size_t length = utf8_sequence(p, end, code); length != 0) {
                if (code >= 0xA0) {
                    p += length;
                    continue;
                }
                flush();
                append_hex_escape(out, 'u', code, 4);
                run = p += length;
                continue;
            }
        }
        flush();
        switch (c) {
            case '\n': out.push_back('\\'); out.push_back('n'); break;
            case '\r': out.push_back('\\'); out.push_back('r'); break;
            case '\t': out.push_back('\\'); out.push_back('t'); break;
            default: append_hex_escape(out, 'x', c, 2);
        }
        run = ++p;
    }
    flush();
    return static_cast<std::size_t>(p - begin);
}

// Appends `text`, escaped, to `out`: what every log line writer does to a message.
template <typename Out>
void append_escaping_controls(std::string_view text, Out& out) {
    append_escaped(text, out);
}

// Whether `text` holds anything that an escape shows: a control character or a stray byte.
inline bool holds_controls(std::string_view text) {
    struct Count {
        std::size_t bytes = 0;
        void push_back(char) { ++bytes; }
        void append(const char* first, const char* last) { bytes += static_cast<std::size_t>(last - first); }
    } count;
    append_escaped(text, count);
    return count.bytes != text.size();
}

inline std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaping_controls(text, out);
    return out;
}

}  // namespace platform
