// Bramble::Time: reading ISO 8601 date-time texts in their four common forms.
//
// Each thread keeps its own formatters, one per pattern, made on first use and kept for the
// thread's life, since making one is costly. Formatters read in UTC and in the fixed
// en_US_POSIX locale, so the user's language, digits and calendar never change what a time
// stamp means. Reading is strict: the whole text must fit the pattern.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/services/date_format.h"
#include "platform/foundation/value.h"

namespace Bramble::Time {

// 2015-03-01T12:30:45Z
std::optional<platform::Date> iso8601_zulu(const std::string& text);
// 2015-03-01T12:30:45+01:00
std::optional<platform::Date> iso8601_with_timezone(const std::string& text);
// 2015-03-01T12:30:45.123Z
std::optional<platform::Date> iso8601_with_fractional_seconds(const std::string& text);
// 2015-03-01T12:30:45.123+01:00
std::optional<platform::Date> iso8601_with_fractional_seconds_and_timesone(const std::string& text);

// Chooses the form by what the text contains anywhere: a "." means fractional seconds, a "Z"
// the Zulu form of either, otherwise a zone offset is expected.
std::optional<platform::Date> iso8601(const std::string& text);

// The calling thread's formatter for `pattern`.
std::shared_ptr<platform::services::NSDateFormatter> cached_date_formatter(const std::string& pattern);

}  // namespace Bramble::Time
