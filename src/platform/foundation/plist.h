// Property lists to and from Value: XML and binary reading, atomic XML writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/result.h"
#include "platform/foundation/value.h"

namespace platform::plist {

// The most bytes a property-list document may hold, read, or written back by to_xml. The
// largest record a run makes (a few full serial lists of some 1.75 MB each) stays far below it;
// a larger file is refused unread, no reader reserves more than this for one, and a document
// whose values to_xml would write longer is refused when read.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t(64) << 20;

// The most memory the values read from one document may take, whatever its form. A record
// holds a handful of keys and, for each dashboard, a list of up to 50,000 serial numbers of
// some 12 characters, which take 24 bytes each in a list: 1.2 MB a full list, so that this
// holds 26 full lists, far more than any company has dashboards. Values of other shapes take
// more for their bytes (an empty array 72 bytes, a key of a large dictionary some 150): the
// bound is on what they take, not on how many they are. Reading holds the document and what it
// builds, little more. A run holds one record at a time: it reads it, lets go of it before it
// reads it again for a save, and writes it out whole; with this bound, and the written text held
// to kMaxDocumentBytes, a run with any number of the worst records a reader takes stays near a
// third of the service's MemoryMax of 512 MB with its children: some 175 MB in the benchmark's
// worst shape (a text as long as values may be, beside a comment filling the document),
// against 28 MB with a normal record
// (bench/agent_run/run --records).
inline constexpr std::size_t kMaxValueBytes = std::size_t(32) << 20;

// The most attributes an element of an XML property list may carry. None of them means
// anything to a property list, and its writers put one on the root ("version") and none
// elsewhere; an element with more is refused, whatever its document's size.
inline constexpr std::size_t kMaxAttributes = 256;

// Why a file of `size` bytes at `path` is not read: it is larger than kMaxDocumentBytes.
std::string too_large(const std::string& path, std::uint64_t size);

// Reads an XML or binary property list. Arrays and dictionaries come back as fresh mutable
// containers. Integers are read from -2^63 to 2^64 - 1 (above 2^63 - 1 as unsigned) and dates
// of the years 1 to 9999, the same in both forms; a number or date beyond them is an error,
// never another value. Reals are read with a decimal point in any locale, "nan", "inf" and
// "-inf" included. XML is read as UTF-8 (a byte order mark may come first), each stretch of
// text between markup on its own: bytes of another encoding, or characters XML does not allow,
// are refused rather than misread. A damaged, empty or truncated text is an error, never a
// crash; XML errors name the line of the fault. So is a document larger than
// kMaxDocumentBytes, one with an element of more than kMaxAttributes attributes (or of one
// named twice), one nested more deeply than any record is, one whose values would take
// more memory than kMaxValueBytes, one that to_xml would write longer than kMaxDocumentBytes
// (each value indented by its depth, markup characters as references), or a binary one whose
// shared objects expand to many more nodes than the file refers to (each counted wherever it
// stands): reading stops once a bound is passed, having built no more than that (a large text
// or data is measured before it is made), and takes time in proportion to the document's
// size. Beside the document it holds little more than what it builds: a leaf's text is read
// where it stands (base64 decoded there), and one made of pieces (references, sections,
// comments between) is measured first and then made at its length. What is read, to_xml writes: a binary text that
// XML cannot carry is refused, naming its key path ("property list holds a text that XML
// cannot carry (...) at companies.acme.Note").
Result<Value> parse(std::string_view bytes);
// The file, refused unread when larger than kMaxDocumentBytes.
Result<Value> read_file(const std::string& path);

// As read_file, but a root that is not a dictionary is an error too.
Result<Value> read_dictionary_file(const std::string& path);

// Serialises to an XML property list: reals in their shortest form with a decimal point in any
// locale ("nan", "inf" and "-inf" for the others), dates to the second they fall in once kept to
// the microsecond. Values a property list cannot hold (nil, symbols, geometry, objects,
// closures, texts or keys that XML cannot carry, dates outside the years 1 to 9999) make the
// whole conversion fail, naming the offending key path. So does a value parse would refuse
// once written, counted as parse counts what it reads before a byte is written: one nested
// more deeply than a record is, one whose text would be longer than kMaxDocumentBytes or
// whose values, read again, would take more than kMaxValueBytes, with parse's reason
// ("property list too large once written: ..."). No save writes what a reader refuses.
Result<std::string> to_xml(const Value& value);

// Why no property list that parse reads, or to_xml writes, could hold a text of `length` bytes:
// alone, it would take more memory than kMaxValueBytes, or be written longer than
// kMaxDocumentBytes; in to_xml's words. Nothing when it could. For a caller about to make a text
// many times longer than one it holds (a replacement in it), before it makes it.
std::optional<std::string> text_too_large(std::uint64_t length);

// Whether an XML property list can carry `text`: well-formed UTF-8 of characters that XML 1.0
// allows (tab, line feed, carriage return, and from U+0020 on, less the surrogates, U+FFFE and
// U+FFFF). Other readers refuse a file holding anything else, even where ours would not.
bool can_hold_text(std::string_view text);

// Writes an XML property list atomically: a side file in the same folder, fsync, rename over
// the target, fsync of the folder. An existing file's mode and owner are kept; a new file
// gets mode 0644 (less the umask). On any failure the target is untouched.
Status write_file(const std::string& path, const Value& value);

}  // namespace platform::plist
