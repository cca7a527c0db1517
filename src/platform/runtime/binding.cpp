/*
 * Turns loosely typed Values into points, sizes and rectangles, and spells setter selectors from
 * property names. A Value already of the wanted type is returned as it is; otherwise a list of
 * numbers is taken apart, and what fits neither ends in conversion_error, which throws TypeError.
 */
#include "platform/runtime/binding.h"

#include <cctype>

namespace platform::runtime {

void conversion_error(const char* wanted, const Value& got) {
    throw platform::TypeError(std::string("expected ") + wanted + ", got " + got.describe());
}

namespace {

double number(const Value& v, const char* wanted) {
    if (!v.is_number()) conversion_error(wanted, v);
    return v.as_real();
}

// Two numbers from a list of two.
std::pair<double, double> pair_of(const Value& v, const char* wanted) {
    if (!v.is_array() || v.size() != 2) conversion_error(wanted, v);
    return {number(v.at(0), wanted), number(v.at(1), wanted)};
}

}  // namespace

Point Convert<Point>::from(const Value& v) {
    if (v.type() == Value::Type::Point) return v.as_point();
    auto [x, y] = pair_of(v, "Point");
    return Point{x, y};
}

Size Convert<Size>::from(const Value& v) {
    if (v.type() == Value::Type::Size) return v.as_size();
    auto [w, h] = pair_of(v, "Size");
    return Size{w, h};
}

Rect Convert<Rect>::from(const Value& v) {
    if (v.type() == Value::Type::Rect) return v.as_rect();
    // The Point and Size converters read the two halves, so [[1, 2], [3, 4]] and a list of a point
    // and a size both work; a bad half is reported as "Point" or "Size", not "Rect".
    if (v.is_array() && v.size() == 2) return Rect{Convert<Point>::from(v.at(0)), Convert<Size>::from(v.at(1))};
    if (v.is_array() && v.size() == 4)
        return Rect{{number(v.at(0), "Rect"), number(v.at(1), "Rect")}, {number(v.at(2), "Rect"), number(v.at(3), "Rect")}};
    conversion_error("Rect", v);
}

namespace detail {

std::string setter_name(std::string_view property) {
    std::string name = "set";
    if (!property.empty()) {
        // Only the first byte changes: "title" gives "setTitle:". The cast to unsigned char keeps
        // toupper defined for bytes above 127.
        name += static_cast<char>(std::toupper(static_cast<unsigned char>(property[0])));
        name += property.substr(1);
    }
    name += ':';
    return name;
}

}  // namespace detail
}  // namespace platform::runtime
