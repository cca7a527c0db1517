/*
 * Builds the runtime classes of the layer layouts and carries their tree operations out as
 * messages to platform layers. A helper class is made on the first request for it, its base before
 * it, and is then tied to the layer class it serves. default_root reads that tie back to choose
 * which layer to make.
 */
#include "dezize_riv/layer_helpers.h"

#include "dezize_riv/frame_words.h"
#include "platform/appkit/layer.h"

namespace DezizeRiv {

using platform::runtime::ClassBuilder;
namespace runtime = platform::runtime;
namespace appkit = platform::appkit;

const Class& CALayerHelpers::runtime_class() {
    static const Class& cls = []() -> const Class& {
        ClassBuilder<CALayerHelpers> builder("DezizeRiv::CALayerHelpers", TreeLayout::runtime_class());
        builder.method("default_root", &CALayerHelpers::default_root)
            .method("add_child", &CALayerHelpers::add_child)
            .method("remove_child", &CALayerHelpers::remove_child)
            .method("layer", &CALayerHelpers::layer);
        // Must come before build(): the frame words go into the same open builder as the tree
        // words.
        add_layer_frame_words(builder);
        const Class& c = builder.build();
        targets(c, appkit::CALayer::runtime_class());
        return c;
    }();
    return cls;
}

const Class& CAGradientLayerHelpers::runtime_class() {
    static const Class& cls = []() -> const Class& {
        const Class& c = ClassBuilder<CAGradientLayerHelpers>("DezizeRiv::CAGradientLayerHelpers", CALayerHelpers::runtime_class())
                             .method("colors", &CAGradientLayerHelpers::colors)
                             .build();
        targets(c, appkit::CAGradientLayer::runtime_class());
        return c;
    }();
    return cls;
}

// Asks through isa(), the layout's own class, so a root made by CAGradientLayerHelpers is a
// gradient layer.
Value CALayerHelpers::default_root() { return runtime::send(targets(isa())->value(), "layer"); }

void CALayerHelpers::add_child(const Value& element) { send_one(target(), "addSublayer:", element); }

void CALayerHelpers::remove_child(const Value& element) { runtime::send(element, "removeFromSuperlayer"); }

Value CAGradientLayerHelpers::colors(const Value& colors) {
    Value layer = target();
    Value converted = Value::array();
    for (const Value& color : colors.items()) {
        // class_of can give null, hence the test before the subclass check. What is not a platform
        // colour passes unchanged, so a list may mix colours and ready reference forms; the order
        // is kept.
        const Class* cls = class_of(color);
        converted.push(cls && cls->is_subclass_of(color_class()) ? runtime::send(color, "CGColor") : color);
    }
    runtime::send(layer, "setColors:", {converted});
    return converted;
}

}  // namespace DezizeRiv
