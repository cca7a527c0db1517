// Small text helpers shared by the store, the agent and their tests.
#pragma once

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

}  // namespace platform
