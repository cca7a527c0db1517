/*
 * Formats a value by recursion: logger picks a formatter by the kind of value, the container
 * formatters call back into logger for their elements, and plain values end in colorize, which
 * joins the text from inspect with a colour. Indentation level, forced colour and the field switch
 * travel down in Options; a step that needs other settings changes its own copy, so siblings are
 * not affected. The shared state is one constant colour table. Writing is left to tp, which sends
 * the finished text to its stream in one call.
 */
#include "trace_print/trace_print.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "platform/foundation/process.h"
#include "platform/foundation/time_format.h"

#ifndef TESSALY_BUILD_ENV
#define TESSALY_BUILD_ENV "development"
#endif

namespace TracePrint {

using platform::Value;

namespace {

// Widths count characters, not bytes, so keys with accented letters still line up.
std::size_t length_in_characters(std::string_view text) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts code
    // points: an accented "é" is C3 A9 and counts as 1.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

const std::map<std::string, std::string>& color_table() {
    // Built at the first call and reused after that. Besides names that type_name returns, the
    // table holds roles looked up directly: "class", "method" and "ivar" are read with at(), which
    // throws if the entry is gone.
    static const std::map<std::string, std::string> table = {
        {"args", "pale"},       {"array", "white"},    {"bigdecimal", "blue"}, {"class", "yellow"},
        {"date", "greenish"},   {"falseclass", "red"}, {"fixnum", "blue"},     {"float", "blue"},
        {"hash", "pale"},       {"keyword", "cyan"},   {"method", "purpleish"}, {"nilclass", "red"},
        {"rational", "blue"},   {"string", "yellowish"}, {"struct", "pale"},   {"symbol", "cyanish"},
        {"time", "greenish"},   {"trueclass", "green"}, {"variable", "cyanish"}, {"dir", "white"},
        {"ivar", "cyanish"},
    };
    return table;
}

const platform::Object* object_of(const Value& value) {
    // Null both for a value of another type and for an object value that holds no object. A
    // dynamic_cast of null gives null, so callers cast the result without testing it first.
    return value.is_object() ? value.as_object().get() : nullptr;
}

bool is_nothing(const Value& value) { return value.is_nil() || (value.is_object() && !value.as_object()); }

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

std::size_t key_width(const std::vector<std::string>& keys, int level) {
    // Keys usually arrive coloured. A colour sequence takes 7 characters and the reset 4, so every
    // coloured key grows by the same 11 and the differences stay right. Coloured keys of 14 and 16
    // characters at level 1 give a width of 16 + 2 = 18.
    std::size_t longest = keys.empty() ? 1 : 0;
    for (const auto& k : keys) longest = std::max(longest, length_in_characters(k));
    return longest + indent_by(level).size();
}

}  // namespace

bool console() { return false; }

std::string_view build_environment() { return TESSALY_BUILD_ENV; }

Value tp(const Value& value, const Options& options) {
    std::FILE* stream = build_environment() == "test" ? stderr : stdout;
    std::string text = logger(value, options);
    // back() is undefined on an empty string, hence the test before it. A field listing at level 1
    // already ends in a line break and gets no second one.
    if (text.empty() || text.back() != '\n') text += '\n';
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
    return console() ? Value() : value;
}

std::string logger(const Value& value, const Options& options) {
    // Must come before the type tests: an object value without an object prints as nil here, so
    // the later branches do not have to deal with it.
    if (is_nothing(value)) return colorize(value, options.force_color);
    if (value.is_symbol()) return l_symbol(value, options);
    if (value.is_array()) return l_array(value, options);
    if (dynamic_cast<const Dir*>(object_of(value))) return l_dir(value, options);
    if (value.is_dictionary()) return l_hash(value, options);
    return l_custom(value, options);
}

std::string l_symbol(const Value& symbol, const Options& options) { return colorize(symbol, options.force_color); }

std::string l_array(const Value& array, const Options& options) {
    if (array.empty()) return "[]";
    std::vector<std::string> items;
    for (const Value& element : array.items())
        items.push_back(indent_by(options.indent_level) + array_hash_logger(element, options));
    // The closing bracket stands one level left of the elements: an array nested at level 2 has
    // its elements after 4 spaces and its bracket after 2. A non-empty array therefore needs a
    // level of at least 1, because level 0 asks for indent_by(-1), which throws.
    return "[\n" + join(items, ",\n") + "\n" + indent_by(options.indent_level - 1) + "]";
}

std::string l_hash(const Value& dictionary, const Options& options) {
    if (dictionary.empty()) return "{}";
    std::vector<std::string> keys;
    for (const auto& [key, _] : dictionary.entries()) keys.push_back(logger(Value(key), options));
    std::size_t width = key_width(keys, options.indent_level);
    std::vector<std::string> items;
    std::size_t i = 0;
    for (const auto& [_, value] : dictionary.entries()) {
        // Keys and values are paired by position alone, so this walk must meet the entries in the
        // same order as the one that filled `keys`.
        items.push_back(align(keys[i++], width, options.indent_level) + hash_rocket(options.force_color) +
                        array_hash_logger(value, options));
    }
    return "{\n" + join(items, ",\n") + "\n" + indent_by(options.indent_level - 1) + "}";
}

std::string array_hash_logger(const Value& value, const Options& options) {
    if (value.is_array() || value.is_dictionary()) {
        Options deeper = options;
        ++deeper.indent_level;
        return logger(value, deeper);
    }
    return logger(value, options);
}

std::string l_dir(const Value& dir, const Options& options) {
    const auto* d = dynamic_cast<const Dir*>(object_of(dir));
    if (!d) return l_custom(dir, options);
    std::string text = d->describe();
    // Standard error is not captured: what ls says about an unreadable path reaches ours.
    platform::ProcessResult listing = platform::run_process({"ls", "-alF", d->path()});
    // Drops the last character, the line break that ends the listing. The test for empty output
    // keeps size() - 1 from wrapping round.
    if (!listing.output.empty()) text += "\n" + listing.output.substr(0, listing.output.size() - 1);
    return colorize(Value(text), options.force_color);
}

std::string l_custom(const Value& value, const Options& options) {
    const platform::Object* object = object_of(value);
    // An object's own formatter wins over the field listing, even when the object has fields. A
    // value that is no object gives null here and falls through to colorize.
    if (const auto* hook = dynamic_cast<const SelfPrinting*>(object)) return hook->trace_print(options);
    if (object && !object->fields().empty()) return l_instance_variables(value, options);
    return colorize(value, options.force_color);
}

std::string l_instance_variables(const Value& object, const Options& options) {
    const platform::Object* o = object_of(object);
    std::vector<platform::ObjectField> fields = o ? o->fields() : std::vector<platform::ObjectField>{};
    if (!options.ivar || fields.empty()) return colorize(object, options.force_color);

    const auto& table = color_table();
    std::vector<std::string> keys;
    for (const auto& field : fields) {
        Options key_options = options;
        // Only the key's own copy of the options is recoloured. A colour forced by the caller
        // still wins, since specific_color prefers it.
        key_options.force_color = specific_color(table.at(field.readable ? "method" : "ivar"), options);
        keys.push_back(logger(Value::symbol("@" + field.name), key_options));
    }
    std::size_t width = key_width(keys, options.indent_level);

    Options value_options = options;
    // Objects among the field values, also those inside arrays and dictionaries, now show as one
    // line, because this copy goes down with them. It is what stops two objects that hold each
    // other from being listed without end. Objects with their own formatter are still asked for
    // their text.
    value_options.ivar = false;
    value_options.force_color = specific_color("pale", options);
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        lines.push_back(align(keys[i], width, options.indent_level) + hash_rocket(options.force_color) +
                        logger(fields[i].value, value_options));
    }
    return class_address(object, options.force_color) + "\n" + join(lines, "\n") + "\n" +
           indent_by(options.indent_level - 1);
}

std::string colorize(const Value& value, const std::optional<std::string>& force_color) {
    return Colorizer::apply(force_color ? *force_color : decide_color(value), inspect(value));
}

std::string hash_rocket(const std::optional<std::string>& force_color) {
    return Colorizer::apply(force_color ? *force_color : decide_color(Value::symbol("hash")), " => ");
}

std::string class_address(const Value& object, const std::optional<std::string>& force_color) {
    const platform::Object* o = object_of(object);
    std::string name = o ? o->class_name() : object.type_name();
    char address[32];
    // The 8 is a minimum, not a limit: a 64-bit address can take 16 digits, which with ":0x", ">"
    // and the final zero makes 21 of the 32 bytes.
    std::snprintf(address, sizeof address, ":0x%08llx>",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(o)));
    return Colorizer::apply(force_color ? *force_color : color_table().at("class"), "#<" + name + address);
}

std::string decide_color(const Value& value) {
    const auto& table = color_table();
    auto it = table.find(type_name(value));
    // Names missing from the table, such as "point", "proc" or an unlisted class name, come out
    // white.
    return it == table.end() ? "white" : it->second;
}

std::string specific_color(const std::string& color, const Options& options) {
    return options.force_color ? *options.force_color : color;
}

std::map<std::string, std::string> colors() { return color_table(); }

std::string indent_by(int level) {
    // Checked before the cast, which would turn a negative level into a huge length.
    if (level < 0) throw std::invalid_argument("negative argument");
    return std::string(static_cast<std::size_t>(level) * 2, ' ');
}

std::string align(std::string_view text, std::size_t width, int level) {
    std::string out = indent_by(level);
    out += text;
    std::size_t length = length_in_characters(text);
    // `width` does not include the indentation written above: "k" at level 1 with width 5 gives
    // two spaces, "k" and four more. Text longer than `width` is kept whole.
    if (length < width) out.append(width - length, ' ');
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string type_name(const Value& value) {
    switch (value.type()) {
        case Value::Type::Nil: return "nilclass";
        case Value::Type::Boolean: return value.as_bool() ? "trueclass" : "falseclass";
        case Value::Type::Integer: return "fixnum";
        case Value::Type::Real: return "float";
        case Value::Type::String: return "string";
        case Value::Type::Date: return "time";
        case Value::Type::Data: return "data";
        case Value::Type::Array: return "array";
        case Value::Type::Dictionary: return "hash";
        case Value::Type::Symbol: return "symbol";
        case Value::Type::Point: return "point";
        case Value::Type::Size: return "size";
        case Value::Type::Rect: return "rect";
        case Value::Type::Closure: return "proc";
        case Value::Type::Object: {
            const platform::Object* o = object_of(value);
            // The same name as for nil, so the colour agrees with the "nil" that inspect prints
            // for such a value.
            if (!o) return "nilclass";
            std::string name = o->class_name();
            // tolower is undefined for negative char values, so the bytes go through unsigned
            // char. "Dir" becomes "dir", which the colour table knows.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            return name;
        }
    }
    return "object";
}

std::string inspect(const Value& value) {
    if (is_nothing(value)) return "nil";
    if (value.is_date()) return platform::local_timestamp(value.as_date());
    return value.describe();
}

}  // namespace TracePrint
