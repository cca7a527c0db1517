// What the frame words of views, windows and layers share. Each word resolves its value with
// the calculators against what percentages measure, replaces one part of the frame it read
// before resolving, stores the frame whole and answers the part it set. The three kinds differ
// only in how a frame is read and stored, in what percentages measure against, and in which
// way y grows; a FrameTarget carries those differences for one call.
//
// The relative placement words of the three kinds end in one computation too: a frame
// resolved against the reference (or a scratch element), moved to the reference's origin and
// then to one of its anchors by the rules of the kind's vertical axis.
#pragma once

#include <string>
#include <vector>

#include "dezize_riv/dezize_riv.h"
#include "platform/appkit/geometry.h"
#include "platform/runtime/binding.h"

namespace DezizeRiv {

class BaseLayout;
class NSViewHelpers;
class NSWindowHelpers;
class CALayerHelpers;

// The words joining each helper layout's class table.
void add_view_frame_words(platform::runtime::ClassBuilder<NSViewHelpers>& builder);
void add_window_frame_words(platform::runtime::ClassBuilder<NSWindowHelpers>& builder);
void add_layer_frame_words(platform::runtime::ClassBuilder<CALayerHelpers>& builder);
// The autoresizing mask and the content hugging and compression-resistance priorities.
void add_view_resizing_words(platform::runtime::ClassBuilder<NSViewHelpers>& builder);

namespace frames {

using platform::Point;
using platform::Rect;
using platform::Size;

// The element of one frame word and what it differs in by kind.
struct FrameTarget {
    enum class Kind { view, window, layer };
    Kind kind;
    // Held for the whole call.
    Value element;
    // What percentages measure against; nil: the element's own container.
    Value reference;
    // Whether the top edge is the larger y (the top and bottom words ask).
    bool top_is_max_y = false;

    Rect frame() const;
    // Stores the frame whole (a window is told to display).
    void set_frame(const Rect& frame) const;
};

// The words that set one coordinate or one side.
enum class Edge { x, right, center_x, y, top, bottom, center_y, width, height };

struct EdgeWord {
    const char* name;
    Edge edge;
};
// The edge words of views and windows under all their names.
const std::vector<EdgeWord>& edge_words();

// The object a value holds as a T, or nullptr.
template <class T>
T* object_as(const Value& value) {
    return value.is_object() ? platform::runtime::detail::fast_cast<T>(value.as_object().get()) : nullptr;
}

// The element as the class its words need; a clear error for anything else (only a direct
// call can hand a helper an element of another class).
template <class T>
T& element_as(const Value& element, const char* words) {
    T* object = object_as<T>(element);
    if (!object) throw platform::TypeError(std::string("the ") + words + " words need " + T::runtime_class().name() + ", not " + inspect(element));
    return *object;
}

// Each returns the part that the word answers with, as a number, point, size or rectangle.
Value set_edge(const FrameTarget& target, Edge edge, const Value& value);
Value set_origin(const FrameTarget& target, const Value& value);
// The point the calculators resolved, or (answer_read_back) the middle of the stored frame.
Value set_center(const FrameTarget& target, const Value& value, bool answer_read_back);
Value set_size(const FrameTarget& target, const Value& value);
// Stores the resolved rectangle; the caller reads the frame back.
void set_whole_frame(const FrameTarget& target, const Value& value);

// The frame words of a helper class: the edge words, origin, center and middle, size and
// (with_frame) frame. Each first passes its value through `fix` (the element's own reading of a
// relative dictionary), then stores it in the frame that `target_of` names; center answers the
// stored frame's middle when center_reads_back.
template <class Helper, class TargetOf, class Fix>
void add_frame_words(platform::runtime::ClassBuilder<Helper>& builder, const std::vector<EdgeWord>& edges,
                     TargetOf target_of, Fix fix, bool center_reads_back, bool with_frame) {
    for (const EdgeWord& word : edges) {
        Edge edge = word.edge;
        builder.method(word.name, [=](Helper& helper, const Value& value) {
            Value fixed = fix(helper, value);
            return set_edge(target_of(helper), edge, fixed);
        });
    }
    builder.method("origin", [=](Helper& helper, const Value& value) {
        Value fixed = fix(helper, value);
        return set_origin(target_of(helper), fixed);
    });
    for (const char* name : {"center", "middle"})
        builder.method(name, [=](Helper& helper, const Value& value) {
            Value fixed = fix(helper, value);
            return set_center(target_of(helper), fixed, center_reads_back);
        });
    builder.method("size", [=](Helper& helper, const Value& value) {
        Value fixed = fix(helper, value);
        return set_size(target_of(helper), fixed);
    });
    if (!with_frame) return;
    builder.method("frame", [=](Helper& helper, const Value& value) {
        Value fixed = fix(helper, value);
        FrameTarget target = target_of(helper);
        set_whole_frame(target, fixed);
        return Value(target.frame());
    });
}

// ---- relative placement

// How the `y` entries move a frame against its reference.
enum class VerticalRules {
    y_up,          // views whose superview is not flipped, and windows on the screen
    flipped_view,  // views in a flipped superview, or without one
    y_down,        // layers
};

// The two entries of a relative_to dictionary, checked: each one of the axis's symbols or a
// finite number.
struct Anchor {
    Value x;
    Value y;
};
Anchor anchor_of(const Value& relative_to);
bool resets(const Anchor& anchor);

// Moves the resolved frame f to the reference's origin and then to the anchor on each axis;
// `reference` is where the reference lies in the coordinates f is stored in.
Rect apply_anchor(Rect f, Rect reference, const Anchor& anchor, VerticalRules rules);

// The resolved frame value of a placement, or a clear error when it resolved to none.
Rect placed_frame(const Value& resolved, const Value& value);

// The element a placement reference stands for: an element id is looked up in the layout.
Value reference_of(BaseLayout& helper, const Value& from);
// A reference that is none, names no element or is not a `kind` cannot be placed against.
[[noreturn]] void no_reference(const Value& element, const Value& from, const Value& reference, const char* kind);

// The dictionary merged into a frame value (a copy; the caller's stays as it was).
Value merged(const Value& value, std::initializer_list<std::pair<std::string, Value>> entries);

// The placement words of a helper class, each ending in its `_calculate_frame` (the frame
// value, the reference, the relative_to dictionary); `fallback` gives the from_* words their
// reference when none is given, and `y_down` picks the layers' top and bottom anchors.
template <class Helper>
void add_placement_words(platform::runtime::ClassBuilder<Helper>& builder,
                         Value (*calculate_frame)(Helper&, const Value&, const Value&, const Value&),
                         Value (*fallback)(Helper&), bool y_down) {
    using platform::runtime::ArgumentError;
    using Args = platform::runtime::Args;
    auto relative = [](const char* x, const char* y) { return Value::dictionary({{"x", sym(x)}, {"y", sym(y)}}); };
    auto count_error = [](const Args& args, const char* expected) {
        return ArgumentError("wrong number of arguments (given " + std::to_string(args.size()) + ", expected " + expected + ")");
    };
    builder.method("_calculate_frame", [=](Helper& helper, const Value& value, const Value& from, const Value& relative_to) {
        return calculate_frame(helper, value, from, relative_to);
    });
    struct FromWord {
        const char* name;
        const char* x;
        const char* y;
    };
    // The top anchors are the larger y where y grows upward, the smaller where it grows down.
    const char* top = y_down ? "min" : "max";
    const char* bottom = y_down ? "max" : "min";
    const FromWord from_words[] = {
        {"from_top_left", "min", top},     {"from_top", "mid", top},       {"from_top_right", "max", top},
        {"from_left", "min", "mid"},       {"from_center", "mid", "mid"},  {"from_right", "max", "mid"},
        {"from_bottom_left", "min", bottom}, {"from_bottom", "mid", bottom}, {"from_bottom_right", "max", bottom},
    };
    for (const FromWord& word : from_words) {
        Value anchor = relative(word.x, word.y);
        builder.method(word.name, [=](Helper& helper, const Args& args, const platform::runtime::Block&) -> Value {
            if (args.size() > 2) throw count_error(args, "0..2");
            Value from = args.empty() ? Value() : args[0];
            Value value = args.size() > 1 ? args[1] : Value();
            // A dictionary alone is the frame value, placed against the default reference.
            if (from.is_dictionary()) {
                value = from;
                from = Value();
            }
            if (!value.truthy()) value = Value::dictionary();
            if (!from.truthy()) from = fallback(helper);
            return calculate_frame(helper, value, from, anchor.copy());
        });
    }
    struct SideWord {
        const char* name;
        const char* x;
        const char* y;
    };
    const SideWord side_words[] = {
        {"above", "reset", "above"}, {"below", "reset", "below"}, {"before", "before", "reset"},
        {"left_of", "before", "reset"}, {"after", "after", "reset"}, {"right_of", "after", "reset"},
    };
    for (const SideWord& word : side_words) {
        Value anchor = relative(word.x, word.y);
        builder.method(word.name, [=](Helper& helper, const Args& args, const platform::runtime::Block&) -> Value {
            if (args.empty() || args.size() > 2) throw count_error(args, "1..2");
            // Left out, the frame value is an empty dictionary; given as none, it stays none.
            Value value = args.size() > 1 ? args[1] : Value::dictionary();
            return calculate_frame(helper, value, args[0], anchor.copy());
        });
    }
    builder.method("relative_to", [=](Helper& helper, const Value& from, const Value& value) {
        return calculate_frame(helper, value, from, relative("reset", "reset"));
    });
}

}  // namespace frames
}  // namespace DezizeRiv
