// JSON to and from Value.
#pragma once

#include <string>
#include <string_view>

#include "platform/foundation/result.h"
#include "platform/foundation/value.h"

namespace platform::json {

// Any JSON document (object, array or scalar at the root). null becomes nil; integers that
// fit 64 bits become integers, other numbers reals. Malformed input is an error that says where and why,
// never an exception: a number beyond a double and anything but white space after the document
// (a NUL byte included) are malformed too.
Result<Value> parse(std::string_view text);

// Serialises; dates become their seconds, data its text, symbols their names. Values with no
// JSON form (objects, closures, geometry) are an error. Invalid UTF-8 in strings is replaced;
// control characters, DEL and C1 controls are written as escapes ("\u009b").
Result<std::string> dump(const Value& value, int indent = -1);

}  // namespace platform::json
