// The frame words of views and their relative placement words. A view's frame lies in its
// superview's coordinates, so percentages measure the superview, and the top and bottom edges
// follow the superview's own convention.
#include "dezize_riv/calculator.h"
#include "dezize_riv/frame_words.h"
#include "dezize_riv/view_layout.h"
#include "platform/appkit/view.h"

namespace DezizeRiv {

namespace appkit = platform::appkit;
namespace runtime = platform::runtime;
using frames::Edge;
using frames::FrameTarget;

namespace {

appkit::NSView& view_of(const Value& element) { return frames::element_as<appkit::NSView>(element, "view"); }

// An empty optional becomes nil, so a script can tell a missing superview from a plain false.
Value answer(std::optional<bool> y_up) { return y_up ? Value(*y_up) : Value(); }

// Describes the view for the shared frame words. The result of view_of is dropped: it is called
// for its check that the element is a view.
FrameTarget view_target(NSViewHelpers& helper) {
    FrameTarget target{FrameTarget::Kind::view, helper.target(), Value(), false};
    view_of(target.element);
    // With no superview this is false, so the top edge is then the smaller y, as in a flipped
    // superview.
    target.top_is_max_y = helper.superview_is_y_up().value_or(false);
    return target;
}

// Works out where the view goes beside or inside a reference view. The reference's rectangle is
// first brought into the superview's coordinates, the frame value then gives the view's size and
// offset, and the anchor finally places that frame against the rectangle.
Value calculate_frame(NSViewHelpers& helper, const Value& value, const Value& from, const Value& relative_to) {
    Value element = helper.target();
    appkit::NSView& view = view_of(element);
    Value reference = frames::reference_of(helper, from);
    auto* other = frames::object_as<appkit::NSView>(reference);
    if (!other) frames::no_reference(element, from, reference, "view");
    frames::Anchor anchor = frames::anchor_of(relative_to);
    auto superview = view.superview();
    // The two views may have different parents, so the reference's own frame origin can't be used
    // as it is. With matching flipping throughout, a reference at (30, 40) in a container that
    // sits at (100, 0) of the superview gets the origin (130, 40).
    platform::Rect r{other->convertPoint_toView(platform::Point{0, 0}, superview.get()), other->frame().size};

    // Placed beside the reference, the view starts from (0, 0) rather than where it is.
    Value against = element;
    // A throwaway view of the same size stands in, so the calculation reads a zero origin while
    // the real view stays unmoved.
    if (frames::resets(anchor))
        against = Value(std::make_shared<appkit::NSView>(platform::Rect{{0, 0}, view.frame().size}));
    std::optional<bool> y_up = helper.superview_is_y_up();
    Value frame_value = value.is_dictionary() ? frames::merged(value, {{"relative", true}, {"flipped", answer(y_up)}}) : value;
    platform::Rect f = frames::placed_frame(calculate(against, sym("frame"), frame_value, reference), value);
    return Value(frames::apply_anchor(f, r, anchor,
                                      y_up.value_or(false) ? frames::VerticalRules::y_up : frames::VerticalRules::flipped_view));
}

// With no superview there is nothing to measure from by default, and the result is nil.
Value default_reference(NSViewHelpers& helper) {
    auto superview = view_of(helper.target()).superview();
    return superview ? Value(superview) : Value();
}

}  // namespace

std::optional<bool> NSViewHelpers::superview_is_y_up() {
    auto superview = view_of(target()).superview();
    if (!superview) return std::nullopt;
    return !superview->isFlipped();
}

// A dictionary without a truthy `relative` also passes unchanged. In a flipped superview,
// {relative: true, down: 10} goes on with flipped: false added.
Value NSViewHelpers::fix_frame_value(const Value& value) {
    if (!value.is_dictionary() || !value.get("relative").truthy()) return value;
    return frames::merged(value, {{"flipped", answer(superview_is_y_up())}});
}

void add_view_frame_words(runtime::ClassBuilder<NSViewHelpers>& builder) {
    builder.method("_fix_frame_value", &NSViewHelpers::fix_frame_value)
        .method("flipped?", [](NSViewHelpers& helper) { return answer(helper.superview_is_y_up()); });
    frames::add_frame_words(builder, frames::edge_words(), &view_target,
                            [](NSViewHelpers& helper, const Value& value) { return helper.fix_frame_value(value); }, false, true);
    frames::add_placement_words(builder, &calculate_frame, &default_reference, false);
}

}  // namespace DezizeRiv
