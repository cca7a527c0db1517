/*
 * Parses ISO 8601 texts with one date pattern per form. iso8601 looks at the characters of the
 * text to choose a form, and each form fetches its formatter from a cache private to the calling
 * thread, so no locking is needed.
 */
#include "bramble_cocoa/time_formats.h"

#include <unordered_map>

namespace Bramble::Time {

using platform::services::NSDateFormatter;

std::shared_ptr<NSDateFormatter> cached_date_formatter(const std::string& pattern) {
    thread_local std::unordered_map<std::string, std::shared_ptr<NSDateFormatter>> date_formatters;
    // A new pattern gets a null entry here, which is filled through the reference. Later calls
    // share that formatter, so a caller who changes its settings changes all later parsing with
    // that pattern on this thread.
    auto& formatter = date_formatters[pattern];
    if (!formatter) {
        formatter = std::make_shared<NSDateFormatter>();
        formatter->setDateFormat(pattern);
        formatter->setTimeZone(platform::services::NSTimeZone::timeZoneWithAbbreviation("UTC"));
        // A fixed-format stamp is data, not text for a person: the user's locale may bring
        // another calendar or other digits, and would read these years and fields wrongly.
        formatter->setLocale(platform::services::NSLocale::localeWithLocaleIdentifier("en_US_POSIX"));
    }
    return formatter;
}

std::optional<platform::Date> iso8601_zulu(const std::string& text) {
    // The quoted Z is matched as a plain letter and carries no zone; the formatter's UTC setting
    // gives the time its meaning.
    return cached_date_formatter("yyyy-MM-dd'T'HH:mm:ss'Z'")->dateFromString(text);
}

std::optional<platform::Date> iso8601_with_timezone(const std::string& text) {
    // Here the offset in the text decides: 12:30:45+01:00 is 11:30:45 in UTC.
    return cached_date_formatter("yyyy-MM-dd'T'HH:mm:ssZZZZZ")->dateFromString(text);
}

std::optional<platform::Date> iso8601_with_fractional_seconds(const std::string& text) {
    return cached_date_formatter("yyyy-MM-dd'T'HH:mm:ss.SSS'Z'")->dateFromString(text);
}

std::optional<platform::Date> iso8601_with_fractional_seconds_and_timesone(const std::string& text) {
    return cached_date_formatter("yyyy-MM-dd'T'HH:mm:ss.SSSZZZZZ")->dateFromString(text);
}

std::optional<platform::Date> iso8601(const std::string& text) {
    bool zulu = text.find('Z') != std::string::npos;
    if (text.find('.') != std::string::npos)
        return zulu ? iso8601_with_fractional_seconds(text) : iso8601_with_fractional_seconds_and_timesone(text);
    return zulu ? iso8601_zulu(text) : iso8601_with_timezone(text);
}

}  // namespace Bramble::Time
