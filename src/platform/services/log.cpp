/*
 * Passes log lines to one replaceable sink or, while none is installed, to the system log, and
 * separately fills "%@" patterns for callers.
 */
#include "platform/services/log.h"

#include <utility>

#include "platform/foundation/system_log.h"

namespace platform::services {

namespace {

LogSink& installed_sink() {
    static LogSink sink;
    return sink;
}

}  // namespace

void NSLog(std::string_view text) {
    if (const LogSink& sink = installed_sink())
        sink(text);
    else
        platform::system_log(text);
}

// Returning the old sink lets a test put it back when it is done.
LogSink set_log_sink(LogSink sink) { return std::exchange(installed_sink(), std::move(sink)); }

std::string format_objects(std::string_view pattern, const std::vector<std::string>& arguments) {
    std::string out;
    out.reserve(pattern.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // A "%" at the very end has no partner and is copied as it is.
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == '%') {
                out += '%';
                ++i;
                continue;
            }
            if (pattern[i + 1] == '@' && next < arguments.size()) {
                // Inserted text is not scanned again: "%@: %d 100%%" with the argument "a%@" gives
                // "a%@: %d 100%".
                out += arguments[next++];
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

}  // namespace platform::services
