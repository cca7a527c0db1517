// Layout values turned into geometry against a reference view: numbers, percent expressions
// ("100% - 40": a share of the reference's size plus an offset, rounded), closures, the
// symbols full and auto, and the list and dictionary forms of sizes, origins and frames.
//
// The dimension says what a value stands for: the symbol width or height for one number (an
// x position resolves as a width, a y position as a height), origin or center for a point,
// size for a size, frame for a rectangle. A string with the same letters is no dimension.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "dezize_riv/dezize_riv.h"

namespace DezizeRiv {

// One parsed percent expression: a factor (the share as a fraction) and a constant.
class Calculator {
public:
    // Parses the text as it stands (spaces included).
    explicit Calculator(std::string_view text);

    // The expression for a text, parsed once per process (spaces removed first).
    static std::shared_ptr<Calculator> scan(std::string_view text);
    // The same expression, borrowed from the process's memo.
    static const Calculator& expression(std::string_view text);
    // Parses with the spaces removed, through the memo of space-free texts.
    static std::shared_ptr<Calculator> scan_spaceless(std::string_view text);
    static std::unordered_map<std::string, std::shared_ptr<Calculator>>& memo();

    double factor() const { return factor_; }
    double constant() const { return constant_; }
    void set_factor(double factor) { factor_ = factor; }
    void set_constant(double constant) { constant_ = constant; }

private:
    double factor_ = 0;
    double constant_ = 0;
};

// The number a text begins with, read leniently: white space first, a sign, digits (with
// underscores between them), a fraction and an exponent; 0 when it begins with none.
double read_number(std::string_view text);

struct SizeCalculator {
    static Value calculate_size(const Value& element, const Value& value, const Value& reference);
    static Value calculate_size_from_multiple(const Value& element, const Value& value, const Value& reference);
    static std::pair<Value, Value> calculate_scaled_width_height(const Value& width, const Value& height,
                                                                 const Value& element, const Value& reference);
    static std::pair<Value, Value> resolve_width_and_height(const Value& element, const Value& value);
};

struct OriginCalculator {
    // The unresolved coordinates of a list or dictionary origin and their offsets (nil: none).
    struct Parts {
        Value x, y, x_offset, y_offset;
    };
    // size: a size, or nil for the element's current one.
    static Value calculate_origin(const Value& element, const Value& dimension, const Value& value, const Value& size,
                                  const Value& reference);
    static Value calculate_from_center(const Value& element, const Value& dimension, const Value& value, const Value& size,
                                       const Value& reference);
    static Value calculate_from_hash_array(const Value& element, const Value& dimension, const Value& value,
                                           const Value& size, const Value& reference);
    static Parts calculate_from_hash(const Value& element, const Value& dimension, const Value& value, const Value& size);
    static Parts calculate_relative_from_hash(const Value& element, const Value& dimension, const Value& dictionary,
                                              const Value& size);
    static Parts calculate_absolute_from_hash(const Value& element, const Value& dimension, const Value& dictionary,
                                              const Value& size);
};

struct FrameCalculator {
    static Value calculate_frame(const Value& element, const Value& value, const Value& reference);
    static Value calculate_frame_from_symbol(const Value& element, const Value& value, const Value& reference);
    static Value calculate_frame_from_array(const Value& element, const Value& value, const Value& reference);
    static Value calculate_frame_from_hash(const Value& element, const Value& value, const Value& reference);
};

struct ViewCalculator : OriginCalculator, SizeCalculator, FrameCalculator {
    static Value calculate(const Value& element, const Value& dimension, const Value& value, const Value& reference = Value());
    // The view's intrinsic content size, a side without an intrinsic metric as 0.
    static platform::Size intrinsic_size(const Value& view);
};

// What the frame words and the constraint builder call: ViewCalculator::calculate.
Value calculate(const Value& element, const Value& dimension, const Value& value, const Value& reference = Value());

}  // namespace DezizeRiv
