// Text predicates and helpers the agent needs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// Whether a folder name is a number: a run of leading zeros is allowed ("0123456789"), zero
// itself is not, and the rest must read back exactly as an integer or a decimal number.
bool is_number(const std::string& text);

// Leading integer of a text, as a lenient reader takes it: white space skipped, an optional
// sign, digits (an underscore between two digits skipped); 0 when there is no digit.
std::string leading_integer_text(const std::string& text);
// Leading decimal number of a text, written back in its shortest form with at least one
// digit after the point ("12.5", "3.0", "1.0e+16", "1.0e-05").
std::string leading_float_text(const std::string& text);

// Why a record's text is too long for what it is to be: "it is N bytes long, more than the M
// <of_what>".
std::string longer_than(std::size_t size, std::size_t most, std::string_view of_what);
// Why a record's text cannot be a value that a request or an envelope carries: longer than
// `most` bytes (longer_than), or holding a control character or a byte that is not UTF-8;
// nothing when it is neither. The answer never holds the text.
std::optional<std::string> plain_text_problem(std::string_view text, std::size_t most, std::string_view of_what);

// Characters of a reply that a log line shows: the whole of an ordinary one.
inline constexpr std::size_t kReplyCharacters = 4096;

// A reply as a log line shows it: an excerpt (platform/foundation/shaped_text.h) of its first
// `shown` characters.
std::string reply_excerpt(std::string_view reply, std::size_t shown = kReplyCharacters);

}  // namespace vandrel
