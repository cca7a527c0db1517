/*
 * Stateless helpers that mostly pass straight to a platform class; only create_uuid does work of
 * its own, filling 16 bytes from the kernel and formatting them.
 */
#include "bramble_cocoa/helpers.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "platform/services/bundle.h"
#include "platform/services/log.h"

namespace Bramble {

using platform::appkit::NSColor;

std::shared_ptr<NSColor> rgb_color(double r, double g, double b) { return rgba_color(r, g, b, 1); }

// The alpha changes scale just above 1: 1.0 stays 1.0, while 1.5 becomes 1.5/255, nearly
// transparent.
std::shared_ptr<NSColor> rgba_color(double r, double g, double b, double a) {
    // The desktop's colour class is the only one this platform has, so there is no mobile
    // branch to choose.
    return NSColor::colorWithDeviceRed(r / 255.0, g / 255.0, b / 255.0, a > 1.0 ? a / 255.0 : a);
}

std::string localized_string(const std::string& key, const std::optional<std::string>& value) {
    return platform::services::NSBundle::mainBundle()->localizedStringForKey_value_table(key, value, platform::Value());
}

void p(const platform::Value& value) { platform::services::NSLog(value.describe()); }

std::string create_uuid() {
    std::uint8_t bytes[16];
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues behind what it already has.
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "no random bytes for a UUID");
        }
        got += static_cast<std::size_t>(n);
    }
    // The masks keep the random low bits: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF below.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    // 32 hex digits, 4 dashes and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

}  // namespace Bramble
