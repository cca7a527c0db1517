#include "tessaly/platform/date_value.h"

#include "platform/appkit/range.h"
#include "platform/appkit/text_detection.h"

namespace tessaly {

std::optional<platform::Date> dateValue(std::string_view text) {
    // The detector answers in order of position, so the last one is the one that stands.
    auto found = platform::appkit::find_dates(platform::appkit::to_utf16(text));
    if (found.empty()) return std::nullopt;
    return found.back().date;
}

}  // namespace tessaly
