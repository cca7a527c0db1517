/*
 * Keeps the state of a tree of views and exposes it to the runtime under the platform's selector
 * names. A superview owns its subviews through shared pointers, while the links up to the
 * superview, window and next responder are weak, so a child does not keep its parent alive. A new
 * size travels down: setFrame hands the old size to frame_size_changed, which gives mask-driven
 * subviews new frames through their own setFrame and leaves the others to the constraint pass.
 * Moving a view between parents goes through removeFromSuperview first, which clears the links
 * that addSubview then sets. Most setters end by reporting a property name through changed().
 */
#include "platform/appkit/view.h"

#include <algorithm>

#include "platform/appkit/classes.h"
#include "platform/appkit/layer.h"
#include "platform/appkit/layout_constraint.h"
#include "platform/appkit/window.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::ClassBuilder;

namespace {

// Every program that uses views can find the model's classes by name from the start.
[[maybe_unused]] const bool classes_registered = (register_classes(), true);

}  // namespace

// The key is compared as a whole string and case counts: with "a" wanted, a key of "A" does not
// match even though Shift itself is ignored.
bool is_plain_key(const std::string& key, NSUInteger modifiers, std::string_view wanted) {
    return key == wanted && !(modifiers & (NSCommandKeyMask | NSControlKeyMask | NSAlternateKeyMask));
}

const runtime::Class& NSResponder::runtime_class() {
    // The static reference builds the class once, on the first call. The parent's runtime_class()
    // is an argument of the builder, so the parent class exists before this one is built.
    static const runtime::Class& cls = ClassBuilder<NSResponder>("NSResponder", runtime::Object::runtime_class())
                                           .property("nextResponder", &NSResponder::nextResponder, &NSResponder::setNextResponder)
                                           .method("acceptsFirstResponder", &NSResponder::acceptsFirstResponder)
                                           .method("becomeFirstResponder", &NSResponder::becomeFirstResponder)
                                           .method("resignFirstResponder", &NSResponder::resignFirstResponder)
                                           .build();
    return cls;
}

namespace {

// The result may be used as a null pointer: the conversion methods pass on .get(), where null
// stands for the window's base coordinates, and isDescendantOf: tests it before dereferencing.
std::shared_ptr<NSView> view_arg(const Value& v) { return runtime::from_value<std::shared_ptr<NSView>>(v); }

// One accessibility property: its reader under `name`, its setter in the platform's form.
template <class T, T AccessibilityProperties::*field>
void accessibility_property(ClassBuilder<NSView>& b, const std::string& name) {
    // Both lambdas outlive this call, so the setter captures the name by value.
    b.property(
        name, [](NSView& v) { return v.accessibility().*field; },
        [name](NSView& v, T value) {
            // Works on a copy because accessibility() may return the defaults shared by views that
            // have set nothing; storing the whole copy back gives this view its own record and
            // keeps the other fields.
            AccessibilityProperties p = v.accessibility();
            p.*field = std::move(value);
            v.set_accessibility(p);
            // set_accessibility reports nothing itself, so the change is announced here, under the
            // name of the one property that was set.
            v.changed(name);
        });
}

using Text = std::optional<std::string>;
using A = AccessibilityProperties;

// The field is a template argument, so each line makes its own reader and setter. Text properties
// are optional: one that was never set stays distinct from one set to an empty string.
void accessibility_properties(ClassBuilder<NSView>& b) {
    accessibility_property<CGPoint, &A::activation_point>(b, "accessibilityActivationPoint");
    accessibility_property<bool, &A::elements_hidden>(b, "accessibilityElementsHidden");
    accessibility_property<CGRect, &A::frame>(b, "accessibilityFrame");
    accessibility_property<Text, &A::hint>(b, "accessibilityHint");
    accessibility_property<Text, &A::label>(b, "accessibilityLabel");
    accessibility_property<Text, &A::language>(b, "accessibilityLanguage");
    accessibility_property<Value, &A::path>(b, "accessibilityPath");
    accessibility_property<NSUInteger, &A::traits>(b, "accessibilityTraits");
    accessibility_property<Text, &A::value>(b, "accessibilityValue");
    accessibility_property<bool, &A::view_is_modal>(b, "accessibilityViewIsModal");
    accessibility_property<bool, &A::is_element>(b, "isAccessibilityElement");
    accessibility_property<bool, &A::groups_children>(b, "shouldGroupAccessibilityChildren");
}

}  // namespace

const runtime::Class& NSView::runtime_class() {
    // Built inside a lambda because the accessibility properties are added to the named builder by
    // a helper before the chain of calls ends in build().
    static const runtime::Class& cls = []() -> const runtime::Class& {
        ClassBuilder<NSView> b("NSView", NSResponder::runtime_class());
        accessibility_properties(b);
        return b.method("initWithFrame:", &NSView::initWithFrame)
            .property("frame", &NSView::frame, &NSView::setFrame)
            .method("setFrameOrigin:", &NSView::setFrameOrigin)
            .method("setFrameSize:", &NSView::setFrameSize)
            .method("bounds", &NSView::bounds)
            .method("setBoundsOrigin:", &NSView::setBoundsOrigin)
            .method("isFlipped", &NSView::isFlipped)
            .method("superview", &NSView::superview)
            .method("subviews",
                    [](NSView& v) {
                        // The list is filled afresh on each call, so later changes to the tree do
                        // not show in it. Going through subviews() rather than the field also
                        // attaches children that were deferred by a constructor.
                        Value list = Value::array();
                        for (const auto& s : v.subviews()) list.push(Value(s));
                        return list;
                    })
            .method("addSubview:", [](NSView& v, const Value& s) { v.addSubview(view_arg(s)); })
            .method("removeFromSuperview", &NSView::removeFromSuperview)
            .method("isDescendantOf:", [](NSView& v, const Value& a) { return view_arg(a) && v.isDescendantOf(*view_arg(a)); })
            .method("window", &NSView::window)
            .method("convertPoint:toView:",
                    [](NSView& v, CGPoint p, const Value& to) { return v.convertPoint_toView(p, view_arg(to).get()); })
            .method("convertPoint:fromView:",
                    [](NSView& v, CGPoint p, const Value& from) { return v.convertPoint_fromView(p, view_arg(from).get()); })
            .method("convertRect:toView:",
                    [](NSView& v, CGRect r, const Value& to) { return v.convertRect_toView(r, view_arg(to).get()); })
            .method("convertRect:fromView:",
                    [](NSView& v, CGRect r, const Value& from) { return v.convertRect_fromView(r, view_arg(from).get()); })
            .property("autoresizingMask", &NSView::autoresizingMask, &NSView::setAutoresizingMask)
            .property("autoresizesSubviews", &NSView::autoresizesSubviews, &NSView::setAutoresizesSubviews)
            .bool_property("hidden", &NSView::isHidden, &NSView::setHidden)
            .property("toolTip", &NSView::toolTip, &NSView::setToolTip)
            .property("tag", &NSView::tag, &NSView::setTag)
            .method("intrinsicContentSize", &NSView::intrinsicContentSize)
            .method("invalidateIntrinsicContentSize", &NSView::invalidateIntrinsicContentSize)
            .property("translatesAutoresizingMaskIntoConstraints", &NSView::translatesAutoresizingMaskIntoConstraints,
                      &NSView::setTranslatesAutoresizingMaskIntoConstraints)
            .method("constraints",
                    [](NSView& v) {
                        Value list = Value::array();
                        for (const auto& c : v.constraints()) list.push(Value(c));
                        return list;
                    })
            .method("addConstraint:", &NSView::addConstraint)
            .method("addConstraints:",
                    [](NSView& v, const Value& list) {
                        // The list is checked before its elements are touched. They are then
                        // converted and added one at a time, in order, so a constraint is already
                        // held when the next element is converted.
                        if (!list.is_array()) runtime::conversion_error("Array", list);
                        for (const auto& c : list.items())
                            v.addConstraint(runtime::from_value<std::shared_ptr<NSLayoutConstraint>>(c));
                    })
            .method("removeConstraint:", &NSView::removeConstraint)
            .property("needsLayout", &NSView::needsLayout, &NSView::setNeedsLayout)
            .method("layoutSubtreeIfNeeded", &NSView::layoutSubtreeIfNeeded)
            .method("contentHuggingPriorityForOrientation:", &NSView::contentHuggingPriorityForOrientation)
            .method("setContentHuggingPriority:forOrientation:", &NSView::setContentHuggingPriority_forOrientation)
            .method("contentCompressionResistancePriorityForOrientation:",
                    &NSView::contentCompressionResistancePriorityForOrientation)
            .method("setContentCompressionResistancePriority:forOrientation:",
                    &NSView::setContentCompressionResistancePriority_forOrientation)
            .method("viewWithTag:", &NSView::viewWithTag)
            .property("needsDisplay", &NSView::needsDisplay, &NSView::setNeedsDisplay)
            .property("nextKeyView", &NSView::nextKeyView, &NSView::setNextKeyView)
            .method("previousKeyView", &NSView::previousKeyView)
            .method("canBecomeKeyView", &NSView::canBecomeKeyView)
            .method("nextValidKeyView", &NSView::nextValidKeyView)
            .method("previousValidKeyView", &NSView::previousValidKeyView)
            .property("wantsLayer", &NSView::wantsLayer, &NSView::setWantsLayer)
            .property("layer", &NSView::layer, &NSView::setLayer)
            .build();
    }();
    return cls;
}

NSView::NSView(CGRect frame) {
    // Stores the frame directly instead of calling setFrame, so construction reports no change and
    // marks no layout.
    require_finite(frame, "frame");
    frame_ = frame;
}

std::shared_ptr<NSView> NSView::initWithFrame(CGRect frame) {
    // setFrame is virtual, so a subclass's override takes part. A frame equal to the current one,
    // such as all zeros on a new view, passes without a notification.
    setFrame(frame);
    return std::static_pointer_cast<NSView>(self());
}

// ---------------------------------------------------------------- geometry

void NSView::setFrame(CGRect frame) {
    require_finite(frame, "frame");
    // An equal frame ends here, so repeating a layout that moves nothing causes no notifications
    // and no further layout.
    if (frame == frame_) return;
    // Saved before the overwrite: the subviews' far margins can only be worked out from the size
    // they were laid out in.
    CGSize old_size = frame_.size;
    frame_ = frame;
    // A mere move skips this, since subview frames are relative to this view. The subviews are
    // re-laid before "frame" is reported, so a listener finds them already in place.
    if (!(old_size == frame.size)) frame_size_changed(old_size);
    changed("frame");
}

void NSView::setFrameOrigin(CGPoint origin) { setFrame(CGRect{origin, frame_.size}); }
void NSView::setFrameSize(CGSize size) { setFrame(CGRect{frame_.origin, size}); }

// Shifts the coordinates in which subviews and points are expressed, as scrolling does. Frames
// stay as they are, and the size of the bounds keeps following the frame.
void NSView::setBoundsOrigin(CGPoint origin) {
    require_finite(origin, "bounds origin");
    bounds_origin_ = origin;
    changed("bounds");
}

void NSView::frame_size_changed(CGSize old_size) {
    // Only the layer's size follows the view; its origin is kept. frame_ already holds the new
    // size when this runs.
    if (layer_) layer_->setFrame(CGRect{layer_->frame().origin, frame_.size});
    if (autoresizes_subviews_)
        for (const auto& subview : subviews_)
            if (subview->translatesAutoresizingMaskIntoConstraints()) resize_with_old_superview_size(*subview, old_size);
    // Subviews that do not translate their mask were passed over above; they get their frames from
    // the layout pass requested here.
    setNeedsLayout(true);
}

namespace {

// Shares a change of the superview's length among the flexible parts of one axis (the margin
// before, the length, the margin after), in proportion to their present sizes, or equally when
// they are all zero.
void distribute(double delta, bool flex_before, bool flex_size, bool flex_after, double& before, double& size, double after) {
    // Example: a superview grows from 100 to 140 around a subview at 20 with length 60 and a
    // margin of 20 after it. With the length and the margin after flexible, total is 80 and delta
    // 40, so the length gains 40 * 60 / 80 = 30 and the margin 10. The result is 20 + 90 + 30 =
    // 140.
    int flexible = int(flex_before) + int(flex_size) + int(flex_after);
    // With nothing flexible the position and length stay, and the margin after absorbs the change.
    // Returning here also keeps the equal split below from dividing by zero.
    if (flexible == 0 || delta == 0) return;
    // A part below zero, such as the far margin of a subview that sticks out of its superview,
    // counts as zero so that it cannot distort the others' shares.
    double total = (flex_before ? std::max(before, 0.0) : 0) + (flex_size ? std::max(size, 0.0) : 0) +
                   (flex_after ? std::max(after, 0.0) : 0);
    auto share = [&](bool flex, double part) {
        if (!flex) return 0.0;
        return total > 0 ? delta * std::max(part, 0.0) / total : delta / flexible;
    };
    double to_before = share(flex_before, before);
    double to_size = share(flex_size, size);
    // The share of the margin after is not stored anywhere: that margin is whatever the new length
    // of the superview leaves over.
    before += to_before;
    size += to_size;
}

}  // namespace

void NSView::resize_with_old_superview_size(NSView& subview, CGSize old_size) {
    NSUInteger mask = subview.autoresizing_mask_;
    if (mask == NSViewNotSizable) return;
    CGRect f = subview.frame_;
    // Margins are measured against the old size, because the subview's frame still belongs to it.
    double right = old_size.width - f.origin.x - f.size.width;
    double top = old_size.height - f.origin.y - f.size.height;
    distribute(frame_.size.width - old_size.width, mask & NSViewMinXMargin, mask & NSViewWidthSizable,
               mask & NSViewMaxXMargin, f.origin.x, f.size.width, right);
    // Before and after follow the y values, not the screen: in a flipped superview the margin
    // called top here lies at the bottom, and the arithmetic is the same.
    distribute(frame_.size.height - old_size.height, mask & NSViewMinYMargin, mask & NSViewHeightSizable,
               mask & NSViewMaxYMargin, f.origin.y, f.size.height, top);
    // Shrinking can take more than the length has: width 10 as the only flexible part, in a
    // superview that loses 30, comes to -20 and is held at 0. Growing back by 30 then gives 30
    // rather than 10, as the earlier proportion is gone.
    f.size.width = std::max(0.0, f.size.width);
    f.size.height = std::max(0.0, f.size.height);
    // Going through setFrame carries the resize on to the subview's own subviews.
    subview.setFrame(f);
}

// ---------------------------------------------------------------- tree

void NSView::addSubview(const Ref& view) {
    if (!view) throw std::invalid_argument("addSubview: needs a view");
    // A cycle would make the walks up through superview() endless. Both checks come before any
    // change, so a refused call leaves the tree as it was.
    if (view.get() == this || isDescendantOf(*view)) throw std::invalid_argument("a view cannot hold itself or its ancestor");
    // Must come before the links are set, since it clears them. For a view that is already a
    // subview here it also prevents a second entry and moves the view to the front.
    view->removeFromSuperview();
    subviews_.push_back(view);
    view->superview_ = std::static_pointer_cast<NSView>(self());
    view->setNextResponder(std::static_pointer_cast<NSResponder>(self()));
    view->set_window_of_tree(window());
    // The hook runs once the superview, responder and window links are in place, so an override
    // can rely on them.
    did_add_subview(*view);
    setNeedsLayout(true);
    changed("subviews");
}

void NSView::removeFromSuperview() {
    // Held for the whole call: the walk over the ancestors and the final notice start from it
    // after superview_ has been cleared. A view with no superview returns at once, which lets
    // addSubview call this unconditionally.
    auto parent = superview();
    if (!parent) return;
    Ref keep = std::static_pointer_cast<NSView>(self());  // the superview may hold the last reference
    // The hook runs while the view is still among the subviews and still linked to its superview.
    parent->will_remove_subview(*this);
    auto& siblings = parent->subviews_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep), siblings.end());
    superview_.reset();
    setNextResponder(nullptr);
    set_window_of_tree(nullptr);
    // Constraints that tied the view to the views it leaves cannot be met any more.
    for (auto ancestor = parent; ancestor; ancestor = ancestor->superview()) ancestor->forget_constraints_of(*this);
    parent->setNeedsLayout(true);
    parent->changed("subviews");
}

bool NSView::isDescendantOf(const NSView& ancestor) const {
    for (auto v = superview(); v; v = v->superview())
        if (v.get() == &ancestor) return true;
    // A view counts as its own descendant.
    return &ancestor == this;
}

std::shared_ptr<NSWindow> NSView::window() const { return window_.lock(); }

void NSView::set_window_of_tree(const std::shared_ptr<NSWindow>& window) {
    // Each view stores the link itself, so window() need not climb the tree; in return, a change
    // of window has to be passed down to the whole subtree.
    window_ = window;
    for (const auto& subview : subviews_) subview->set_window_of_tree(window);
}

// ---------------------------------------------------------------- conversion

bool NSView::superview_is_flipped() const {
    auto parent = superview();
    return parent && parent->isFlipped();  // a window's base coordinates point up
}

// When the two orientations differ, y is measured from the opposite edge of the frame. A flipped
// view with frame y 100 and height 50 in an unflipped superview maps local y 10 to 100 + 50 - 10 =
// 140.
CGPoint NSView::to_superview(CGPoint p) const {
    double x = frame_.origin.x + (p.x - bounds_origin_.x);
    double local_y = p.y - bounds_origin_.y;
    double y = isFlipped() == superview_is_flipped() ? frame_.origin.y + local_y : frame_.origin.y + frame_.size.height - local_y;
    return CGPoint{x, y};
}

CGPoint NSView::from_superview(CGPoint p) const {
    double x = p.x - frame_.origin.x + bounds_origin_.x;
    // Exact inverse of to_superview: with the same frame, 140 gives 100 + 50 - 140 = 10. The
    // bounds origin is added only after the flip, because the flip works on distances from the
    // frame's edge.
    double local_y = isFlipped() == superview_is_flipped() ? p.y - frame_.origin.y : frame_.origin.y + frame_.size.height - p.y;
    return CGPoint{x, local_y + bounds_origin_.y};
}

CGPoint NSView::convertPoint_toView(CGPoint point, const NSView* view) const {
    // Up to the window's base coordinates, then down into the other view.
    for (const NSView* v = this; v; v = v->superview().get()) point = v->to_superview(point);
    if (!view) return point;
    // This and convertPoint_fromView call each other only with a null view, which ends the
    // recursion after one step.
    return view->convertPoint_fromView(point, nullptr);
}

CGPoint NSView::convertPoint_fromView(CGPoint point, const NSView* view) const {
    if (view) point = view->convertPoint_toView(point, nullptr);
    // Points must be mapped from the topmost view downwards, but the links lead only upwards, so
    // the path is collected first and then walked in reverse.
    std::vector<const NSView*> chain;
    for (const NSView* v = this; v; v = v->superview().get()) chain.push_back(v);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) point = (*it)->from_superview(point);
    return point;
}

CGRect NSView::convertRect_toView(CGRect rect, const NSView* view) const {
    // Conversion only shifts and mirrors, so two opposite corners are enough. Mirroring swaps
    // which corner has the smaller y, hence the minimum and the absolute difference: in the
    // flipped view above, y 10 with height 20 maps its corners to 140 and 120, giving y 120 and
    // height 20.
    rect = CGRectStandardize(rect);
    CGPoint a = convertPoint_toView(rect.origin, view);
    CGPoint b = convertPoint_toView(CGPoint{rect.origin.x + rect.size.width, rect.origin.y + rect.size.height}, view);
    return CGRect{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::fabs(b.x - a.x), std::fabs(b.y - a.y)}};
}

CGRect NSView::convertRect_fromView(CGRect rect, const NSView* view) const {
    rect = CGRectStandardize(rect);
    CGPoint a = convertPoint_fromView(rect.origin, view);
    CGPoint b = convertPoint_fromView(CGPoint{rect.origin.x + rect.size.width, rect.origin.y + rect.size.height}, view);
    return CGRect{{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::fabs(b.x - a.x), std::fabs(b.y - a.y)}};
}

// ---------------------------------------------------------------- plain properties

void NSView::setAutoresizingMask(NSUInteger mask) {
    // The frame does not change now; the mask is read the next time the superview changes size.
    autoresizing_mask_ = mask;
    changed("autoresizingMask");
}

void NSView::setHidden(bool hidden) {
    if (hidden == hidden_) return;
    // Only this view's flag changes; its subviews keep their own.
    hidden_ = hidden;
    changed("hidden");
}

void NSView::setToolTip(std::string tip) {
    tool_tip_ = std::move(tip);
    changed("toolTip");
}

std::shared_ptr<NSView> NSView::viewWithTag(NSInteger tag) {
    // The default tag is 0, so searching for 0 from a view without a tag returns that view itself.
    if (tag_ == tag) return std::static_pointer_cast<NSView>(self());
    for (const auto& subview : subviews_)
        if (auto found = subview->viewWithTag(tag)) return found;
    return nullptr;
}

void NSView::setNeedsDisplay(bool needs) {
    needs_display_ = needs;
    // Clearing the flag is silent, while each request to draw is reported even if one is already
    // pending.
    if (needs) changed("display");
}

// Do not keep the reference across set_accessibility, which replaces the record it may point to.
const AccessibilityProperties& NSView::accessibility() const {
    static const AccessibilityProperties defaults;
    return accessibility_ ? *accessibility_ : defaults;
}

void NSView::set_accessibility(const AccessibilityProperties& properties) {
    // The new record is copied before the old one is released, so passing in this view's own
    // accessibility() works.
    accessibility_ = std::make_unique<AccessibilityProperties>(properties);
}

// ---------------------------------------------------------------- key-view loop

void NSView::setNextKeyView(const std::shared_ptr<NSView>& view) {
    auto old = next_key_view_.lock();
    // The old next view may since have been claimed by another view, so its back link is cleared
    // only while it still points here.
    if (old && old->previous_key_view_.lock().get() == this) old->previous_key_view_.reset();
    next_key_view_ = view;
    if (view) view->previous_key_view_ = std::static_pointer_cast<NSView>(self());
}

bool NSView::canBecomeKeyView() const { return acceptsFirstResponder() && !hidden_; }

std::shared_ptr<NSView> NSView::nextValidKeyView() const {
    // Starting with this view means it is never its own answer. Remembering all visited views also
    // stops loops that bypass it: from A, a chain A, B, C, B ends at the second B.
    std::vector<const NSView*> seen{this};
    for (auto v = nextKeyView(); v && std::find(seen.begin(), seen.end(), v.get()) == seen.end(); v = v->nextKeyView()) {
        if (v->canBecomeKeyView()) return v;
        seen.push_back(v.get());
    }
    return nullptr;
}

std::shared_ptr<NSView> NSView::previousValidKeyView() const {
    // Back links need not retrace the forward chain: when A and then B name C as their next view,
    // C leads back to B only.
    std::vector<const NSView*> seen{this};
    for (auto v = previousKeyView(); v && std::find(seen.begin(), seen.end(), v.get()) == seen.end();
         v = v->previousKeyView()) {
        if (v->canBecomeKeyView()) return v;
        seen.push_back(v.get());
    }
    return nullptr;
}

// ---------------------------------------------------------------- backing layer

void NSView::setWantsLayer(bool wants) {
    wants_layer_ = wants;
    // Turning the wish off keeps an existing layer, and turning it on again reuses it. A newly
    // made layer is reported as "layer" before "wantsLayer".
    if (wants && !layer_) setLayer(CALayer::layer());
    changed("wantsLayer");
}

void NSView::setLayer(const std::shared_ptr<CALayer>& layer) {
    layer_ = layer;
    // A null layer simply drops the old one. A new one starts with the bounds, origin included;
    // later resizes change only its size.
    if (layer_) layer_->setFrame(bounds());
    changed("layer");
}

}  // namespace platform::appkit
