/*
 * Publishes the two layer classes to the runtime and implements their tree editing, point and
 * rectangle conversion, and checked setters. Size is stored once, in the frame; bounds and
 * position are worked out from it, with a separate bounds origin that shifts the coordinates
 * sublayers are placed in. A superlayer owns its sublayers, while the link back is weak, and both
 * sides are changed together by insertion and removal. Conversions go through root coordinates: up
 * from one layer, then down to the other. Setters that validate do so before storing, so a throw
 * leaves the old value, and the change is reported after the store.
 */
#include "platform/appkit/layer.h"

#include <algorithm>
#include <stdexcept>

#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

namespace {

CALayer::Ref layer_arg(const Value& v) {
    auto layer = runtime::from_value<CALayer::Ref>(v);
    if (!layer) throw std::invalid_argument("a layer is required");
    return layer;
}

// Null is a valid answer here, unlike in layer_arg: the conversions take it as the root. The
// pointer does not own the layer, so it is for use within the call only.
const CALayer* optional_layer(const Value& v) { return runtime::from_value<CALayer::Ref>(v).get(); }

}  // namespace

const Class& CALayer::runtime_class() {
    static const Class& cls =
        ClassBuilder<CALayer>("CALayer", runtime::Object::runtime_class())
            // The factory makes an instance of the class it is sent to (a gradient layer for
            // CAGradientLayer), as the layer layouts expect of their default root.
            .class_method("layer", [](const Class& cls) -> Value { return Value(cls.make()); })
            .property("frame", &CALayer::frame, &CALayer::setFrame)
            .property("bounds", &CALayer::bounds, &CALayer::setBounds)
            .method("position", &CALayer::position)
            .method("superlayer", &CALayer::superlayer)
            .method("sublayers",
                    [](CALayer& l) -> Value {
                        // An empty Value tells a layer that never had sublayers from one whose
                        // list has been emptied.
                        if (!l.sublayers()) return Value();
                        return runtime::to_value(*l.sublayers());
                    })
            .method("addSublayer:", [](CALayer& l, const Value& s) { l.addSublayer(layer_arg(s)); })
            .method("insertSublayer:atIndex:", [](CALayer& l, const Value& s, unsigned i) { l.insertSublayer_atIndex(layer_arg(s), i); })
            .method("removeFromSuperlayer", &CALayer::removeFromSuperlayer)
            .method("convertPoint:toLayer:", [](CALayer& l, CGPoint p, const Value& to) { return l.convertPoint_toLayer(p, optional_layer(to)); })
            .method("convertPoint:fromLayer:",
                    [](CALayer& l, CGPoint p, const Value& from) { return l.convertPoint_fromLayer(p, optional_layer(from)); })
            .method("convertRect:toLayer:", [](CALayer& l, CGRect r, const Value& to) { return l.convertRect_toLayer(r, optional_layer(to)); })
            .method("convertRect:fromLayer:",
                    [](CALayer& l, CGRect r, const Value& from) { return l.convertRect_fromLayer(r, optional_layer(from)); })
            .property("backgroundColor", &CALayer::backgroundColor, &CALayer::setBackgroundColor)
            .property("borderColor", &CALayer::borderColor, &CALayer::setBorderColor)
            .property("borderWidth", &CALayer::borderWidth, &CALayer::setBorderWidth)
            .property("cornerRadius", &CALayer::cornerRadius, &CALayer::setCornerRadius)
            .property("opacity", &CALayer::opacity, &CALayer::setOpacity)
            .bool_property("hidden", &CALayer::isHidden, &CALayer::setHidden)
            .property("masksToBounds", &CALayer::masksToBounds, &CALayer::setMasksToBounds)
            .property("name", &CALayer::name, &CALayer::setName)
            .build();
    return cls;
}

void CALayer::setFrame(CGRect frame) {
    require_finite(frame, "layer frame");
    // Setting an equal frame reports nothing; setBounds has no such shortcut and always reports.
    if (frame == frame_) return;
    frame_ = frame;
    changed("frame");
}

void CALayer::setBounds(CGRect bounds) {
    require_finite(bounds, "layer bounds");
    bounds_origin_ = bounds.origin;
    // The centre stays where it is, as the platform keeps a layer's position.
    CGPoint centre = position();
    // The centre has to be read before this assignment, since position() is computed from frame_.
    // With a frame at (10, 20) of 100 by 50, the centre is (60, 45); a new size of 60 by 30 puts
    // the origin at (30, 30).
    frame_ = CGRect{{centre.x - bounds.size.width / 2, centre.y - bounds.size.height / 2}, bounds.size};
    // Reported under "frame" even when only the bounds origin moved.
    changed("frame");
}

CGPoint CALayer::position() const { return CGPoint{CGRectGetMidX(frame_), CGRectGetMidY(frame_)}; }

// The walk starts at this layer itself, so a layer counts as its own descendant.
bool CALayer::is_descendant_of(const CALayer& ancestor) const {
    for (const CALayer* l = this; l; l = l->superlayer_.lock().get())
        if (l == &ancestor) return true;
    return false;
}

// The layer must not be null; calls from the runtime are checked by layer_arg first. The cycle
// test comes before any change, so a refused insertion leaves both trees as they were.
void CALayer::insert(const Ref& layer, std::size_t index) {
    if (layer.get() == this || is_descendant_of(*layer)) throw std::invalid_argument("a layer cannot hold itself or its ancestor");
    Ref keep = layer;
    layer->removeFromSuperlayer();
    if (!sublayers_) sublayers_.emplace();
    // Clamped only after the removal, which may have shortened this same list. With sublayers A,
    // B, C, adding A again passes index 3; the list is then B, C, so the index becomes 2 and the
    // result is B, C, A.
    index = std::min(index, sublayers_->size());
    sublayers_->insert(sublayers_->begin() + static_cast<std::ptrdiff_t>(index), layer);
    layer->superlayer_ = std::static_pointer_cast<CALayer>(self());
    changed("sublayers");
}

void CALayer::addSublayer(const Ref& layer) { insert(layer, sublayers_ ? sublayers_->size() : 0); }

void CALayer::insertSublayer_atIndex(const Ref& layer, unsigned index) { insert(layer, index); }

void CALayer::removeFromSuperlayer() {
    auto parent = superlayer();
    if (!parent) return;
    // The superlayer's list may hold the last reference to this layer; without this one, the erase
    // could destroy it before superlayer_ is reset.
    Ref keep = std::static_pointer_cast<CALayer>(self());
    // The list exists whenever there is a superlayer, because insert creates it before setting the
    // link.
    auto& siblings = *parent->sublayers_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    superlayer_.reset();
    parent->changed("sublayers");
}

// Each step takes off the layer's bounds origin and adds its frame origin. For a layer directly
// under the root with frame origin (10, 20) and bounds origin (0, 5), the point (3, 8) becomes
// (13, 23).
CGPoint CALayer::to_root(CGPoint p) const {
    for (const CALayer* l = this; l; l = l->superlayer_.lock().get()) {
        if (!l->superlayer_.lock()) break;  // the root's own coordinates are the target
        p = CGPoint{p.x - l->bounds_origin_.x + l->frame_.origin.x, p.y - l->bounds_origin_.y + l->frame_.origin.y};
    }
    return p;
}

// The inverse of to_root: the chain is collected upwards without the root, then undone from the
// outermost layer inwards, so (13, 23) in that example returns to (3, 8). For a root the chain is
// empty and the point is unchanged.
CGPoint CALayer::from_root(CGPoint p) const {
    std::vector<const CALayer*> chain;
    for (const CALayer* l = this; l && l->superlayer_.lock(); l = l->superlayer_.lock().get()) chain.push_back(l);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        p = CGPoint{p.x - (*it)->frame_.origin.x + (*it)->bounds_origin_.x, p.y - (*it)->frame_.origin.y + (*it)->bounds_origin_.y};
    return p;
}

// Both layers need a common root, since the point passes from one to the other as if their root
// coordinates were the same.
CGPoint CALayer::convertPoint_toLayer(CGPoint point, const CALayer* layer) const {
    CGPoint root = to_root(point);
    return layer ? layer->from_root(root) : root;
}

CGPoint CALayer::convertPoint_fromLayer(CGPoint point, const CALayer* layer) const {
    return from_root(layer ? layer->to_root(point) : point);
}

// Frame and bounds share one size, so no step scales and converting the origin is enough.
CGRect CALayer::convertRect_toLayer(CGRect rect, const CALayer* layer) const {
    return CGRect{convertPoint_toLayer(rect.origin, layer), rect.size};
}

CGRect CALayer::convertRect_fromLayer(CGRect rect, const CALayer* layer) const {
    return CGRect{convertPoint_fromLayer(rect.origin, layer), rect.size};
}

void CALayer::setBackgroundColor(const CGColorRef& color) {
    background_color_ = color;
    changed("backgroundColor");
}

void CALayer::setBorderColor(const CGColorRef& color) {
    border_color_ = color;
    changed("borderColor");
}

void CALayer::setBorderWidth(CGFloat width) {
    require_finite(width, "border width");
    border_width_ = width;
    changed("borderWidth");
}

void CALayer::setCornerRadius(CGFloat radius) {
    require_finite(radius, "corner radius");
    corner_radius_ = radius;
    changed("cornerRadius");
}

void CALayer::setOpacity(float opacity) {
    // Needed before the clamp, which would let a NaN through because its comparisons are all
    // false. Finite values are then limited: 1.5 is stored as 1.
    require_finite(opacity, "opacity");
    opacity_ = std::clamp(opacity, 0.0f, 1.0f);
    changed("opacity");
}

void CALayer::setHidden(bool hidden) {
    hidden_ = hidden;
    changed("hidden");
}

void CALayer::setMasksToBounds(bool masks) {
    masks_to_bounds_ = masks;
    changed("masksToBounds");
}

// Reports no change, unlike the other setters, so observers are not told of a new name.
void CALayer::setName(std::string name) { name_ = std::move(name); }

// ---------------------------------------------------------------- CAGradientLayer

const Class& CAGradientLayer::runtime_class() {
    static const Class& cls = ClassBuilder<CAGradientLayer>("CAGradientLayer", CALayer::runtime_class())
                                  .property("colors", &CAGradientLayer::colors, &CAGradientLayer::setColors)
                                  .property("locations", &CAGradientLayer::locations, &CAGradientLayer::setLocations)
                                  .property("startPoint", &CAGradientLayer::startPoint, &CAGradientLayer::setStartPoint)
                                  .property("endPoint", &CAGradientLayer::endPoint, &CAGradientLayer::setEndPoint)
                                  .build();
    return cls;
}

void CAGradientLayer::setColors(std::vector<CGColorRef> colors) {
    // One null colour rejects the whole list, and the previous colours stay.
    if (std::find(colors.begin(), colors.end(), nullptr) != colors.end())
        throw std::invalid_argument("a gradient's colours must all be colour references");
    colors_ = std::move(colors);
    changed("colors");
}

void CAGradientLayer::setLocations(std::vector<double> locations) {
    // Only finiteness is checked: the order, the range and a count that matches the colours are
    // left to the caller.
    for (double l : locations) require_finite(l, "gradient location");
    locations_ = std::move(locations);
    changed("locations");
}

void CAGradientLayer::setStartPoint(CGPoint point) {
    require_finite(point, "gradient start point");
    start_ = point;
    changed("startPoint");
}

void CAGradientLayer::setEndPoint(CGPoint point) {
    require_finite(point, "gradient end point");
    end_ = point;
    changed("endPoint");
}

}  // namespace platform::appkit
