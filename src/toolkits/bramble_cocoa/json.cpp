/*
 * Wraps the platform's JSON reader and writer, translating between their nil and the null object
 * that callers see. Reading decodes first and then replaces nils in the fresh tree. Writing first
 * walks the whole value with check, which refuses what JSON cannot hold and notes whether the null
 * object occurs; only then is a translated copy made for the writer.
 */
#include "bramble_cocoa/json.h"

#include <cmath>

#include "bramble_cocoa/encoding.h"
#include "platform/foundation/json.h"
#include "platform/runtime/null.h"

namespace Bramble::JSON {

using platform::Value;
using platform::runtime::NSNull;

namespace {

// JSON null as the null object, all the way down. The containers are the reader's own, fresh
// for this call, and are changed in place.
Value with_null_objects(Value value) {
    // Covers the top level too: the text "null" gives the null object, whereas nil input to parse
    // gives nil.
    if (value.is_nil()) return Value(NSNull::null());
    if (value.is_array()) {
        for (Value& item : value.items()) item = with_null_objects(std::move(item));
    } else if (value.is_dictionary()) {
        // Keys are collected first and set after the loop, so the dictionary is not modified while
        // its entries are being walked.
        std::vector<std::string> nulls;
        for (const auto& [key, item] : value.entries()) {
            if (item.is_nil()) nulls.push_back(key);
            else with_null_objects(item);  // a container shares its storage with the entry
        }
        for (const auto& key : nulls) value.set(key, Value(NSNull::null()));
    }
    return value;
}

// The null object back to nil, for the writer; a new tree, the caller's left as it is.
Value with_nils(const Value& value) {
    // Tested before the container cases; every null object at any depth ends here through the
    // recursion.
    if (platform::runtime::is_null(value)) return Value();
    if (value.is_array()) {
        Value out = Value::array();
        out.reserve(value.size());
        for (const Value& item : value.items()) out.push(with_nils(item));
        return out;
    }
    if (value.is_dictionary()) {
        Value out = Value::dictionary();
        out.reserve(value.size());
        for (const auto& [key, item] : value.entries()) out.set(key, with_nils(item));
        return out;
    }
    return value;
}

// Throws for the first thing below `value` that JSON cannot hold; `where` names its place.
// Notes in `nulls` whether the null object occurs.
void check(const Value& value, const std::string& where, bool& nulls) {
    // Always throws, so the code after a call to it is not reached. For {"a": [1, NaN]} the place
    // reads: the top["a"][1].
    auto refuse = [&](const std::string& what) {
        throw std::invalid_argument("JSON cannot hold " + what + " at " + where);
    };
    switch (value.type()) {
        case Value::Type::Nil:
        case Value::Type::Boolean:
        case Value::Type::Integer: return;
        case Value::Type::Real:
            // JSON has no notation for NaN or the infinities.
            if (!std::isfinite(value.as_real())) refuse("the number " + value.to_text());
            return;
        case Value::Type::String:
            if (!valid_utf8(value.as_string())) refuse("text that is not UTF-8");
            return;
        case Value::Type::Symbol:
            // A symbol is written as its name, so the name has to meet the same rule as a text.
            if (!valid_utf8(value.as_symbol().name)) refuse("text that is not UTF-8");
            return;
        case Value::Type::Array: {
            std::size_t i = 0;
            // The index goes up once per element, whatever its type, so the place named is the
            // element's real position.
            for (const Value& item : value.items()) check(item, where + "[" + std::to_string(i++) + "]", nulls);
            return;
        }
        case Value::Type::Dictionary:
            for (const auto& [key, item] : value.entries()) {
                if (!valid_utf8(key)) refuse("a key that is not UTF-8");
                check(item, where + "[" + Value(key).describe() + "]", nulls);
            }
            return;
        case Value::Type::Object:
            // The null object is the one object accepted. The flag is only ever set, never
            // cleared, so one occurrence anywhere in the tree is enough.
            if (platform::runtime::is_null(value)) {
                nulls = true;
                return;
            }
            refuse(std::string("a value of type ") + value.type_name());
            return;
        default: refuse(std::string("a value of type ") + value.type_name());
    }
}

}  // namespace

Value parse(const Value& input) {
    return parse(input, nullptr);
}

Value parse(const Value& input, const std::function<Value(const Value&)>& callback) {
    if (!input.truthy()) return Value();
    std::string_view text;
    // Owns the bytes of data input. It is declared outside the branch because the view in text
    // points into it until the reader is done.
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
    // Leaves before the callback is looked at, so a callback sees only completely decoded values.
    if (!decoded.ok()) throw ParserError(decoded.error());
    Value value = with_null_objects(decoded.value());
    return callback ? callback(value) : value;
}

std::string generate(const Value& value) {
    // Also refuses nil and the null object, which are accepted only inside a container.
    if (!value.is_array() && !value.is_dictionary())
        throw std::invalid_argument(std::string("JSON cannot hold a value of type ") + value.type_name() +
                                    " at the top level, only an array or a dictionary");
    bool nulls = false;
    check(value, "the top", nulls);
    // The tree is copied only when it holds a null object. [null] read by parse holds one, so
    // with_nils gives the writer [nil] and the text is [null] again.
    auto text = platform::json::dump(nulls ? with_nils(value) : value);
    if (!text.ok()) throw std::invalid_argument(text.error());
    return text.value();
}

}  // namespace Bramble::JSON
