// Local time stamps as the company records store them.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/value.h"

namespace platform {

// "%Y-%m-%d %H:%M:%S %z" in local time, e.g. "2026-12-12 06:15:00 +0100".
std::string local_timestamp(Date when = Date::now());
// Formats with any strftime pattern in local time.
std::string format_local(Date when, const std::string& pattern);
// Reads a stamp of the form above back; nothing when it does not match.
std::optional<Date> parse_local_timestamp(const std::string& text);

}  // namespace platform
