// Bramble::JSON: JSON text to values and back.
//
// parse gives containers the caller may change in place; JSON null reads as the null object
// (platform::runtime::NSNull), so that a null element or entry stays apart from a missing one.
// generate writes compact text ({"a":1}) and only for what JSON can hold: an array or a
// dictionary at the top, inside them nil or the null object (both written null), booleans,
// finite numbers, texts in UTF-8 (symbols as their names) and further arrays and dictionaries. Anything else is refused with std::invalid_argument
// naming what and where, never written in some other form.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/foundation/value.h"

namespace Bramble::JSON {

// Malformed input; the message is the reader's description of the fault.
class ParserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `input` is a text (read as UTF-8) or data (bytes as they are); nil and false give nil
// without reading anything. Other values are refused (std::invalid_argument). A top-level
// scalar (42, "a", true, null) is accepted.
platform::Value parse(const platform::Value& input);
// The same, answering what `callback` makes of the decoded value; the callback is not called
// for nil or false input, nor when parsing fails.
platform::Value parse(const platform::Value& input, const std::function<platform::Value(const platform::Value&)>& callback);

std::string generate(const platform::Value& value);

}  // namespace Bramble::JSON
