#include "tessaly/platform/date_value.h"

#include <string>

#include "platform/appkit/range.h"
#include "platform/appkit/text_detection.h"
#include "platform/foundation/time_format.h"

namespace tessaly {

namespace {

unsigned days_in_month(unsigned y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// The whole text as the agent writes a stamp, "2015-06-01 14:05:09 -0500", every field in
// range (the store's reader would roll a 13th month or a 30 February over into a real date);
// nullopt for anything else.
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
    return platform::parse_local_timestamp(std::string(t));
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
