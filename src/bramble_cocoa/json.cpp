/*
 * Turns JSON text into values, and arrays or dictionaries into JSON text, leaving the syntax to
 * the platform's reader and writer. Reading reports malformed text as ParserError and an input of
 * the wrong kind as invalid_argument. Writing first walks the whole value with check, so that a
 * refusal can name the place of the offending item.
 */
#include "bramble_cocoa/json.h"

#include <cmath>

#include "bramble_cocoa/encoding.h"
#include "platform/foundation/json.h"

namespace Bramble::JSON {

using platform::Value;

namespace {

// Throws for the first thing below `value` that JSON cannot hold; `where` names its place.
void check(const Value& value, const std::string& where) {
    auto refuse = [&](const std::string& what) {
        throw std::invalid_argument("JSON cannot hold " + what + " at " + where);
    };
    switch (value.type()) {
        case Value::Type::Nil:
        case Value::Type::Boolean:
        case Value::Type::Integer: return;
        case Value::Type::Real:
            // JSON has no spelling for NaN or the infinities.
            if (!std::isfinite(value.as_real())) refuse("the number " + value.to_text());
            return;
        case Value::Type::String:
            if (!valid_utf8(value.as_string())) refuse("text that is not UTF-8");
            return;
        case Value::Type::Symbol:
            if (!valid_utf8(value.as_symbol().name)) refuse("text that is not UTF-8");
            return;
        case Value::Type::Array: {
            std::size_t i = 0;
            // The path grows with the nesting: item 2 of the array at index 0 is reported as the
            // top[0][2].
            for (const Value& item : value.items()) check(item, where + "[" + std::to_string(i++) + "]");
            return;
        }
        case Value::Type::Dictionary:
            for (const auto& [key, item] : value.entries()) {
                if (!valid_utf8(key)) refuse("a key that is not UTF-8");
                check(item, where + "[" + Value(key).describe() + "]");
            }
            return;
        default: refuse(std::string("a value of type ") + value.type_name());
    }
}

}  // namespace

Value parse(const Value& input) {
    // The null callback becomes an empty function, which the other overload tests before calling.
    return parse(input, nullptr);
}

Value parse(const Value& input, const std::function<Value(const Value&)>& callback) {
    if (!input.truthy()) return Value();
    std::string_view text;
    // Declared out here because text is a view: the bytes must outlive the branch that fills them.
    std::string bytes;
    if (input.is_string()) {
        text = input.as_string();
    } else if (input.is_data()) {
        bytes = input.as_data().as_string();
        text = bytes;
    } else {
        throw std::invalid_argument(std::string("JSON is read from a text or data, not from a ") + input.type_name());
    }
    auto decoded = platform::json::parse(text);
    if (!decoded.ok()) throw ParserError(decoded.error());
    // The callback gets the finished top value once, not the nested ones, and its result is
    // returned in that value's place.
    return callback ? callback(decoded.value()) : decoded.value();
}

std::string generate(const Value& value) {
    if (!value.is_array() && !value.is_dictionary())
        throw std::invalid_argument(std::string("JSON cannot hold a value of type ") + value.type_name() +
                                    " at the top level, only an array or a dictionary");
    check(value, "the top");
    auto text = platform::json::dump(value);
    if (!text.ok()) throw std::invalid_argument(text.error());
    return text.value();
}

}  // namespace Bramble::JSON
