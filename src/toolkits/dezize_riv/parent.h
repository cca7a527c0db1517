// The geometry of the element around the current one, read afresh at every question: a view's
// frame in its superview, a window's on the screen, a layer's in its superlayer. An element
// without a frame (a menu, a table column, none at all) answers nil to everything.
#pragma once

#include "dezize_riv/dezize_riv.h"

namespace DezizeRiv {

class Parent : public platform::runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    Parent() = default;
    explicit Parent(Value element) : element_(std::move(element)) {}

    const Value& element() const { return element_; }
    Value frame() const;
    Value origin() const;
    Value size() const;
    Value x() const;
    Value y() const;
    Value width() const;
    Value height() const;
    // Measured inside the element: half its width, not its x plus half its width.
    Value center_x() const;
    Value center_y() const;
    Value center() const;

private:
    Value element_;
};

// The frame of an element that has one, else nil.
Value frame_of(const Value& element);
// The frame as a rectangle, when the element has one that is (false otherwise).
bool rect_of(const Value& element, platform::Rect& out);

}  // namespace DezizeRiv
