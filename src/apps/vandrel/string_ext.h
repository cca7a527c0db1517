// Text predicates and helpers the agent needs.
#pragma once

#include <cstddef>
#include <string>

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

// A reply as a log line shows it: the whole of a short one; the first `shown` bytes of a long
// one (cut at a character boundary) followed by its total size.
std::string reply_excerpt(const std::string& reply, std::size_t shown = 4096);

}  // namespace vandrel
