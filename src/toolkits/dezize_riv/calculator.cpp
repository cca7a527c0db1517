/*
 * Turns the values a layout writes for a frame, size, origin, centre or single side into finished
 * numbers, points, sizes and rectangles. ViewCalculator::calculate picks the calculator by
 * dimension; the size, origin and frame calculators take a compound value apart and send each side
 * back through it as a width or a height. There a percentage becomes a rounded number, taken of
 * the reference or, without one, of the element's container. A frame settles its size before its
 * origin, because centring and far edges need the size. Parsed percent texts are kept in two
 * process-wide tables.
 */
#include "dezize_riv/calculator.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "dezize_riv/parent.h"
#include "platform/foundation/text.h"
#include "platform/appkit/layer.h"

namespace DezizeRiv {

namespace runtime = platform::runtime;
namespace appkit = platform::appkit;
using platform::Point;
using platform::Rect;
using platform::Size;

// ---------------------------------------------------------------- percent expressions

double read_number(std::string_view text) {
    // Reads the number at the front of the text and ignores what follows it: "1_000px" gives 1000,
    // and a text that starts with no number gives 0. Space is skipped before the sign but not
    // after it, so "- 10" reads as 0; scan_spaceless takes the spaces out before it gets here.
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::string clean;
    // The bounds check lets callers ask about i + 1 at the end of the text. The cast matters
    // because isdigit is undefined for a negative char.
    auto digit = [&](std::size_t at) { return at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); };
    // Digits, with single underscores between two digits.
    auto digits = [&] {
        std::size_t count = 0;
        while (i < text.size()) {
            if (digit(i)) {
                clean += text[i++];
                ++count;
            } else if (text[i] == '_' && count > 0 && digit(i + 1)) {
                // The underscore is dropped and the digit after it is taken on the next turn. In
                // "1__0" the first underscore has no digit after it, so the reading stops at 1.
                ++i;
            } else {
                break;
            }
        }
        return count;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean += text[i++];
    std::size_t whole = digits();
    // A point counts only with a digit after it: "5." reads as 5. Digits before it are not
    // required, so ".5" passes on to the conversion.
    if (i < text.size() && text[i] == '.' && digit(i + 1)) {
        clean += text[i++];
        digits();
    } else if (whole == 0) {
        return 0.0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        // An e without digits after it belongs to the text that follows, not to the number: for
        // "2em" the copy is put back and 2 is read.
        std::size_t mark = i;
        std::string before = clean;
        clean += text[i++];
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) clean += text[i++];
        if (digits() == 0) {
            i = mark;
            clean = before;
        }
    }
    // With a decimal point, whatever the locale: the desktop takes its user's.
    return platform::leading_real(clean);
}

// Splits at the first percent sign into a factor and a constant: "50%+10" gives 0.5 and 10, and
// "100%" gives 1 and 0, since an empty rest reads as 0. A text without the sign is a constant
// alone, with factor 0.
Calculator::Calculator(std::string_view text) {
    std::size_t percent = text.find('%');
    if (percent == std::string_view::npos) {
        factor_ = 0;
        constant_ = read_number(text);
    } else {
        factor_ = read_number(text.substr(0, percent)) / 100.0;
        constant_ = read_number(text.substr(percent + 1));
    }
}

// Keyed by the text without its spaces. The table is made on the first call and lives as long as
// the process.
std::unordered_map<std::string, std::shared_ptr<Calculator>>& Calculator::memo() {
    static std::unordered_map<std::string, std::shared_ptr<Calculator>> cache;
    return cache;
}

namespace {

// The expressions by their text as written (spaces and all), so that a text met before is
// found without building its key again.
const std::shared_ptr<Calculator>* written(std::string_view text) {
    static runtime::TextMap<std::shared_ptr<Calculator>> by_text;
    if (auto it = by_text.find(text); it != by_text.end()) return &it->second;
    // Clearing drops only the shortcuts from the written texts; the calculators stay owned by
    // memo(). A pointer returned earlier points into this table and ends here, which is why scan
    // and expression dereference it at once and hand out the calculator instead.
    if (by_text.size() >= 4096) by_text.clear();
    return &by_text.emplace(std::string(text), Calculator::scan_spaceless(text)).first->second;
}

}  // namespace

std::shared_ptr<Calculator> Calculator::scan(std::string_view text) { return *written(text); }

const Calculator& Calculator::expression(std::string_view text) { return **written(text); }

// Spellings that differ only in spaces share one calculator: "100% - 10" and "100%-10" both have
// the key "100%-10". Only the space character is removed; a tab stays in the key.
std::shared_ptr<Calculator> Calculator::scan_spaceless(std::string_view text) {
    std::string key;
    key.reserve(text.size());
    for (char c : text)
        if (c != ' ') key += c;
    auto& cache = memo();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto made = std::make_shared<Calculator>(key);
    cache.emplace(key, made);
    return made;
}

// ---------------------------------------------------------------- helpers

namespace {

// The dimensions a coordinate or a side resolves under, made once.
const Value& width_dimension() {
    static const Value dimension = sym("width");
    return dimension;
}
const Value& height_dimension() {
    static const Value dimension = sym("height");
    return dimension;
}
const Value& origin_dimension() {
    static const Value dimension = sym("origin");
    return dimension;
}
const Value& center_dimension() {
    static const Value dimension = sym("center");
    return dimension;
}

bool is_dimension(const Value& dimension, std::string_view name) { return is_sym(dimension, name); }

std::string dimension_name(const Value& dimension) { return dimension.to_text(); }

// Throws a TypeError for an element that has no frame, so code that falls back on the element's
// own geometry never goes on with an empty rectangle.
Rect current_frame(const Value& element) {
    Rect frame;
    if (!rect_of(element, frame)) throw platform::TypeError("undefined method `frame' for " + inspect(element));
    return frame;
}

Size size_or_current(const Value& element, const Value& size) {
    // Nil stands for "no new size is known", and the element's present size is used. A frame
    // calculation passes the size it has just resolved.
    return size.is_nil() ? current_frame(element).size : size.as_size();
}

// A resolved coordinate or side as a number; anything else cannot be one.
double number(const Value& value, const char* what) {
    // A side missing from a short list also ends here: [10] as an origin leaves y nil, which
    // passes through the resolution unchanged and is refused now.
    if (!value.is_number()) throw platform::TypeError(std::string(what) + " must be a number, not " + inspect(value));
    return value.as_real();
}

// Lists and most absolute positions leave their offsets nil, which counts as 0. An offset is never
// resolved, so a percent text given as one is refused.
double offset(const Value& value) { return value.is_nil() ? 0.0 : number(value, "an offset"); }

Value negated(const Value& value) {
    // An integer stays an integer; anything else must be a number and comes back as a real.
    if (value.is_int()) return Value(-value.as_int());
    return Value(-number(value, "an offset"));
}

Point point_of(const Value& value) {
    // A pair is taken as well as a point, but its items must already be numbers, since no
    // percentage is resolved here.
    if (is_point(value)) return value.as_point();
    if (value.is_array() && value.size() == 2) return Point{number(value.at(0), "x"), number(value.at(1), "y")};
    throw platform::TypeError("an origin must be a point, not " + inspect(value));
}

Size size_of(const Value& value) {
    // Stricter than point_of: a pair is refused. calculate_size turns lists and dictionaries into
    // sizes, so what fails here is a value it passed through untouched, such as a lone number.
    if (is_size(value)) return value.as_size();
    throw platform::TypeError("a size must be a size, not " + inspect(value));
}

Value make_rect(const Value& origin, const Value& size) { return Value(Rect{point_of(origin), size_of(size)}); }

// What a percentage is taken of when no reference is given: a layer's superlayer, else the
// superview of whatever answers `superview` (nil for anything else).
Value container_of(const Value& element) {
    // A value that is not a runtime object leaves this null and has no container, so a percentage
    // of it needs an explicit reference.
    auto* object = element.is_object() ? runtime::detail::fast_cast<runtime::Object>(element.as_object().get()) : nullptr;
    if (!object) return Value();
    static const Args none;
    if (runtime::detail::fast_cast<appkit::CALayer>(object)) return object->send("superlayer", none);
    // One lookup serves as both the question and the call.
    if (const runtime::Method* m = object->find_method("superview"); m && m->arity <= 0)
        return m->function(*object, none, {});
    // Reached when the lookup found no method, or one that requires arguments. An object can still
    // say it responds to the name, and then it is asked through an ordinary send.
    if (object->responds_to("superview")) return object->send("superview", none);
    return Value();
}

}  // namespace

// ---------------------------------------------------------------- resolution

Value calculate(const Value& element, const Value& dimension, const Value& value, const Value& reference) {
    return ViewCalculator::calculate(element, dimension, value, reference);
}

Value ViewCalculator::calculate(const Value& element, const Value& dimension, const Value& value, const Value& reference) {
    // A closure comes before every other test, so it may stand for a value of any dimension. It
    // gets the element, and its result is returned as it is: a text like "50%" coming back is not
    // resolved any further.
    if (value.is_closure()) return value.as_closure()({element});
    // The nil is the size: a position asked for on its own is worked out with the element's
    // current size.
    if (is_dimension(dimension, "origin") || is_dimension(dimension, "center"))
        return calculate_origin(element, dimension, value, Value(), reference);
    if (is_dimension(dimension, "size")) return calculate_size(element, value, reference);
    if (is_dimension(dimension, "frame")) return calculate_frame(element, value, reference);
    // Past the compound dimensions above, so this means one side. It goes round again as a percent
    // text and takes the same road as a written "100%".
    if (is_sym(value, "full")) return calculate(element, dimension, Value("100%"), reference);
    if (is_sym(value, "auto")) {
        Size intrinsic = intrinsic_size(element);
        if (is_dimension(dimension, "width")) return Value(intrinsic.width);
        if (is_dimension(dimension, "height")) return Value(intrinsic.height);
        throw std::runtime_error("Unknown dimension " + dimension_name(dimension));
    }
    // Numbers, nil and texts without a percent sign go back unchanged. The text "10" therefore
    // stays a text, and number() refuses it when a frame or size is built from it.
    if (!value.is_string() || value.as_string().find('%') == std::string::npos) return value;

    Value ref = reference;
    // An explicit reference wins over the container, and the container is looked up only when it
    // is needed.
    if (ref.is_nil()) ref = container_of(element);
    if (ref.is_nil())
        throw NoSuperviewError("Cannot calculate " + inspect(value) + " of " + inspect(dimension) + " because view " +
                               element.describe() + " has no superview.");
    const Calculator& expression = Calculator::expression(value.as_string());
    bool width = is_dimension(dimension, "width");
    if (!width && !is_dimension(dimension, "height")) throw std::runtime_error("Unknown dimension " + dimension_name(dimension));
    // Only the size of this frame is used; where the reference itself lies has no effect on the
    // result.
    Rect frame = current_frame(ref);
    double side = width ? frame.size.width : frame.size.height;
    // "50% - 10" of a side of 205 is 205 * 0.5 - 10 = 92.5, which rounds to 93, as halves go away
    // from zero. The result is a whole number whatever the size of the reference.
    double result = std::round(side * expression.factor() + expression.constant());
    // Rounding has no answer for these; they must not reach a frame either.
    if (!std::isfinite(result) || std::fabs(result) > 9.0e15)
        throw std::runtime_error("Cannot calculate " + inspect(value) + " of " + inspect(dimension) + ": " +
                                 inspect(Value(result)) + " is no frame coordinate");
    // The limit above makes this cast well defined: 9.0e15 fits a long long and lies below 2^53,
    // up to which a double holds each whole number exactly.
    return Value(static_cast<long long>(result));
}

Size ViewCalculator::intrinsic_size(const Value& view) {
    Size size = runtime::send(view, "intrinsicContentSize").as_size();
    // The marker for "no intrinsic size" becomes 0, so that "auto" gives an empty side and scaling
    // can detect that there is no ratio.
    if (size.width == no_intrinsic_metric()) size.width = 0;
    if (size.height == no_intrinsic_metric()) size.height = 0;
    return size;
}

// ---------------------------------------------------------------- sizes

Value SizeCalculator::calculate_size(const Value& element, const Value& value, const Value& reference) {
    // Lists and dictionaries are resolved side by side, and "full" and "auto" as a whole. Any
    // other symbol is an error, while any other value is returned unchecked, so a ready size
    // passes straight through.
    if (value.is_array() || value.is_dictionary()) return calculate_size_from_multiple(element, value, reference);
    if (is_sym(value, "full")) {
        Value w = ViewCalculator::calculate(element, width_dimension(), Value("100%"), reference);
        Value h = ViewCalculator::calculate(element, height_dimension(), Value("100%"), reference);
        return Value(Size{number(w, "a width"), number(h, "a height")});
    }
    if (is_sym(value, "auto")) return Value(ViewCalculator::intrinsic_size(element));
    if (value.is_symbol())
        throw std::runtime_error("Unrecognized amount symbol " + inspect(value) + " in DezizeRiv#calculate_size");
    return value;
}

Value SizeCalculator::calculate_size_from_multiple(const Value& element, const Value& value, const Value& reference) {
    auto [w, h] = resolve_width_and_height(element, value);
    // Scaling needs the other side first, so both sides go together to the scaling step; otherwise
    // each is resolved on its own.
    if (is_sym(w, "scale") || is_sym(h, "scale")) {
        std::tie(w, h) = calculate_scaled_width_height(w, h, element, reference);
    } else {
        w = ViewCalculator::calculate(element, width_dimension(), w, reference);
        h = ViewCalculator::calculate(element, height_dimension(), h, reference);
    }
    return Value(Size{number(w, "a width"), number(h, "a height")});
}

std::pair<Value, Value> SizeCalculator::calculate_scaled_width_height(const Value& width, const Value& height,
                                                                      const Value& element, const Value& reference) {
    // Works out the side marked "scale" from the other one and the intrinsic proportions. With an
    // intrinsic size of 200 by 100 and a height of 50, the width is 50 * 200 / 100 = 100. The
    // given side may itself be a percentage, as it is resolved first; the scaled side is not
    // rounded.
    bool scale_width = is_sym(width, "scale");
    bool scale_height = is_sym(height, "scale");
    if (scale_width && scale_height) throw std::runtime_error("Either width or height can be :scale, but not both");
    // A side without an intrinsic size gives no aspect ratio to scale by.
    auto ratio_error = [&](const char* side) {
        return std::runtime_error("Cannot scale " + element.describe() + " by its intrinsic aspect ratio: its intrinsic " +
                                  side + " is 0");
    };
    if (scale_width) {
        Value h = ViewCalculator::calculate(element, height_dimension(), height, reference);
        Size intrinsic = ViewCalculator::intrinsic_size(element);
        // Checked before the division, which would otherwise put an infinity or a NaN into the
        // frame.
        if (intrinsic.height == 0) throw ratio_error("height");
        return {Value(number(h, "a height") * intrinsic.width / intrinsic.height), h};
    }
    // The mirror case: with the same 200 by 100, a width of 50 gives a height of 50 * 100 / 200 =
    // 25.
    Value w = ViewCalculator::calculate(element, width_dimension(), width, reference);
    Size intrinsic = ViewCalculator::intrinsic_size(element);
    if (intrinsic.width == 0) throw ratio_error("width");
    return {w, Value(number(w, "a width") * intrinsic.height / intrinsic.width)};
}

std::pair<Value, Value> SizeCalculator::resolve_width_and_height(const Value& element, const Value& value) {
    if (value.is_dictionary()) {
        // The short key is tried before the long one, and a side left out keeps the element's
        // current length: {"w": 100} on an element of 80 by 30 gives 100 by 30. The frame is read
        // only for a side that is missing.
        auto side = [&](const char* short_key, const char* long_key, bool width) -> Value {
            Value v = value.get(short_key);
            if (v.truthy()) return v;
            v = value.get(long_key);
            if (v.truthy()) return v;
            Size current = current_frame(element).size;
            return Value(width ? current.width : current.height);
        };
        Value w = side("w", "width", true);
        Value h = side("h", "height", false);
        return {w, h};
    }
    // A missing item becomes nil and is refused later as a side; items after the second are
    // ignored.
    return {value.size() > 0 ? value.at(0) : Value(), value.size() > 1 ? value.at(1) : Value()};
}

// ---------------------------------------------------------------- origins

Value OriginCalculator::calculate_origin(const Value& element, const Value& dimension, const Value& value, const Value& size,
                                         const Value& reference) {
    // The symbol "center" and compound values are worked out here; anything else, such as a ready
    // point, is returned as it is and checked by point_of when a frame is built.
    if (is_sym(value, "center")) return calculate_from_center(element, dimension, value, size, reference);
    if (value.is_array() || value.is_dictionary()) return calculate_from_hash_array(element, dimension, value, size, reference);
    return value;
}

Value OriginCalculator::calculate_from_center(const Value& element, const Value& dimension, const Value&, const Value& size,
                                              const Value& reference) {
    // Half of the reference, rounded like any percentage. In a reference 300 wide this is 150, and
    // an element 100 wide gets its origin at 150 - 50 = 100. The half size is not rounded, so a
    // width of 25 gives 137.5.
    double x = number(ViewCalculator::calculate(element, width_dimension(), Value("50%"), reference), "x");
    double y = number(ViewCalculator::calculate(element, height_dimension(), Value("50%"), reference), "y");
    // A centre is the reference's centre; an origin is that less half the size.
    if (!is_sym(dimension, "center")) {
        Size s = size_or_current(element, size);
        x -= s.width / 2.0;
        y -= s.height / 2.0;
    }
    return Value(Point{x, y});
}

Value OriginCalculator::calculate_from_hash_array(const Value& element, const Value& dimension, const Value& value,
                                                  const Value& size, const Value& reference) {
    // The parts are still unresolved coordinates with plain offsets. Keeping them apart lets a
    // percentage be resolved and rounded first and the offset be added afterwards.
    Parts parts = calculate_from_hash(element, dimension, value, size);
    double x = number(ViewCalculator::calculate(element, width_dimension(), parts.x, reference), "x") + offset(parts.x_offset);
    double y = number(ViewCalculator::calculate(element, height_dimension(), parts.y, reference), "y") + offset(parts.y_offset);
    return Value(Point{x, y});
}

OriginCalculator::Parts OriginCalculator::calculate_from_hash(const Value& element, const Value& dimension, const Value& value,
                                                              const Value& size) {
    // A list gives only the two coordinates. The nil offsets count as 0, and a missing coordinate
    // is refused when it is turned into a number.
    if (value.is_array())
        return Parts{value.size() > 0 ? value.at(0) : Value(), value.size() > 1 ? value.at(1) : Value(), Value(), Value()};
    if (value.get("relative").truthy()) return calculate_relative_from_hash(element, dimension, value, size);
    return calculate_absolute_from_hash(element, dimension, value, size);
}

OriginCalculator::Parts OriginCalculator::calculate_relative_from_hash(const Value& element, const Value& dimension,
                                                                       const Value& dictionary, const Value& size) {
    // Moves the element from where it is: at x 30, a "right" of 10 leads to 40. An x or y in the
    // dictionary replaces the starting point on that axis.
    bool center = is_sym(dimension, "center");
    Parts parts;
    auto start = [&](const char* key, bool horizontal) -> Value {
        Value v = dictionary.get(key);
        if (v.truthy()) return v;
        Rect frame = current_frame(element);
        Size s = size_or_current(element, size);
        double at = horizontal ? frame.origin.x : frame.origin.y;
        // The stored frame holds an origin, so half the size is added to start from a centre. With
        // a new size given, that half is the new one.
        if (center) at += (horizontal ? s.width : s.height) / 2.0;
        return Value(at);
    };
    parts.x = start("x", true);
    parts.y = start("y", false);
    // Later keys overrule earlier ones: "left" wins over "right", and "up" over "down" below. Both
    // directions end in one signed offset, where right and down are positive.
    parts.x_offset = Value(0);
    if (dictionary.contains("right")) parts.x_offset = dictionary.get("right");
    if (dictionary.contains("left")) parts.x_offset = negated(dictionary.get("left"));
    parts.y_offset = Value(0);
    if (dictionary.contains("down")) parts.y_offset = dictionary.get("down");
    if (dictionary.contains("up")) parts.y_offset = negated(dictionary.get("up"));
    // Done after both vertical keys are read, so that it turns the final offset: with "flipped", a
    // "down" of 10 becomes -10 and an "up" of 10 becomes 10.
    if (dictionary.get("flipped").truthy()) parts.y_offset = negated(parts.y_offset);
    return parts;
}

OriginCalculator::Parts OriginCalculator::calculate_absolute_from_hash(const Value& element, const Value& dimension,
                                                                       const Value& dictionary, const Value& size) {
    bool center = is_sym(dimension, "center");
    Parts parts;
    // Fills one axis by a fixed order of precedence: the far edge, then the coordinate or its
    // alias, then the element's present place. The offset stays nil except for the far edge.
    auto coordinate = [&](const char* far, const char* key, const char* alias, bool horizontal, Value& v, Value& off) {
        Size s = size_or_current(element, size);
        double extent = horizontal ? s.width : s.height;
        if (dictionary.contains(far)) {
            // The far edge at the value: the origin lies a whole size before it, the centre half.
            v = dictionary.get(far);
            // For {"right": "100%"} in a reference 200 wide, an element 50 wide gets the origin
            // 200 - 50 = 150, or the centre 200 - 25 = 175.
            off = Value(-(center ? extent / 2.0 : extent));
        } else if (dictionary.contains(key) || dictionary.contains(alias)) {
            Value given = dictionary.get(key);
            // The main key wins when both are given; the alias is read when the main key is absent
            // or holds nothing usable.
            v = given.truthy() ? given : dictionary.get(alias);
        } else {
            Rect frame = current_frame(element);
            double at = horizontal ? frame.origin.x : frame.origin.y;
            // Half of the new size is added to the old origin, and calculate_frame_from_hash takes
            // the same half off again. An axis that is left out thus keeps its origin when the
            // size changes.
            if (center) at += extent / 2.0;
            v = Value(at);
        }
    };
    coordinate("right", "x", "left", true, parts.x, parts.x_offset);
    coordinate("bottom", "y", "top", false, parts.y, parts.y_offset);
    return parts;
}

// ---------------------------------------------------------------- frames

Value FrameCalculator::calculate_frame(const Value& element, const Value& value, const Value& reference) {
    // A value that is not a symbol, list or dictionary, such as a ready rectangle, is returned
    // unchanged.
    if (value.is_symbol()) return calculate_frame_from_symbol(element, value, reference);
    if (value.is_array()) return calculate_frame_from_array(element, value, reference);
    if (value.is_dictionary()) return calculate_frame_from_hash(element, value, reference);
    return value;
}

Value FrameCalculator::calculate_frame_from_symbol(const Value& element, const Value& value, const Value& reference) {
    // Both start at (0, 0) and differ only in the size, which calculate_size finds from the same
    // symbol.
    if (is_sym(value, "full") || is_sym(value, "auto"))
        return make_rect(Value::array({0, 0}), SizeCalculator::calculate_size(element, value, reference));
    if (is_sym(value, "center")) {
        // Keeps the current size and moves only the place. An element of 100 by 40 in a reference
        // of 300 by 200 has its centre at (150, 100), so its origin is (100, 80).
        Size s = current_frame(element).size;
        Point p = point_of(OriginCalculator::calculate_origin(element, center_dimension(), Value::array({"50%", "50%"}), Value(s),
                                                              reference));
        return Value(Rect{Point{p.x - s.width / 2.0, p.y - s.height / 2.0}, s});
    }
    throw std::runtime_error("Unrecognized amount symbol " + inspect(value) + " in DezizeRiv#calculate_frame");
}

namespace {

// A pair of numbers and texts: what most list frames are made of.
bool plain_pair(const Value& pair) {
    // Symbols, closures and nil are turned away, since "scale" and the like need both sides seen
    // together on the general road.
    if (!pair.is_array() || pair.size() != 2) return false;
    for (const Value& item : pair.items())
        if (!item.is_number() && !item.is_string()) return false;
    return true;
}

// One coordinate or side of a plain pair: a number stands for itself, a text resolves.
double plain_side(const Value& element, const Value& dimension, const Value& item, const Value& reference, const char* what) {
    if (item.is_number()) return item.as_real();
    return number(ViewCalculator::calculate(element, dimension, item, reference), what);
}

}  // namespace

Value FrameCalculator::calculate_frame_from_array(const Value& element, const Value& value, const Value& reference) {
    Value size;
    Value origin;
    if (value.size() == 2 && plain_pair(value.at(0)) && plain_pair(value.at(1))) {
        // [[x, y], [w, h]] without the lists the general resolution passes along, in its order:
        // both sides resolved before either is checked, then x, then y.
        const Value& o = value.at(0);
        const Value& s = value.at(1);
        auto resolved = [&](const Value& dimension, const Value& item) {
            return item.is_number() ? item : ViewCalculator::calculate(element, dimension, item, reference);
        };
        Value w = resolved(width_dimension(), s.at(0));
        Value h = resolved(height_dimension(), s.at(1));
        Size sides{number(w, "a width"), number(h, "a height")};
        // The general resolution adds an absent offset of 0 to each coordinate.
        double x = plain_side(element, width_dimension(), o.at(0), reference, "x") + 0.0;
        // Adding 0.0 is not idle: it turns a negative zero into a plain one, so both roads give
        // the same value.
        double y = plain_side(element, height_dimension(), o.at(1), reference, "y") + 0.0;
        return Value(Rect{Point{x, y}, sides});
    }
    if (value.size() == 2) {
        // The size comes first because the origin may depend on it: ["center", [100, 40]] in a
        // reference of 300 by 200 needs the 100 by 40 to reach (100, 80).
        size = SizeCalculator::calculate_size(element, value.at(1), reference);
        origin = OriginCalculator::calculate_origin(element, origin_dimension(), value.at(0), size, reference);
    } else if (value.size() == 4) {
        // The flat form [x, y, w, h] is regrouped into two pairs, so its sides may also be "auto"
        // or "scale".
        size = SizeCalculator::calculate_size(element, Value::array({value.at(2), value.at(3)}), reference);
        origin = OriginCalculator::calculate_origin(element, origin_dimension(), Value::array({value.at(0), value.at(1)}), size,
                                                    reference);
    } else {
        throw std::runtime_error("Don't know what to do with frame value " + inspect(value));
    }
    return make_rect(origin, size);
}

namespace {

// A dictionary of numbers under x, y, width and height alone, as most dictionary frames are
// written: its numbers in that order (nullptr for a key left out); false for any other.
bool plain_frame_dictionary(const Value& value, const Value* (&sides)[4]) {
    static constexpr std::string_view kKeys[4] = {"x", "y", "width", "height"};
    // Cleared first because the caller's array starts without values, and a null is what marks a
    // key as left out. An empty dictionary therefore succeeds with four nulls and means the
    // element's own frame.
    for (const Value*& side : sides) side = nullptr;
    for (const auto& [key, item] : value.entries()) {
        if (!item.is_number()) return false;
        std::size_t i = 0;
        while (i < 4 && key != kKeys[i]) ++i;
        // Another key, such as "right" or "center", can change how the whole dictionary is read,
        // so one of them is enough to send it down the general road.
        if (i == 4) return false;
        // Borrowed, not copied: the dictionary must stay alive and unchanged while the caller
        // reads these.
        sides[i] = &item;
    }
    return true;
}

}  // namespace

Value FrameCalculator::calculate_frame_from_hash(const Value& element, const Value& value, const Value& reference) {
    // Numbers need no resolving: the frame is read straight, as the general road below reads
    // it, a side or a coordinate left out being the element's own (and an offset of 0 added).
    if (const Value* sides[4]; plain_frame_dictionary(value, sides)) {
        Rect own;
        // The element is asked for its frame only when something is left out, so four given
        // numbers need nothing from it.
        if (!sides[0] || !sides[1] || !sides[2] || !sides[3]) own = current_frame(element);
        auto side = [](const Value* given, double fallback) { return given ? given->as_real() : fallback; };
        Size size{side(sides[2], own.size.width), side(sides[3], own.size.height)};
        return Value(Rect{Point{side(sides[0], own.origin.x) + 0.0, side(sides[1], own.origin.y) + 0.0}, size});
    }
    Value size_value = value.get("size");
    // Without a usable "size" entry the dictionary itself is searched for its width and height
    // keys, where a side left out falls back to the current one.
    Value size = SizeCalculator::calculate_size(element, size_value.truthy() ? size_value : value, reference);
    // A "center" key decides the place by itself; "origin", x, y and the edge keys beside it are
    // then not read. A centre of (150, 100) with a size of 100 by 40 gives the origin (100, 80).
    if (value.contains("center")) {
        Point p = point_of(OriginCalculator::calculate_origin(element, center_dimension(), value.get("center"), size, reference));
        Size s = size_of(size);
        return Value(Rect{Point{p.x - s.width / 2.0, p.y - s.height / 2.0}, s});
    }
    Value origin_value = value.get("origin");
    // As with the size, the dictionary stands in for a missing "origin", which is how "right",
    // "bottom" or "relative" can be written directly in a frame. The resolved size goes along
    // because the far edges are measured with it.
    Value origin =
        OriginCalculator::calculate_origin(element, origin_dimension(), origin_value.truthy() ? origin_value : value, size, reference);
    return make_rect(origin, size);
}

}  // namespace DezizeRiv
