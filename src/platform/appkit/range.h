// A range of characters, counted in UTF-16 code units as the platform's strings count them,
// and its form when it travels by name (a dictionary with "location" and "length").
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "platform/appkit/constants.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

struct NSRange {
    NSUInteger location = 0;
    NSUInteger length = 0;
    bool operator==(const NSRange&) const = default;
};

inline NSRange NSMakeRange(NSUInteger location, NSUInteger length) { return NSRange{location, length}; }
inline NSUInteger NSMaxRange(NSRange r) { return r.location + r.length; }
inline bool NSLocationInRange(NSUInteger location, NSRange r) { return location >= r.location && location < NSMaxRange(r); }
// The range pulled back onto a text of `length` units: a location past the end moves to it,
// a length past the end is cut there.
inline NSRange clamped_range(NSRange range, NSUInteger length) {
    range.location = std::min(range.location, length);
    range.length = std::min(range.length, length - range.location);
    return range;
}

// UTF-8 text and its UTF-16 form. Invalid UTF-8 bytes each become U+FFFD, so a damaged
// text never makes a length or a range disagree with the text.
std::u16string to_utf16(std::string_view text);
std::string to_utf8(std::u16string_view text);

}  // namespace platform::appkit

namespace platform::runtime {

template <>
struct Convert<appkit::NSRange> {
    // A dictionary with "location" and "length", or a list of the two numbers.
    static appkit::NSRange from(const Value& v);
    static Value to(appkit::NSRange r);
};

}  // namespace platform::runtime
