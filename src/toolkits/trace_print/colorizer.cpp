/*
 * Puts text between terminal colour sequences and quotes text for a POSIX shell. The colour
 * functions call wrap with a fixed weight and position, while apply gets the same pair from
 * lookup, so a colour chosen by name at run time gives the same bytes as a direct call. The only
 * shared state is the constant name table.
 */
#include <array>
#include <stdexcept>

#include "trace_print/trace_print.h"

namespace TracePrint {

namespace Colorizer {

namespace {

// The index of a name is the number wrap adds to 30, so the order must agree with the fixed
// positions in the colour functions below.
constexpr std::array<std::string_view, 8> kBaseNames = {"gray", "red", "green", "yellow",
                                                         "blue", "purple", "cyan", "white"};

// `position` must be 0 to 7: wrap(true, 1, "x") gives ESC "[1;31m", "x" and ESC "[0m". A reset
// inside the text ends the colour early.
std::string wrap(bool bold, int position, std::string_view text) {
    std::string out = "\x1b[";
    out += bold ? "1;" : "0;";
    out += std::to_string(30 + position);
    out += 'm';
    out += text;
    out += "\x1b[0m";
    return out;
}

// The position of a colour name in the base list and whether it is the bold form.
std::optional<std::pair<int, bool>> lookup(std::string_view color) {
    if (color == "black") return std::pair{0, false};
    if (color == "pale") return std::pair{7, false};
    for (std::size_t i = 0; i < kBaseNames.size(); ++i) {
        if (color == kBaseNames[i]) return std::pair{static_cast<int>(i), true};
        // The length test comes first, so the later substr calls stay in range. "greenish" has 5 +
        // 3 characters, starts with "green" and ends in "ish", which gives {2, false}.
        if (color.size() == kBaseNames[i].size() + 3 && color.substr(0, kBaseNames[i].size()) == kBaseNames[i] &&
            color.substr(kBaseNames[i].size()) == "ish")
            return std::pair{static_cast<int>(i), false};
    }
    return std::nullopt;
}

}  // namespace

std::string gray(std::string_view text) { return wrap(true, 0, text); }
std::string red(std::string_view text) { return wrap(true, 1, text); }
std::string green(std::string_view text) { return wrap(true, 2, text); }
std::string yellow(std::string_view text) { return wrap(true, 3, text); }
std::string blue(std::string_view text) { return wrap(true, 4, text); }
std::string purple(std::string_view text) { return wrap(true, 5, text); }
std::string cyan(std::string_view text) { return wrap(true, 6, text); }
std::string white(std::string_view text) { return wrap(true, 7, text); }
std::string grayish(std::string_view text) { return wrap(false, 0, text); }
std::string redish(std::string_view text) { return wrap(false, 1, text); }
std::string greenish(std::string_view text) { return wrap(false, 2, text); }
std::string yellowish(std::string_view text) { return wrap(false, 3, text); }
std::string blueish(std::string_view text) { return wrap(false, 4, text); }
std::string purpleish(std::string_view text) { return wrap(false, 5, text); }
std::string cyanish(std::string_view text) { return wrap(false, 6, text); }
std::string whiteish(std::string_view text) { return wrap(false, 7, text); }
std::string black(std::string_view text) { return grayish(text); }
std::string pale(std::string_view text) { return whiteish(text); }

bool is_color(std::string_view color) { return lookup(color).has_value(); }

std::string apply(std::string_view color, std::string_view text) {
    auto found = lookup(color);
    if (!found) throw std::invalid_argument("no colour named \"" + std::string(color) + "\"");
    return wrap(found->second, found->first, text);
}

}  // namespace Colorizer

std::string shellescape(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // A single-quoted shell text cannot hold a single quote, so the quotes are closed, the
        // character is added in double quotes, and they are opened again. Empty text still gives
        // one argument, ''.
        if (c == '\'') out += "'\"'\"'";
        else out += c;
    }
    out += '\'';
    return out;
}

}  // namespace TracePrint
