// Dates for people and for data, through ICU: NSTimeZone, NSDateFormatter (styles in a locale,
// or a fixed pattern in the Unicode date-pattern syntax), and the reading of the agent's time
// stamps.
//
// Parsing is strict: the whole text must fit the pattern, fields must be in range, and
// anything else reads as nil.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/services/types.h"
#include "platform/services/locale.h"
#include "platform/runtime/object.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class DateFormat;
U_NAMESPACE_END

namespace platform::services {

class NSTimeZone : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSTimeZone() = default;
    explicit NSTimeZone(std::string name) : name_(std::move(name)) {}
    // nullptr for a name that the time-zone database does not know.
    static std::shared_ptr<NSTimeZone> timeZoneWithName(const std::string& name);
    // "UTC", "GMT" and the abbreviations the database knows ("CET", "EST"); nullptr otherwise.
    static std::shared_ptr<NSTimeZone> timeZoneWithAbbreviation(const std::string& abbreviation);
    // The system's zone (TZ, else /etc/localtime), as ICU sees it now.
    static std::shared_ptr<NSTimeZone> localTimeZone();

    const std::string& name() const { return name_; }

private:
    std::string name_;
};

enum NSDateFormatterStyle : NSUInteger {
    NSDateFormatterNoStyle = 0,
    NSDateFormatterShortStyle = 1,
    NSDateFormatterMediumStyle = 2,
    NSDateFormatterLongStyle = 3,
    NSDateFormatterFullStyle = 4,
};

class NSDateFormatter : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    // No styles, no pattern, the current locale and the local time zone.
    NSDateFormatter();
    ~NSDateFormatter() override;

    NSDateFormatterStyle dateStyle() const { return date_style_; }
    void setDateStyle(NSDateFormatterStyle style);
    NSDateFormatterStyle timeStyle() const { return time_style_; }
    void setTimeStyle(NSDateFormatterStyle style);
    // A pattern ("yyyy-MM-dd'T'HH:mm:ss'Z'"); when set it is used instead of the styles.
    const std::string& dateFormat() const { return pattern_; }
    void setDateFormat(std::string pattern);
    const std::shared_ptr<NSLocale>& locale() const { return locale_; }
    void setLocale(std::shared_ptr<NSLocale> locale);  // nullptr: the current locale
    const std::shared_ptr<NSTimeZone>& timeZone() const { return time_zone_; }
    void setTimeZone(std::shared_ptr<NSTimeZone> zone);  // nullptr: the local time zone

    // The empty text when neither a pattern nor a style is set.
    std::string stringFromDate(platform::Date date) const;
    // nil (nullopt) when the text does not fit as a whole.
    std::optional<platform::Date> dateFromString(const std::string& text) const;

private:
    NSDateFormatterStyle date_style_ = NSDateFormatterNoStyle;
    NSDateFormatterStyle time_style_ = NSDateFormatterNoStyle;
    std::string pattern_;
    std::shared_ptr<NSLocale> locale_;
    std::shared_ptr<NSTimeZone> time_zone_;
    mutable std::mutex mutex_;
    mutable std::unique_ptr<icu::DateFormat> format_;  // made on first use after a change

    icu::DateFormat* format() const;
    void reset();
};

// Reads a stamp as the agent writes it ("%Y-%m-%d %H:%M:%S %z", "2015-06-01 14:05:09 -0500");
// nullopt for anything else, out-of-range fields included.
std::optional<platform::Date> parse_agent_timestamp(const std::string& text);

}  // namespace platform::services
