// How a message shows a text from outside: a value of a record, a reply, a header, a folder or
// file name in the support folder. Such a text may be as long as a record's values may be
// (tens of megabytes) and hold anything; a message about it shows a short, escaped part of it
// and says how long it is, as a kernel's or a version control tool's one-line forms do:
//
//   excerpt:  its first 200 characters, escaped (control_escape.h), and when it is longer
//             "… (N bytes)" after them, N its whole size:     aaaa… (33554432 bytes)
//   quoted:   the same between double quotes, a quote and a backslash in it escaped as well,
//             as a quoted text shows them ("acme \"x\"");     "aaaa"… (33554432 bytes)
//   printed:  a value (a decoded reply, a record's list or dictionary) in its printed form
//             (Value::describe), each text in it quoted as above, stopped once it has taken
//             4096 bytes, and then how many items it holds:  ["C02A", "C02B", … (50000 items)
//
// A text of ordinary length without control characters thus shows as it is (quoted: as a
// printed text shows it). The work and the memory follow what is shown, never the whole text,
// so that a message about a value of 32 MB costs a few hundred bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Characters of a text from outside that a message shows.
inline constexpr std::size_t kExcerptCharacters = 200;

// Bytes of a value's printed form that a message shows: a reply's or a warranty result's
// whole, in ordinary cases.
inline constexpr std::size_t kPrintedBytes = 4096;

class Value;

std::string excerpt(std::string_view text, std::size_t characters = kExcerptCharacters);
std::string quoted(std::string_view text, std::size_t characters = kExcerptCharacters);
std::string printed(const Value& value, std::size_t bytes = kPrintedBytes);

}  // namespace platform
