// The system log of the desktop side. A line goes to standard error (the system-log line of
// platform/foundation) unless a sink was installed, as tests do to read what was logged.
//
// The text is logged as it is: it is never used as a format, so a "%" in a name or a path
// cannot read arguments that are not there. Callers that build a message from a pattern with
// "%@" placeholders fill them with format_objects first.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::services {

using LogSink = std::function<void(std::string_view line)>;

void NSLog(std::string_view text);
// Installs a sink and returns the one it replaces; an empty function restores standard error.
LogSink set_log_sink(LogSink sink);

// The pattern with each "%@" replaced by the next argument in order and "%%" by "%"; other
// text, including other "%" sequences, stays as it is. Placeholders beyond the arguments
// are left standing.
std::string format_objects(std::string_view pattern, const std::vector<std::string>& arguments);

}  // namespace platform::services
