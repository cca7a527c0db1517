// What every log line writer does to a message before it shows it.
//
// Log lines are read by more people than a dashboard's API key is meant for (the journal by
// the adm group, the log folder by the administrators' group), and the texts they carry come
// from everywhere: URLs with their query, headers, printed records and replies. So the value of
// every API key a message names is shown as "…" (U+2026), in each form a key travels in:
//
//   api_key=VALUE                            a query or form body: up to "&", "#", a blank, a
//                                            quote, "<", ">", ",", ";", ")", "]", "}" or "\"
//   "APIKey" => "VALUE"                      a printed dictionary; ":" and "=" likewise, and
//                                            quoted or not, the quotes plain or escaped
//   <key>APIKey</key> <string>VALUE</string>  a property list
//
// The name is matched without regard to case, with or without one "_" or "-" between "api" and
// "key" (api_key, APIKey, Api-Key). An empty value stays empty. The rest of the text is kept,
// its control characters escaped (control_escape.h).
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/foundation/control_escape.h"

namespace platform {

inline constexpr std::string_view kHiddenValue = "\xE2\x80\xA6";  // "…"

// The first API key value in `text` at or after `from`: its offset, with `end` set to the
// offset just past it; std::string_view::npos when there is none.
std::size_t find_secret_value(std::string_view text, std::size_t from, std::size_t& end);

// Appends `text` as a log line shows it to `out` (anything with push_back(char) and
// append(first, last)): API key values hidden, control characters escaped.
template <typename Out>
void append_log_text(std::string_view text, Out& out) {
    std::size_t at = 0;
    std::size_t end = 0;
    for (std::size_t begin; (begin = find_secret_value(text, at, end)) != std::string_view::npos; at = end) {
        append_escaping_controls(text.substr(at, begin - at), out);
        out.append(kHiddenValue.data(), kHiddenValue.data() + kHiddenValue.size());
    }
    append_escaping_controls(text.substr(at), out);
}

}  // namespace platform
