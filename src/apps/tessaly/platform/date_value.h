// Reading a moment out of free text, as the diagnostics' time stamps hold it: the agent's form
// "2015-06-01 14:05:09 -0500", ISO-like forms, and the other date forms the text view's data
// detection knows. A string extension on the platform this is a free function.
#pragma once

#include <optional>
#include <string_view>

#include "platform/foundation/value.h"

namespace tessaly {

// The last date found in the text, in order of position; nullopt when the text holds none.
std::optional<platform::Date> dateValue(std::string_view text);

}  // namespace tessaly
