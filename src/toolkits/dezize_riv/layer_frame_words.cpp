// The frame words of layers and their relative placement words. A layer's frame lies in its
// superlayer's coordinates and is read with y growing downward: `top` is the smaller y.
// Percentages measure the superlayer, or, for a layer not attached yet, the element that
// encloses it in the layout.
#include "dezize_riv/calculator.h"
#include "dezize_riv/frame_words.h"
#include "dezize_riv/layer_helpers.h"
#include "platform/appkit/layer.h"

namespace DezizeRiv {

namespace appkit = platform::appkit;
namespace runtime = platform::runtime;
using frames::Edge;
using frames::FrameTarget;

namespace {

appkit::CALayer& layer_of(const Value& element) { return frames::element_as<appkit::CALayer>(element, "layer"); }

// The superlayer, else what encloses the layer in the layout; nil when neither has a frame,
// so that a percentage finds no reference and says so.
Value percentage_reference(CALayerHelpers& helper, const appkit::CALayer& layer) {
    if (auto superlayer = layer.superlayer()) return Value(superlayer);
    auto parent = helper.parent_layout().parent();
    if (!parent || !is_rect(parent->frame())) return Value();
    return Value(parent);
}

FrameTarget layer_target(CALayerHelpers& helper) {
    FrameTarget target{FrameTarget::Kind::layer, helper.target(), Value(), false};
    target.reference = percentage_reference(helper, layer_of(target.element));
    return target;
}

Value calculate_frame(CALayerHelpers& helper, const Value& value, const Value& from, const Value& relative_to) {
    Value element = helper.target();
    appkit::CALayer& layer = layer_of(element);
    Value reference = frames::reference_of(helper, from);
    auto* other = frames::object_as<appkit::CALayer>(reference);
    if (!other) frames::no_reference(element, from, reference, "layer");
    frames::Anchor anchor = frames::anchor_of(relative_to);
    auto superlayer = layer.superlayer();
    platform::Rect r{other->convertPoint_toLayer(platform::Point{0, 0}, superlayer.get()), other->frame().size};
    // Always resolved against a layer at (0, 0): a layer starts from its reference's origin.
    auto scratch = appkit::CALayer::layer();
    scratch->setFrame(platform::Rect{{0, 0}, layer.frame().size});
    Value frame_value = value.is_dictionary() ? frames::merged(value, {{"relative", true}}) : value;
    platform::Rect f = frames::placed_frame(
        calculate(Value(scratch), sym("frame"), frame_value, percentage_reference(helper, layer)), value);
    return Value(frames::apply_anchor(f, r, anchor, frames::VerticalRules::y_down));
}

Value default_reference(CALayerHelpers& helper) {
    auto superlayer = layer_of(helper.target()).superlayer();
    return superlayer ? Value(superlayer) : Value();
}

}  // namespace

void add_layer_frame_words(runtime::ClassBuilder<CALayerHelpers>& builder) {
    // Read downward: top is y, and bottom the larger y.
    static const std::vector<frames::EdgeWord> edges = {
        {"x", Edge::x},          {"left", Edge::x},         {"right", Edge::right},   {"center_x", Edge::center_x},
        {"middle_x", Edge::center_x}, {"y", Edge::y},       {"top", Edge::y},         {"bottom", Edge::bottom},
        {"center_y", Edge::center_y}, {"middle_y", Edge::center_y}, {"width", Edge::width}, {"w", Edge::width},
        {"height", Edge::height}, {"h", Edge::height},
    };
    frames::add_frame_words(builder, edges, &layer_target, [](CALayerHelpers&, const Value& value) { return value; }, true, true);
    frames::add_placement_words(builder, &calculate_frame, &default_reference, true);
}

}  // namespace DezizeRiv
