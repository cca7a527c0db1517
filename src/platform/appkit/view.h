// The responder and the view tree: the truth of what a window shows, without drawing.
//
// Frames are kept in the platform's convention: a view's frame is in its superview's
// coordinates, y grows upwards unless the superview is flipped (isFlipped: y grows downwards
// from the top-left corner).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appkit/constants.h"
#include "platform/appkit/geometry.h"
#include "platform/runtime/object.h"

namespace platform::appkit {

class NSWindow;
class NSLayoutConstraint;
class CALayer;

// Whether a key reaching key_down is `wanted`, held without Command, Control or Option (Shift
// may be down).
bool is_plain_key(const std::string& key, NSUInteger modifiers, std::string_view wanted);

class NSResponder : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    std::shared_ptr<NSResponder> nextResponder() const { return next_responder_.lock(); }
    void setNextResponder(const std::shared_ptr<NSResponder>& next) { next_responder_ = next; }
    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }
    // A key pressed while this responder has the keyboard: its character ("\r", " ", "a", a
    // function key's character from function_key) and the modifier flags held with it.
    // Answers whether the key was this responder's; one that is not goes on to the window's
    // key equivalents, or to what types it.
    virtual bool key_down(const std::string&, NSUInteger) { return false; }

private:
    std::weak_ptr<NSResponder> next_responder_;
};

// The accessibility properties that layouts may set on any view. The model stores them for
// the presenter; nothing here interprets them.
struct AccessibilityProperties {
    CGPoint activation_point{};
    bool elements_hidden = false;
    CGRect frame{};
    std::optional<std::string> hint;
    std::optional<std::string> label;
    std::optional<std::string> language;
    Value path;
    NSUInteger traits = 0;
    std::optional<std::string> value;
    bool view_is_modal = false;
    bool is_element = false;
    bool groups_children = false;
};

struct LayoutMemo;  // layout.cpp

class NSView : public NSResponder {
    TESSALY_RUNTIME_CLASS
public:
    using Ref = std::shared_ptr<NSView>;

    NSView() = default;
    explicit NSView(CGRect frame);
    // initWithFrame: sets the frame of a view made by the plain constructor.
    std::shared_ptr<NSView> initWithFrame(CGRect frame);

    // ---- geometry
    CGRect frame() const { return frame_; }
    // Changing the size re-lays the subviews by their autoresizing masks (when they
    // translate their masks into constraints) and marks the view as needing layout.
    virtual void setFrame(CGRect frame);
    void setFrameOrigin(CGPoint origin);
    void setFrameSize(CGSize size);
    CGRect bounds() const { return CGRect{bounds_origin_, frame_.size}; }
    void setBoundsOrigin(CGPoint origin);
    virtual bool isFlipped() const { return false; }

    // ---- tree
    std::shared_ptr<NSView> superview() const { return superview_.lock(); }
    const std::vector<Ref>& subviews() const {
        if (children_pending_) const_cast<NSView*>(this)->attach_pending_children();
        return subviews_;
    }
    // Adds the view as the frontmost subview, taking it from its old superview first.
    virtual void addSubview(const Ref& view);
    void removeFromSuperview();
    bool isDescendantOf(const NSView& ancestor) const;
    // The window whose content view tree holds this view, if any.
    std::shared_ptr<NSWindow> window() const;
    // Called by the window when this view becomes or stops being its content view.
    void set_window_of_tree(const std::shared_ptr<NSWindow>& window);

    // ---- coordinate conversion; a null view means the window's base coordinates
    CGPoint convertPoint_toView(CGPoint point, const NSView* view) const;
    CGPoint convertPoint_fromView(CGPoint point, const NSView* view) const;
    CGRect convertRect_toView(CGRect rect, const NSView* view) const;
    CGRect convertRect_fromView(CGRect rect, const NSView* view) const;

    // ---- plain properties
    NSUInteger autoresizingMask() const { return autoresizing_mask_; }
    void setAutoresizingMask(NSUInteger mask);
    bool autoresizesSubviews() const { return autoresizes_subviews_; }
    void setAutoresizesSubviews(bool on) { autoresizes_subviews_ = on; }
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    const std::string& toolTip() const { return tool_tip_; }
    void setToolTip(std::string tip);
    NSInteger tag() const { return tag_; }
    void setTag(NSInteger tag) { tag_ = tag; }
    // This view or the first of its descendants (depth first) with the tag.
    std::shared_ptr<NSView> viewWithTag(NSInteger tag);
    bool needsDisplay() const { return needs_display_; }
    // Tells the presenter to draw the view again.
    void setNeedsDisplay(bool needs);

    // ---- accessibility (stored for the presenter)
    const AccessibilityProperties& accessibility() const;
    void set_accessibility(const AccessibilityProperties& properties);

    // ---- the key-view loop: the order in which the Tab key moves through a window's views
    std::shared_ptr<NSView> nextKeyView() const { return next_key_view_.lock(); }
    std::shared_ptr<NSView> previousKeyView() const { return previous_key_view_.lock(); }
    // Makes the view the next one and this view its previous one.
    void setNextKeyView(const std::shared_ptr<NSView>& view);
    // Whether the view can take the keyboard focus now: it accepts it and is not hidden.
    virtual bool canBecomeKeyView() const;
    // The first view along the next-key-view chain that can take the focus; nullptr when the
    // chain comes back here or ends first.
    std::shared_ptr<NSView> nextValidKeyView() const;
    std::shared_ptr<NSView> previousValidKeyView() const;
    // Stops inside the view that the Tab key visits before it leaves (a text view's links).
    // The loop brought the focus here from before (forward) or after it: the view takes its
    // first (last) stop.
    virtual void key_view_entered(bool /*forward*/) {}
    // Moves to the view's next (previous) stop; false when there is none and the focus leaves.
    virtual bool select_next_stop(bool /*forward*/) { return false; }

    // ---- the backing layer
    bool wantsLayer() const { return wants_layer_; }
    // Turning it on gives the view a layer as large as its bounds, unless it has one.
    void setWantsLayer(bool wants);
    std::shared_ptr<CALayer> layer() const { return layer_; }
    void setLayer(const std::shared_ptr<CALayer>& layer);

    // ---- auto-layout (the layout pass lives in layout.cpp)
    //
    // A view's constraints place the views below it (the view's own edges are known to the
    // solve); a constraint that relates only one view, such as a fixed width, may also be held
    // by that view itself. The pass runs top-down: each view that needs layout solves the
    // constraints it holds, over the subviews whose translation of the autoresizing mask is
    // off, and sets their frames; subviews that still translate their mask keep their frames
    // and count as known. Where its constraints reach below its direct subviews, the views in
    // between are solved with it as one system. A constraint relating a view outside the
    // holder's subtree is skipped with a warning, and so is a required constraint that
    // contradicts the ones before it.
    //
    // What the view's content needs, NSViewNoInstrinsicMetric in a dimension it has none in.
    virtual CGSize intrinsicContentSize() const { return CGSize{NSViewNoInstrinsicMetric, NSViewNoInstrinsicMetric}; }
    // Distance from the top of the frame to the first text baseline; -1 when the view has no text.
    virtual CGFloat baselineOffsetFromTop() const { return -1; }
    bool translatesAutoresizingMaskIntoConstraints() const { return translates_mask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool on);
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const { return constraints_; }
    // Adding a constraint twice keeps one; a constraint held by another view moves here.
    void addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    void addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    void removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    bool needsLayout() const { return needs_layout_; }
    // Marking a view tells its presenter ("needsLayout"), which may schedule a layout pass.
    void setNeedsLayout(bool needs);
    // Lays out this view's subtree wherever it needs it; the view's own frame stays.
    void layoutSubtreeIfNeeded();
    NSLayoutPriority contentHuggingPriorityForOrientation(NSLayoutConstraintOrientation orientation) const;
    void setContentHuggingPriority_forOrientation(NSLayoutPriority priority, NSLayoutConstraintOrientation orientation);
    NSLayoutPriority contentCompressionResistancePriorityForOrientation(NSLayoutConstraintOrientation orientation) const;
    void setContentCompressionResistancePriority_forOrientation(NSLayoutPriority priority,
                                                                NSLayoutConstraintOrientation orientation);
    void invalidateIntrinsicContentSize();

protected:
    // For a view that makes children of its own in its constructor (a box's content view, a
    // scroll view's clip view): a constructor cannot link them to the view yet, so they are
    // attached in attach_children() on the first use of the view's subviews.
    void defer_children() { children_pending_ = true; }
    virtual void attach_children() {}
    // Hooks for subclasses that keep children of their own in step (a box's content view, a
    // scroll view's clip view).
    virtual void frame_size_changed(CGSize old_size);
    virtual void did_add_subview(NSView&) {}
    virtual void will_remove_subview(NSView&) {}
    // Re-lays one subview after this view's size changed from old_size.
    void resize_with_old_superview_size(NSView& subview, CGSize old_size);

private:
    bool children_pending_ = false;
    void attach_pending_children() {
        children_pending_ = false;
        attach_children();
    }
    CGRect frame_{};
    CGPoint bounds_origin_{};
    std::weak_ptr<NSView> superview_;
    std::vector<Ref> subviews_;
    std::weak_ptr<NSWindow> window_;
    NSUInteger autoresizing_mask_ = NSViewNotSizable;
    bool autoresizes_subviews_ = true;
    bool hidden_ = false;
    std::string tool_tip_;
    NSInteger tag_ = 0;
    bool needs_display_ = false;
    std::unique_ptr<AccessibilityProperties> accessibility_;
    std::weak_ptr<NSView> next_key_view_;
    std::weak_ptr<NSView> previous_key_view_;
    bool wants_layer_ = false;
    std::shared_ptr<CALayer> layer_;

    bool translates_mask_ = true;
    bool needs_layout_ = false;
    std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
    NSLayoutPriority hugging_[2] = {NSLayoutPriorityDefaultLow, NSLayoutPriorityDefaultLow};
    NSLayoutPriority compression_[2] = {NSLayoutPriorityDefaultHigh, NSLayoutPriorityDefaultHigh};

    // The layout pass (layout.cpp). The group: this view, then the views between it and the
    // views its constraints (and theirs) name below its direct subviews, parents first.
    std::vector<NSView*> solve_group();
    // Solves the constraints the group's views hold over their subviews, as one system.
    void solve_constraints(const std::vector<NSView*>& group);
    // What the last solve leaves for the next: the solver as it ended, to go on from when
    // only the numbers changed (a resize).
    std::shared_ptr<LayoutMemo> layout_memo_;
    // Drops the constraints held here that relate a view of the subtree that is leaving.
    void forget_constraints_of(const NSView& leaving);

    // Maps a point between this view's coordinates and its superview's (or the window base).
    CGPoint to_superview(CGPoint p) const;
    CGPoint from_superview(CGPoint p) const;
    bool superview_is_flipped() const;
};

}  // namespace platform::appkit
