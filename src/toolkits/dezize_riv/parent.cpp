/*
 * Answers geometry questions about one held element. Views, layers and windows give their frame
 * through a direct cast, and other objects are asked by name if they respond to it. frame_of hands
 * back whatever the answer was, while rect_of accepts only a rectangle. The origin, size and
 * centre getters all rest on rect_of, so a frame of another kind gives nil there.
 */
#include "dezize_riv/parent.h"

#include "platform/appkit/layer.h"
#include "platform/appkit/window.h"
#include "platform/runtime/binding.h"

namespace DezizeRiv {

using platform::runtime::ClassBuilder;
namespace appkit = platform::appkit;

const Class& Parent::runtime_class() {
    // The class is built once, on the first call, and the static reference serves later calls.
    static const Class& cls = ClassBuilder<Parent>("DezizeRiv::Parent", platform::runtime::Object::runtime_class())
                                  .method("element", [](Parent& p) { return p.element(); })
                                  .method("frame", &Parent::frame)
                                  .method("origin", &Parent::origin)
                                  .method("size", &Parent::size)
                                  .method("x", &Parent::x)
                                  .method("y", &Parent::y)
                                  .method("width", &Parent::width)
                                  .method("height", &Parent::height)
                                  .method("center_x", &Parent::center_x)
                                  .method("center_y", &Parent::center_y)
                                  .method("center", &Parent::center)
                                  .build();
    return cls;
}

namespace {

// The frame of a view, a layer or a window, read without asking by name.
bool native_frame(const Value& element, platform::Rect& out) {
    if (!element.is_object()) return false;
    platform::Object* object = element.as_object().get();
    using platform::runtime::detail::fast_cast;
    if (auto* view = fast_cast<appkit::NSView>(object)) {
        out = view->frame();
        return true;
    }
    if (auto* layer = fast_cast<appkit::CALayer>(object)) {
        out = layer->frame();
        return true;
    }
    if (auto* window = fast_cast<appkit::NSWindow>(object)) {
        out = window->frame();
        return true;
    }
    return false;
}

// The frame of any other element, asked by name; nil when it has none.
Value frame_by_name(const Value& element) {
    // Asking responds_to first turns a missing frame into nil instead of a failed call.
    if (!element.is_object() || !platform::runtime::responds_to(element, "frame")) return Value();
    return platform::runtime::send(element, "frame");
}

}  // namespace

Value frame_of(const Value& element) {
    if (platform::Rect r; native_frame(element, r)) return Value(r);
    return frame_by_name(element);
}

bool rect_of(const Value& element, platform::Rect& out) {
    if (native_frame(element, out)) return true;
    Value frame = frame_by_name(element);
    // An answer given by name may be nil or another kind of value, so it is checked before as_rect
    // reads it.
    if (!is_rect(frame)) return false;
    out = frame.as_rect();
    return true;
}

Value Parent::frame() const { return frame_of(element_); }

Value Parent::origin() const {
    platform::Rect r;
    return rect_of(element_, r) ? Value(r.origin) : Value();
}
Value Parent::size() const {
    platform::Rect r;
    return rect_of(element_, r) ? Value(r.size) : Value();
}
Value Parent::x() const {
    platform::Rect r;
    return rect_of(element_, r) ? Value(r.origin.x) : Value();
}
Value Parent::y() const {
    platform::Rect r;
    return rect_of(element_, r) ? Value(r.origin.y) : Value();
}
Value Parent::width() const {
    platform::Rect r;
    return rect_of(element_, r) ? Value(r.size.width) : Value();
}
Value Parent::height() const {
    platform::Rect r;
    return rect_of(element_, r) ? Value(r.size.height) : Value();
}
// For a frame at x 20 with width 100 this gives 50; the x plays no part.
Value Parent::center_x() const {
    Value w = width();
    return w.is_nil() ? Value() : Value(w.as_real() / 2.0);
}
Value Parent::center_y() const {
    Value h = height();
    return h.is_nil() ? Value() : Value(h.as_real() / 2.0);
}
// Width and height are two separate reads of the frame. A 100 by 40 frame gives the point (50,
// 20), and nil comes back if either read is nil.
Value Parent::center() const {
    Value w = width();
    Value h = height();
    if (w.is_nil() || h.is_nil()) return Value();
    return Value(platform::Point{w.as_real() / 2.0, h.as_real() / 2.0});
}

}  // namespace DezizeRiv
