/*
 * Turns a Date into local time text through strftime, and reads a stamp with its zone offset back
 * as an instant in whole seconds.
 */
#include "platform/foundation/time_format.h"

#include <cmath>
#include <ctime>

namespace platform {

std::string format_local(Date when, const std::string& pattern) {
    // floor keeps a time before 1970 in its own second: -0.5 becomes -1, where the cast alone
    // would give 0.
    std::time_t t = static_cast<std::time_t>(std::floor(when.seconds));
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[256];
    // A text that does not fit the buffer makes strftime return 0, and the result is then empty.
    std::size_t n = std::strftime(buf, sizeof buf, pattern.c_str(), &tm);
    return std::string(buf, n);
}

std::string local_timestamp(Date when) { return format_local(when, "%Y-%m-%d %H:%M:%S %z"); }

std::optional<Date> parse_local_timestamp(const std::string& text) {
    std::tm tm{};
    int y, mo, d, h, mi, s;
    char sign;
    int off;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d %c%4d", &y, &mo, &d, &h, &mi, &s, &sign, &off) != 8)
        return std::nullopt;
    if (sign != '+' && sign != '-') return std::nullopt;
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    std::time_t utc = timegm(&tm);
    if (utc == static_cast<std::time_t>(-1)) return std::nullopt;
    // "+0530" is read as 530: 5 * 3600 + 30 * 60 = 19800 seconds, taken off the clock time that
    // timegm read as UTC.
    int offset = (off / 100) * 3600 + (off % 100) * 60;
    if (sign == '-') offset = -offset;
    return Date{static_cast<double>(utc - offset)};
}

}  // namespace platform
