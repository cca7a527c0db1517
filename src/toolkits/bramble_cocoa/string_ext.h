// Bramble::String: operations that every text of the system shares. None changes its
// argument; each answers a new text (or value).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bramble_cocoa/encoding.h"
#include "platform/appkit/color.h"
#include "platform/foundation/value.h"

namespace Bramble::String {

// user_name → UserName, admin/user_name → Admin::UserName. Every word after an underscore or
// slash is lower-cased with its first letter raised; the text before the first one keeps its
// case but for its first letter, which is raised — or lowered when `first_letter` is false,
// nil or the name lower (the symbol; the text "lower" raises it like any other true value):
// user_name → userName. An empty word (a trailing or
// doubled underscore) adds nothing; an empty text stays empty.
std::string camelize(std::string_view text, const platform::Value& first_letter = true);

// Admin::UserName → admin/user_name, XMLParser → xml_parser, user-name → user_name.
std::string underscore(std::string_view text);

// Percent-escapes the text's bytes in `encoding` ("%" and two upper-case hexadecimal digits per
// byte). By default only ASCII letters, digits and "-._~" stay as they are, so the result can
// stand anywhere in a URL (a space is %20, "/" %2F, "&" %26); the encoding is UTF-8 unless
// given, in the core-foundation numbering or, failing that, the Foundation one.
// With `string_method` only what may not stand in a URL at all is escaped (reserved
// characters such as "&", "/", "?" and "#" stay), and the encoding is in the Foundation
// numbering. nullopt when a character has no form in the encoding; an encoding neither
// numbering knows is refused (std::invalid_argument).
std::optional<std::string> to_url_encoded(std::string_view text, std::optional<std::int64_t> encoding = std::nullopt,
                                          bool string_method = false);

// Replaces every percent escape by its byte and reads the bytes as text in `encoding` (as for
// to_url_encoded; UTF-8 unless given). nullopt when an escape is malformed ("%" not followed by
// two hexadecimal digits) or the bytes are no text in the encoding.
std::optional<std::string> to_url_decoded(std::string_view text, std::optional<std::int64_t> encoding = std::nullopt,
                                          bool string_method = false);

// The text's bytes in a Foundation encoding (UTF-8 by default); nullopt when a character has
// no form there.
std::optional<platform::Data> to_encoded_data(std::string_view text, std::int64_t encoding = NSUTF8StringEncoding);

// A named colour (red, dark_gray: the colour class's redColor, darkGrayColor), else a
// hexadecimal code with any "#" removed: three digits (F00, each digit doubled), six (FF0000)
// or eight (80FF0000, alpha first, alpha on the 0–255 scale). Anything else is refused with
// platform::runtime::ArgumentError, as is a code whose hexadecimal pairs do not make three or
// four numbers.
std::shared_ptr<platform::appkit::NSColor> to_color(std::string_view text);

}  // namespace Bramble::String
