// Log lines hold text from outside (serial numbers, replies, names an administrator typed). A
// carriage return or line feed in such a text would end the line early and let the rest pass
// for a line of its own, and other control characters can rewrite a terminal showing the log.
// Every line writer therefore shows C0 control characters as visible escapes: "\r", "\n" and
// "\t" by name, the others as "\x" and two lower-case hex digits ("\x1b"). Everything else,
// a backslash and bytes above 0x7F included, is kept as it is, and the escaping is done in one
// place per line so that no text is escaped twice.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Appends `text`, escaped, to `out`: anything with push_back(char) and append(first, last).
template <typename Out>
void append_escaping_controls(std::string_view text, Out& out) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char* run = text.data();
    const char* end = text.data() + text.size();
    for (const char* p = run; p != end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x20) continue;
        out.append(run, p);
        out.push_back('\\');
        switch (c) {
            case '\n': out.push_back('n'); break;
            case '\r': out.push_back('r'); break;
            case '\t': out.push_back('t'); break;
            default:
                out.push_back('x');
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
        run = p + 1;
    }
    out.append(run, end);
}

inline std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    append_escaping_controls(text, out);
    return out;
}

}  // namespace platform
