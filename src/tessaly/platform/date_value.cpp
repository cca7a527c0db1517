#include "tessaly/platform/date_value.h"

#include <cstdint>

#include "platform/appkit/range.h"
#include "platform/appkit/text_detection.h"

namespace tessaly {

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

unsigned days_in_month(unsigned y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// The whole text as the agent writes a stamp, "2015-06-01 14:05:09 -0500", every field in
// range; nullopt for anything else.
std::optional<platform::Date> agent_stamp(std::string_view t) {
    static constexpr std::string_view shape = "0000-00-00 00:00:00 +0000";
    if (t.size() != shape.size()) return std::nullopt;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const char c = t[i];
        const bool fits = shape[i] == '0' ? (c >= '0' && c <= '9') : shape[i] == '+' ? (c == '+' || c == '-') : c == shape[i];
        if (!fits) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t digits) {
        unsigned n = 0;
        for (std::size_t i = at; i < at + digits; ++i) n = n * 10 + static_cast<unsigned>(t[i] - '0');
        return n;
    };
    const unsigned year = number(0, 4), month = number(5, 2), day = number(8, 2);
    const unsigned hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
    const unsigned zone_hours = number(21, 2), zone_minutes = number(23, 2);
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 || second > 59 ||
        zone_hours > 23 || zone_minutes > 59)
        return std::nullopt;
    const std::int64_t offset = (t[20] == '-' ? -1 : 1) * static_cast<std::int64_t>(zone_hours * 3600 + zone_minutes * 60);
    const std::int64_t local = days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    return platform::Date{static_cast<double>(local - offset)};
}

}  // namespace

std::optional<platform::Date> dateValue(std::string_view text) {
    // Nearly every text is one stamp exactly as the agent writes it; reading that form
    // directly spares a table of a thousand rows the detector's patterns.
    if (auto stamp = agent_stamp(text)) return stamp;
    // The detector answers in order of position, so the last one is the one that stands.
    auto found = platform::appkit::find_dates(platform::appkit::to_utf16(text));
    if (found.empty()) return std::nullopt;
    return found.back().date;
}

}  // namespace tessaly
