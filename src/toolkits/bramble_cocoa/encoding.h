// String encodings of the layer: the platform's two numberings of them, and conversion of
// texts (UTF-8 inside the system) to and from the bytes of an encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Bramble {

// The Foundation numbering.
inline constexpr std::int64_t NSASCIIStringEncoding = 1;
inline constexpr std::int64_t NSUTF8StringEncoding = 4;
inline constexpr std::int64_t NSISOLatin1StringEncoding = 5;
inline constexpr std::int64_t NSWindowsCP1252StringEncoding = 12;
inline constexpr std::int64_t NSMacOSRomanStringEncoding = 30;

// The core-foundation numbering.
inline constexpr std::int64_t kCFStringEncodingMacRoman = 0;
inline constexpr std::int64_t kCFStringEncodingISOLatin1 = 0x0201;
inline constexpr std::int64_t kCFStringEncodingWindowsLatin1 = 0x0500;
inline constexpr std::int64_t kCFStringEncodingASCII = 0x0600;
inline constexpr std::int64_t kCFStringEncodingUTF8 = 0x08000100;

// Whether `encoding` is a core-foundation encoding that this platform converts.
bool CFStringIsEncodingAvailable(std::int64_t encoding);
// The core-foundation number of a Foundation encoding; nullopt for one it does not know.
std::optional<std::int64_t> CFStringConvertNSStringEncodingToEncoding(std::int64_t encoding);
// An encoding given in either numbering, as core-foundation number: taken as it is when it
// is an available core-foundation encoding, else converted from the Foundation numbering.
// An encoding that neither numbering knows is refused (std::invalid_argument).
std::int64_t cf_encoding(std::int64_t encoding);
// A Foundation encoding as core-foundation number; refused as above when unknown.
std::int64_t cf_encoding_of_ns(std::int64_t encoding);

// `text` (UTF-8) as the bytes of a core-foundation encoding; nullopt when a character has no
// form there.
std::optional<std::string> encode_text(std::string_view text, std::int64_t cf_encoding);
// Bytes of a core-foundation encoding as UTF-8 text; nullopt when they are no valid text there.
std::optional<std::string> decode_text(std::string_view bytes, std::int64_t cf_encoding);

bool valid_utf8(std::string_view text);

}  // namespace Bramble
