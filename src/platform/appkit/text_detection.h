// Finding web addresses and dates in a text, for a text view's link and data detection.
// Ranges are in UTF-16 code units, as the text view counts.
#pragma once

#include <string>
#include <vector>

#include "platform/appkit/range.h"
#include "platform/foundation/value.h"

namespace platform::appkit {

struct DetectedLink {
    NSRange range;
    std::string url;  // "www." addresses get the "http://" they stand for
};

struct DetectedDate {
    NSRange range;
    platform::Date date;
};

// Addresses that begin with a scheme (http, https, ftp, file, mailto) or with "www.", up to
// the first space or character that cannot stand in an address; a full stop, comma or
// similar closing the sentence, and a bracket that closes none of its own, stay outside.
std::vector<DetectedLink> find_web_addresses(const std::u16string& text);

// Dates written as 2015-06-01 (with a time "14:05:09" or "14:05" and a zone "-0500",
// "+02:00" or "Z" when given), 6/1/2015 (month first), "June 1, 2015" or "1 June 2015"
// (names in English, full or in three letters). A date without a zone is local time.
std::vector<DetectedDate> find_dates(const std::u16string& text);

}  // namespace platform::appkit
