// Small helpers of the toolkit root: colours from channels on a 0–255 scale, localized strings
// of the main bundle, a debugging print to the system log and fresh UUID texts.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/color.h"
#include "platform/foundation/value.h"

namespace Bramble {

// rgba_color with the alpha 1.
std::shared_ptr<platform::appkit::NSColor> rgb_color(double r, double g, double b);
// A device-RGB colour. Channels are always on the 0–255 scale (1 is 1/255, not full); the
// alpha is a fraction when it is at most 1 and on the 0–255 scale above that, so 1 is opaque
// and 128 is 128/255. Nothing is rounded here; the colour itself keeps components within 0…1.
std::shared_ptr<platform::appkit::NSColor> rgba_color(double r, double g, double b, double a);

// The main bundle's text for `key` in its default table; the fallback `value` when the table
// has none and the fallback is not empty, else the key itself.
std::string localized_string(const std::string& key, const std::optional<std::string>& value = std::nullopt);

// Writes the value's inspection form to the system log, as it is ("%" included).
void p(const platform::Value& value);

// A new random UUID in its upper-case text form, "68753A44-4D6F-1226-9C60-0050E4C00067".
std::string create_uuid();

}  // namespace Bramble
