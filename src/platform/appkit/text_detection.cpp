/*
 * Finds web addresses and written dates in UTF-16 text and returns each with the range it
 * occupies. Both searches first project the text to one byte per UTF-16 unit, so byte offsets
 * serve directly as NSRange positions. Addresses come from a single left-to-right scan that
 * matches a prefix, runs to the end of the address characters and trims sentence punctuation.
 * Dates come from four regular expressions run in turn, where an earlier pattern keeps its place
 * against later ones and calendar checks discard impossible values. Neither search keeps state
 * between calls apart from constant tables and compiled patterns.
 */
#include "platform/appkit/text_detection.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <optional>
#include <regex>
#include <string_view>

namespace platform::appkit {

namespace {

// The text with one byte per UTF-16 unit, anything outside ASCII as a byte that no pattern
// matches, so that positions found in it are positions in the text.
std::string ascii_projection(const std::u16string& text) {
    std::string out(text.size(), '\x01');
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] < 0x80) out[i] = static_cast<char>(text[i]);
    return out;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The prefix must be lower case, since only the text is folded. The position must not exceed the
// text's size, or the unsigned subtraction wraps.
bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[at + i])) != prefix[i]) return false;
    return true;
}

// The filler byte 0x01 falls below the space, so a character outside ASCII ends an address.
bool address_char(char c) {
    if (c <= ' ' || c >= 0x7F) return false;
    return std::string_view("<>\"{}|\\^`").find(c) == std::string_view::npos;
}

// Drops what closes the sentence rather than the address.
std::size_t trim_address_end(std::string_view text, std::size_t begin, std::size_t end) {
    while (end > begin) {
        char last = text[end - 1];
        if (std::string_view(".,;:!?'\"").find(last) != std::string_view::npos) {
            --end;
            continue;
        }
        if (last == ')' || last == ']') {
            char open = last == ')' ? '(' : '[';
            std::string_view inside = text.substr(begin, end - begin);
            auto opens = std::count(inside.begin(), inside.end(), open);
            auto closes = std::count(inside.begin(), inside.end(), last);
            if (closes > opens) {
                --end;
                continue;
            }
        }
        break;
    }
    return end;
}

const std::vector<std::string_view>& schemes() {
    static const std::vector<std::string_view> list = {"https://", "http://", "ftp://", "file://", "mailto:", "www."};
    return list;
}

// Only the first three letters count, so "Sept" and "September" both give 9. An unknown name gives
// 0, which valid_day rejects.
int month_number(std::string name) {
    static const char* const names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 12; ++i)
        if (name.compare(0, 3, names[i]) == 0) return i + 1;
    return 0;
}

bool valid_day(int year, int month, int day) {
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is checked before it indexes the table. February allows 29 here, and the leap rule
    // below then refuses it for 1900 but not for 2000.
    if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

struct Parts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool zoned = false;
    long offset = 0;  // seconds east of UTC
};

std::optional<platform::Date> to_date(const Parts& p) {
    // Second 60 is let through for leap seconds; the time functions carry it into the next minute.
    if (!valid_day(p.year, p.month, p.day) || p.hour > 23 || p.minute > 59 || p.second > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    // Local time minus its offset is UTC: 12:00 at +02:00 becomes 10:00.
    if (p.zoned) return platform::Date{static_cast<double>(timegm(&tm) - p.offset)};
    // Without a zone the parts are local time, and -1 lets mktime work out whether daylight saving
    // applies.
    tm.tm_isdst = -1;
    return platform::Date{static_cast<double>(std::mktime(&tm))};
}

// Needs four digits unless the zone is empty or Z, which the ISO pattern ensures. "+05:30" gives 5
// * 3600 + 30 * 60 = 19800.
long zone_offset(const std::string& zone) {
    if (zone.empty() || zone == "Z" || zone == "z") return 0;
    int sign = zone[0] == '-' ? -1 : 1;
    std::string digits;
    for (char c : zone)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    return sign * (std::stol(digits.substr(0, 2)) * 3600 + std::stol(digits.substr(2, 2)) * 60);
}

}  // namespace

std::vector<DetectedLink> find_web_addresses(const std::u16string& utf16) {
    std::string text = ascii_projection(utf16);
    std::vector<DetectedLink> found;
    for (std::size_t i = 0; i < text.size();) {
        if (i > 0 && word_char(text[i - 1])) {
            ++i;
            continue;
        }
        std::string_view scheme;
        for (std::string_view s : schemes())
            if (starts_with_nocase(text, i, s)) {
                scheme = s;
                break;
            }
        if (scheme.empty()) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && address_char(text[end])) ++end;
        end = trim_address_end(text, i, end);
        // An address needs something after its scheme, and "www." a name after the dot.
        if (end <= i + scheme.size() || !word_char(text[i + scheme.size()])) {
            i += scheme.size();
            continue;
        }
        std::string address = text.substr(i, end - i);
        found.push_back(DetectedLink{NSRange{i, end - i}, scheme == "www." ? "http://" + address : address});
        i = end;
    }
    return found;
}

std::vector<DetectedDate> find_dates(const std::u16string& utf16) {
    std::string text = ascii_projection(utf16);
    // The inner groups do not capture, so the month is one group and the day and year keep their
    // numbers in both patterns below.
    static const std::string month = "(Jan(?:uary)?|Feb(?:ruary)?|Mar(?:ch)?|Apr(?:il)?|May|June?|July?|Aug(?:ust)?|"
                                     "Sep(?:t(?:ember)?)?|Oct(?:ober)?|Nov(?:ember)?|Dec(?:ember)?)";
    static const std::regex iso(
        R"((\d{4})-(\d{2})-(\d{2})(?:[ T](\d{2}):(\d{2})(?::(\d{2}))?(?: ?(Z|[+-]\d{2}:?\d{2}))?)?)");
    static const std::regex us(R"((\d{1,2})/(\d{1,2})/(\d{4}))");
    static const std::regex month_first(month + R"(\.? (\d{1,2})(?:st|nd|rd|th)?,? (\d{4}))", std::regex::icase);
    static const std::regex day_first(R"((\d{1,2}) )" + month + R"(\.?,? (\d{4}))", std::regex::icase);

    std::vector<DetectedDate> found;
    auto overlaps = [&](std::size_t begin, std::size_t end) {
        for (const auto& d : found)
            if (begin < NSMaxRange(d.range) && d.range.location < end) return true;
        return false;
    };
    auto scan = [&](const std::regex& pattern, auto parts_of) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
            const std::smatch& m = *it;
            auto begin = static_cast<std::size_t>(m.position(0));
            std::size_t end = begin + static_cast<std::size_t>(m.length(0));
            // Rejects a piece of a longer run: in "12024-03-05" the pattern matches from the
            // second digit, but the "1" before it rules the match out.
            if ((begin > 0 && word_char(text[begin - 1])) || (end < text.size() && word_char(text[end]))) continue;
            if (overlaps(begin, end)) continue;
            // An impossible date is not recorded, so its place stays open to the later patterns.
            if (auto date = to_date(parts_of(m))) found.push_back(DetectedDate{NSRange{begin, end - begin}, *date});
        }
    };
    // Missing time groups become 0, so a bare date means midnight. The patterns allow at most four
    // digits, which keeps stoi in range.
    auto number = [](const std::ssub_match& s) { return s.matched ? std::stoi(s.str()) : 0; };
    scan(iso, [&](const std::smatch& m) {
        Parts p{number(m[1]), number(m[2]), number(m[3]), number(m[4]), number(m[5]), number(m[6])};
        if (m[7].matched) {
            p.zoned = true;
            p.offset = zone_offset(m[7].str());
        }
        return p;
    });
    // Slashed dates are read month first: 3/4/2024 is 4 March, and 13/4/2024 is dropped rather
    // than swapped.
    scan(us, [&](const std::smatch& m) { return Parts{number(m[3]), number(m[1]), number(m[2])}; });
    scan(month_first, [&](const std::smatch& m) { return Parts{number(m[3]), month_number(m[1].str()), number(m[2])}; });
    scan(day_first, [&](const std::smatch& m) { return Parts{number(m[3]), month_number(m[2].str()), number(m[1])}; });
    // Results were appended pattern by pattern; sorting restores text order, with no ties because
    // ranges never overlap.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.range.location < b.range.location; });
    return found;
}

}  // namespace platform::appkit
