#include "platform/foundation/shaped_text.h"

#include <algorithm>

#include "platform/foundation/control_escape.h"

namespace platform {

namespace {

// Room for what is kept as it is; an escape takes a few bytes more, and the string grows then.
std::size_t room_for(std::string_view text, std::size_t characters) {
    return std::min(text.size(), characters * 4) + 32;
}

void append_size_when_cut(std::string& out, std::size_t taken, std::size_t size) {
    if (taken == size) return;
    out += "\xE2\x80\xA6 (";  // "…"
    out += std::to_string(size);
    out += " bytes)";
}

}  // namespace

std::string excerpt(std::string_view text, std::size_t characters) {
    std::string out;
    out.reserve(room_for(text, characters));
    append_size_when_cut(out, append_escaped(text, out, /*quote=*/false, characters), text.size());
    return out;
}

std::string quoted(std::string_view text, std::size_t characters) {
    std::string out;
    out.reserve(room_for(text, characters) + 2);
    out += '"';
    const std::size_t taken = append_escaped(text, out, /*quote=*/true, characters);
    out += '"';
    append_size_when_cut(out, taken, text.size());
    return out;
}

}  // namespace platform
