/*
 * Turns the values given to layout words into frames stored on views, windows and layers. The
 * setters resolve a value through calculate, check its kind, change a frame and store it whole
 * through FrameTarget, which alone knows which platform class it is dealing with. The placement
 * functions store nothing themselves: they check a relative_to dictionary, look up the reference,
 * compute the moved rectangle and raise the errors, leaving the storing to their callers. Nothing
 * is kept between calls except tables of constants built on first use.
 */
#include "dezize_riv/frame_words.h"

#include <cmath>

#include "dezize_riv/base_layout.h"
#include "dezize_riv/calculator.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/window.h"

namespace DezizeRiv::frames {

namespace appkit = platform::appkit;
using platform::runtime::ArgumentError;

namespace {

// Picks the symbol by first letter alone, so the six names must keep distinct initials; a new name
// starting with one of these letters would silently resolve as the wrong dimension, and any other
// letter gives frame. The symbols are static, so the returned reference stays valid.
const Value& dimension(const char* name) {
    static const Value width = sym("width"), height = sym("height"), origin = sym("origin"), center = sym("center"),
                       size = sym("size"), frame = sym("frame");
    switch (name[0]) {
        case 'w': return width;
        case 'h': return height;
        case 'o': return origin;
        case 'c': return center;
        case 's': return size;
        default: return frame;
    }
}

// A resolved value of the wrong kind is refused before anything is stored.
[[noreturn]] void wrong_kind(const FrameTarget& target, const char* part, const Value& resolved, const char* wanted) {
    throw platform::TypeError("Cannot set the " + std::string(part) + " of " + target.element.describe() + " to " +
                              inspect(resolved) + ": it is not " + wanted);
}

double number_of(const FrameTarget& target, const char* part, const Value& resolved) {
    // The kind is tested first, so as_real is asked only of a number. Infinity and NaN are refused
    // here because they would otherwise spread into the stored origin or size.
    if (!resolved.is_number() || !std::isfinite(resolved.as_real())) wrong_kind(target, part, resolved, "a finite number");
    return resolved.as_real();
}

bool finite(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }
bool finite(Size s) { return std::isfinite(s.width) && std::isfinite(s.height); }

// Names the edge for error messages. Aliases share one Edge, so a bad value given to left is
// reported as x, and one given to w as width.
const char* edge_name(Edge edge) {
    switch (edge) {
        case Edge::x: return "x";
        case Edge::right: return "right";
        case Edge::center_x: return "center_x";
        case Edge::y: return "y";
        case Edge::top: return "top";
        case Edge::bottom: return "bottom";
        case Edge::center_y: return "center_y";
        case Edge::width: return "width";
        case Edge::height: return "height";
    }
    return "";
}

}  // namespace

// ---------------------------------------------------------------- the element

Rect FrameTarget::frame() const {
    switch (kind) {
        case Kind::view: return element_as<appkit::NSView>(element, "view").frame();
        case Kind::window: return element_as<appkit::NSWindow>(element, "window").frame();
        case Kind::layer: return element_as<appkit::CALayer>(element, "layer").frame();
    }
    return Rect{};
}

void FrameTarget::set_frame(const Rect& frame) const {
    switch (kind) {
        case Kind::view: element_as<appkit::NSView>(element, "view").setFrame(frame); break;
        case Kind::window: element_as<appkit::NSWindow>(element, "window").setFrame_display(frame, true); break;
        case Kind::layer: element_as<appkit::CALayer>(element, "layer").setFrame(frame); break;
    }
}

// ---------------------------------------------------------------- the words

const std::vector<EdgeWord>& edge_words() {
    // Built once, then read by add_frame_words, which registers one method per entry. An alias is
    // just another row with the same Edge, so it needs no code of its own.
    static const std::vector<EdgeWord> words = {
        {"x", Edge::x},          {"left", Edge::x},         {"right", Edge::right},  {"center_x", Edge::center_x},
        {"middle_x", Edge::center_x}, {"y", Edge::y},       {"bottom", Edge::bottom}, {"top", Edge::top},
        {"center_y", Edge::center_y}, {"middle_y", Edge::center_y}, {"width", Edge::width}, {"w", Edge::width},
        {"height", Edge::height}, {"h", Edge::height},
    };
    return words;
}

Value set_edge(const FrameTarget& target, Edge edge, const Value& value) {
    // Read before the value is resolved: what a closure value does to the frame is not kept.
    Rect f = target.frame();
    // The calculator is given a dimension, not an edge: positions along x resolve as widths and
    // positions along y as heights.
    bool horizontal = edge == Edge::x || edge == Edge::right || edge == Edge::center_x || edge == Edge::width;
    Value resolved = calculate(target.element, dimension(horizontal ? "width" : "height"), value, target.reference);
    double v = number_of(target, edge_name(edge), resolved);
    double w = f.size.width;
    double h = f.size.height;
    using namespace appkit;
    // Captures f by reference, so it must run after the case has changed f. The answer then shows
    // what the element holds after storing, which can differ from f if the element adjusts its
    // frame.
    auto store_and_read_back = [&] {
        target.set_frame(f);
        return target.frame();
    };
    switch (edge) {
        case Edge::x:
            f.origin.x = v;
            target.set_frame(f);
            return Value(CGRectGetMinX(f));
        // The right edge moves and the width stays: with width 100, a right of 300 puts x at 200.
        case Edge::right:
            f.origin.x = v - w;
            target.set_frame(f);
            return Value(CGRectGetMaxX(f));
        case Edge::center_x:
            f.origin.x = v - w / 2;
            return Value(CGRectGetMidX(store_and_read_back()));
        case Edge::y:
            f.origin.y = v;
            target.set_frame(f);
            return Value(CGRectGetMinY(f));
        // With height 30, a top of 100 stores y 70 where the top is the larger y, and y 100 where
        // it is the smaller.
        case Edge::top:
            // The top edge goes to v in the container's own convention.
            f.origin.y = target.top_is_max_y ? v - h : v;
            target.set_frame(f);
            return Value(target.top_is_max_y ? CGRectGetMaxY(f) : CGRectGetMinY(f));
        case Edge::bottom: {
            // The mirror of top: with height 50, a bottom of 200 stores y 200 where y grows upward
            // and y 150 where it grows downward.
            f.origin.y = target.top_is_max_y ? v : v - h;
            Rect back = store_and_read_back();
            return Value(target.top_is_max_y ? CGRectGetMinY(back) : CGRectGetMaxY(back));
        }
        case Edge::center_y:
            f.origin.y = v - h / 2;
            return Value(CGRectGetMidY(store_and_read_back()));
        case Edge::width:
            f.size.width = v;
            target.set_frame(f);
            return Value(CGRectGetWidth(f));
        case Edge::height:
            f.size.height = v;
            target.set_frame(f);
            return Value(CGRectGetHeight(f));
    }
    return Value();
}

// Replaces only the origin; the size comes from the frame read before the value was resolved.
Value set_origin(const FrameTarget& target, const Value& value) {
    Rect f = target.frame();
    Value resolved = calculate(target.element, dimension("origin"), value, target.reference);
    if (!is_point(resolved) || !finite(resolved.as_point())) wrong_kind(target, "origin", resolved, "a point");
    f.origin = resolved.as_point();
    target.set_frame(f);
    return Value(target.frame().origin);
}

Value set_center(const FrameTarget& target, const Value& value, bool answer_read_back) {
    Rect f = target.frame();
    Value resolved = calculate(target.element, dimension("center"), value, target.reference);
    if (!is_point(resolved) || !finite(resolved.as_point())) wrong_kind(target, "center", resolved, "a point");
    Point p = resolved.as_point();
    // A frame stores its corner, so half the size is taken off: center (100, 50) with size 40 by
    // 20 gives origin (80, 40).
    f.origin = Point{p.x - f.size.width / 2, p.y - f.size.height / 2};
    target.set_frame(f);
    // Without reading back, the answer is the point asked for, even if the element settled on
    // another frame.
    if (!answer_read_back) return resolved;
    Rect back = target.frame();
    return Value(Point{appkit::CGRectGetMidX(back), appkit::CGRectGetMidY(back)});
}

// The origin stays fixed, so the change shows at the larger x and y: a frame at x 10 widened from
// 50 to 80 moves its right edge from 60 to 90.
Value set_size(const FrameTarget& target, const Value& value) {
    Rect f = target.frame();
    Value resolved = calculate(target.element, dimension("size"), value, target.reference);
    if (!is_size(resolved) || !finite(resolved.as_size())) wrong_kind(target, "size", resolved, "a size");
    f.size = resolved.as_size();
    target.set_frame(f);
    return Value(target.frame().size);
}

// Reads no frame first, unlike the other setters, because no part of the old one is kept.
void set_whole_frame(const FrameTarget& target, const Value& value) {
    Value resolved = calculate(target.element, dimension("frame"), value, target.reference);
    if (!is_rect(resolved) || !finite(resolved.as_rect().origin) || !finite(resolved.as_rect().size))
        wrong_kind(target, "frame", resolved, "a rectangle");
    target.set_frame(resolved.as_rect());
}

// ---------------------------------------------------------------- relative placement

namespace {

bool one_of(const Value& entry, std::initializer_list<const char*> names) {
    if (!entry.is_symbol()) return false;
    for (const char* name : names)
        if (entry.as_symbol().name == name) return true;
    return false;
}

Value checked_entry(const Value& relative_to, const char* axis, std::initializer_list<const char*> names,
                    const char* listed) {
    // A value that is no dictionary is treated like a missing entry, and both end in the error
    // below with "none".
    const Value* entry = relative_to.is_dictionary() ? relative_to.find(axis) : nullptr;
    if (entry && (one_of(*entry, names) || (entry->is_number() && std::isfinite(entry->as_real())))) return *entry;
    throw ArgumentError("relative_to needs an :" + std::string(axis) + " entry of " + listed + " or a number, not " +
                        (entry ? inspect(*entry) : std::string("none")));
}

}  // namespace

// The axes accept different words: before and after belong to x, above and below to y. x is
// checked first, so when both entries are bad the error names x.
Anchor anchor_of(const Value& relative_to) {
    return Anchor{checked_entry(relative_to, "x", {"min", "mid", "max", "reset", "before", "after"},
                                ":min, :mid, :max, :reset, :before, :after"),
                  checked_entry(relative_to, "y", {"min", "mid", "max", "reset", "above", "below"},
                                ":min, :mid, :max, :reset, :above, :below")};
}

bool resets(const Anchor& anchor) { return is_sym(anchor.x, "reset") || is_sym(anchor.y, "reset"); }

// The origin that f arrives with acts as an offset, added to the reference's origin and the
// anchor's shift. With f at x 5 and width 40, and a reference at x 100 and width 200, mid gives 5
// + 100 + 80 = 185, before gives 65 and after gives 305. On x, min and reset need no branch: both
// stay at the reference's origin plus the offset.
Rect apply_anchor(Rect f, Rect reference, const Anchor& anchor, VerticalRules rules) {
    f.origin.x += reference.origin.x;
    f.origin.y += reference.origin.y;
    Size r = reference.size;
    double w = f.size.width;
    double h = f.size.height;
    const Value& x = anchor.x;
    if (x.is_number())
        f.origin.x += x.as_real();
    else if (is_sym(x, "mid"))
        f.origin.x += (r.width - w) / 2.0;
    else if (is_sym(x, "max"))
        f.origin.x += r.width - w;
    else if (is_sym(x, "before"))
        f.origin.x -= w;
    else if (is_sym(x, "after"))
        f.origin.x += r.width;

    // Numbers and mid are the same under all three rules; only the edge words depend on which way
    // y grows. In a flipped view the reference's origin is already its top, so max adds nothing
    // and min shifts to the bottom edge.
    const Value& y = anchor.y;
    if (y.is_number()) {
        f.origin.y += y.as_real();
    } else if (is_sym(y, "mid")) {
        f.origin.y += (r.height - h) / 2.0;
    } else if (rules == VerticalRules::flipped_view) {
        // Taken as they stand for a superview whose y grows downward.
        if (is_sym(y, "min")) f.origin.y += r.height - h;
        if (is_sym(y, "above")) f.origin.y -= r.height + h;
    } else if (rules == VerticalRules::y_up) {
        if (is_sym(y, "max")) f.origin.y += r.height - h;
        // For a reference at y 50 with height 80 and a frame of height 20, above gives 130 and
        // below gives 30.
        if (is_sym(y, "above")) f.origin.y += r.height;
        if (is_sym(y, "below")) f.origin.y -= h;
    } else {
        if (is_sym(y, "max")) f.origin.y += r.height - h;
        // The same numbers with y growing downward swap: above gives 30 and below gives 130.
        if (is_sym(y, "above")) f.origin.y -= h;
        if (is_sym(y, "below")) f.origin.y += r.height;
    }
    return f;
}

// The message shows the value as the caller wrote it, not what it resolved to.
Rect placed_frame(const Value& resolved, const Value& value) {
    if (!is_rect(resolved))
        throw ArgumentError("Cannot place an element by the frame value " + inspect(value) + ": it gives no rectangle");
    return resolved.as_rect();
}

// Only symbols are taken as ids; anything else, a string included, passes through unchanged.
Value reference_of(BaseLayout& helper, const Value& from) { return from.is_symbol() ? helper.get_view(from) : from; }

void no_reference(const Value& element, const Value& from, const Value& reference, const char* kind) {
    // The order of the tests matters: a nil reference from a symbol means an unknown id, any other
    // nil means no reference was available, and what remains is an object of the wrong kind.
    std::string why = from.is_symbol() && reference.is_nil() ? "no element has that id"
                      : reference.is_nil()                   ? "there is nothing to place it against"
                                                             : std::string("it is no ") + kind;
    throw ArgumentError("Cannot place " + element.describe() + " relative to " + inspect(from) + ": " + why);
}

Value merged(const Value& value, std::initializer_list<std::pair<std::string, Value>> entries) {
    Value out = value.copy();
    for (const auto& [key, entry] : entries) out.set(key, entry);
    return out;
}

}  // namespace DezizeRiv::frames
