/*
 * Walks a tree of elements that may be layers, views or other objects that answer superview and
 * subviews. The parent and children steps try the layer cast, then the view cast, and last send
 * the message by name. Siblings are found by going up and down again, and nearest recurses over
 * all three steps to search outward from a starting element.
 */
#include "dezize_riv/navigation.h"

#include "platform/appkit/layer.h"
#include "platform/appkit/view.h"

namespace DezizeRiv {

namespace appkit = platform::appkit;
namespace runtime = platform::runtime;
using runtime::detail::fast_cast;

namespace {

appkit::CALayer* as_layer(const Value& element) {
    return element.is_object() ? fast_cast<appkit::CALayer>(element.as_object().get()) : nullptr;
}
appkit::NSView* as_view(const Value& element) {
    return element.is_object() ? fast_cast<appkit::NSView>(element.as_object().get()) : nullptr;
}

Value object_value(const std::shared_ptr<runtime::Object>& object) { return object ? Value(object) : Value(); }

}  // namespace

Value parent(const Value& element) {
    if (auto* layer = as_layer(element)) return object_value(layer->superlayer());
    if (auto* view = as_view(element)) return object_value(view->superview());
    return runtime::send(element, "superview");
}

Value children(const Value& element) {
    if (auto* layer = as_layer(element)) {
        if (!layer->sublayers()) return Value();
        Value list = Value::array();
        for (const auto& sublayer : *layer->sublayers()) list.push(Value(sublayer));
        return list;
    }
    if (auto* view = as_view(element)) {
        Value list = Value::array();
        for (const auto& subview : view->subviews()) list.push(Value(subview));
        return list;
    }
    return runtime::send(element, "subviews");
}

Value siblings(const Value& element) {
    Value up = parent(element);
    if (up.is_nil()) return Value::array();
    Value list = children(up);
    // A layer's nil list becomes an empty array, so callers can loop over the result without a
    // check.
    return list.is_nil() ? Value::array() : list;
}

Value nearest(const Value& element, const Value& exclude, const std::function<bool(const Value&)>& test) {
    if (element.is_nil()) return Value();
    if (test(element)) return element;
    Value kids = children(element);
    Value sibs = siblings(element);
    Value up = parent(element);
    // Take an element e with parent p. Each child of e is entered with e as its exclusion, which
    // is that child's own parent, so it searches its subtree and stops. Siblings are entered with
    // p and stop the same way.
    bool exclude_is_parent = !up.is_nil() && same(exclude, up);
    if (!exclude.truthy() || exclude_is_parent) {
        if (kids.is_array())
            for (const Value& child : kids.items())
                if (Value found = nearest(child, element, test); !found.is_nil()) return found;
    }
    if (exclude_is_parent) return Value();
    for (const Value& sibling : sibs.items()) {
        if (same(sibling, element)) continue;
        if (Value found = nearest(sibling, up, test); !found.is_nil()) return found;
    }
    // With true as the exclusion, the ancestor tests itself and its siblings but skips its
    // children, which have been covered by now. A nil parent ends the climb with nil.
    return nearest(up, Value(true), test);
}

}  // namespace DezizeRiv
