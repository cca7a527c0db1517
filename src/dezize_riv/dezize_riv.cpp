/*
 * Holds the shared groundwork of the toolkit: conversion of underscore names to selector and class
 * spelling, text output of values, comparison of values, and metadata kept on runtime objects. The
 * metadata functions all go through dezize_riv_meta, so an id stored by set_dezize_riv_id is found
 * again by dezize_riv_id when both get the same runtime object.
 */
#include "dezize_riv/dezize_riv.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/appkit/color.h"
#include "platform/appkit/view.h"

namespace DezizeRiv {

namespace {

// Splits at every "_"; empty pieces stay except those at the end.
std::vector<std::string> pieces(std::string_view name) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // The bound is <= so that an empty name, or one ending in "_", still yields a last empty
    // piece, which the trimming loop then drops. After the final piece start is size + 1, which
    // ends the loop.
    while (start <= name.size()) {
        std::size_t end = name.find('_', start);
        if (end == std::string_view::npos) end = name.size();
        out.emplace_back(name.substr(start, end - start));
        start = end + 1;
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return out;
}

// Upper-cases the first character and lower-cases the rest, so "URL" becomes "Url". The cast to
// unsigned char is needed because toupper and tolower are undefined for negative char values.
std::string capitalized(const std::string& piece) {
    std::string out = piece;
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        out[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
    }
    return out;
}

std::string real_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
    char buffer[32];
    // The shortest form that reads back as the same number.
    for (int precision = 1; precision <= 17; ++precision) {
        // Seventeen significant digits are enough to read any double back exactly, so the loop
        // ends with a faithful text at the latest there; 0.1 already stops at precision 1.
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, d);
        if (std::strtod(buffer, nullptr) == d) break;
    }
    std::string text = buffer;
    // A whole number gets ".0" so that it can't be mistaken for an integer: 3 prints as "3.0".
    // Text with an exponent is left alone, so 100 prints as "1e+02".
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// The first piece keeps its case and the later ones are capitalized: "add_table_column" gives
// "addTableColumn". A leading "_" makes the first piece empty, so "_foo_bar" gives "FooBar".
std::string objective_c_method_name(std::string_view name) {
    std::vector<std::string> parts = pieces(name);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) out += i == 0 ? parts[i] : capitalized(parts[i]);
    return out;
}

std::string camel_case(std::string_view name) {
    std::string out;
    for (const std::string& part : pieces(name)) out += capitalized(part);
    return out;
}

// Makes "setTitle:" from "title". A name that already ends in ":" gets no second one, and an empty
// name gives "set:". Underscores are not split here.
std::string setter(std::string_view name) {
    std::string out = "set";
    if (!name.empty()) {
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        out += name.substr(1);
    }
    if (out.back() != ':') out += ':';
    return out;
}

const Class& appearance_class() {
    static const Class& cls =
        *Class::define_class("DezizeRiv::Appearance", &platform::runtime::Object::runtime_class(), nullptr);
    return cls;
}

const Class& base_view_class() { return platform::appkit::NSView::runtime_class(); }
const Class& default_view_class() { return platform::appkit::NSView::runtime_class(); }
const Class& color_class() { return platform::appkit::NSColor::runtime_class(); }
double no_intrinsic_metric() { return platform::appkit::NSViewNoInstrinsicMetric; }

// Containers are written recursively, with dictionary keys shown as symbols: a dictionary with a
// as 1 and b as an array of 2 and nil gives "{:a=>1, :b=>[2, nil]}".
std::string inspect(const Value& value) {
    switch (value.type()) {
        case Value::Type::Nil: return "nil";
        case Value::Type::Boolean: return value.as_bool() ? "true" : "false";
        case Value::Type::Integer: return std::to_string(value.as_int());
        case Value::Type::Real: return real_text(value.as_real());
        case Value::Type::String: return value.describe();  // double quotes, escapes
        case Value::Type::Symbol: return ":" + value.as_symbol().name;
        case Value::Type::Array: {
            std::string out = "[";
            bool first = true;
            for (const Value& item : value.items()) {
                out += (first ? "" : ", ") + inspect(item);
                first = false;
            }
            return out + "]";
        }
        case Value::Type::Dictionary: {
            std::string out = "{";
            bool first = true;
            for (const auto& [key, item] : value.entries()) {
                out += (first ? ":" : ", :") + key + "=>" + inspect(item);
                first = false;
            }
            return out + "}";
        }
        default: return value.describe();
    }
}

// Two objects are the same only if they are one instance, whatever their contents; any other pair
// is left to identical.
bool same(const Value& a, const Value& b) {
    if (a.is_object() && b.is_object()) return a.as_object() == b.as_object();
    return a.identical(b);
}

// Gives null both for values that are not objects and for objects that don't derive from the
// runtime's Object, so callers must check the result.
const Class* class_of(const Value& value) {
    if (!value.is_object()) return nullptr;
    auto* object = platform::runtime::detail::fast_cast<platform::runtime::Object>(value.as_object().get());
    return object ? &object->isa() : nullptr;
}

// ---------------------------------------------------------------- element metadata

Value dezize_riv_meta(const Value& object) {
    if (object.is_object())
        if (auto* o = platform::runtime::detail::fast_cast<platform::runtime::Object>(object.as_object().get())) {
            // This has to be asked before meta() is called, so that space is reserved only when
            // the metadata is first made.
            bool made = !o->has_meta();
            const Value& meta = o->meta();
            // Room for what the toolkit keeps there: the helper, the ids and a calling flag.
            if (made) meta.reserve(4);
            return meta;
        }
    // Anything but a runtime object gets a fresh dictionary that is attached to nothing, so what
    // is written to it is not kept.
    return Value::dictionary();
}

void set_dezize_riv_id(const Value& object, const Value& id) {
    Value meta = dezize_riv_meta(object);
    // Ids pile up in one array instead of replacing each other; a nil entry counts as absent and
    // is overwritten by a new array.
    if (Value* ids = meta.find("dezize_riv_ids"); ids && !ids->is_nil()) {
        ids->push(id);
        return;
    }
    Value ids = Value::array({id});
    meta.set("dezize_riv_ids", ids);
}

// The latest id wins: after :a and then :b are set, this returns :b. An object without ids gives
// nil, and that check also keeps size() - 1 from wrapping around on an empty array.
Value dezize_riv_id(const Value& object) {
    Value ids = dezize_riv_meta(object).get("dezize_riv_ids");
    if (!ids.is_array() || ids.empty()) return Value();
    return ids.at(ids.size() - 1);
}

}  // namespace DezizeRiv
