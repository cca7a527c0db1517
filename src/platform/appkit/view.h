// The responder and the view tree: the truth of what a window shows, without drawing.
//
// Frames are kept in the platform's convention: a view's frame is in its superview's
// coordinates, y grows upwards unless the superview is flipped (isFlipped: y grows downwards
// from the top-left corner).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/constants.h"
#include "platform/appkit/geometry.h"
#include "platform/runtime/object.h"

namespace platform::appkit {

class NSWindow;
class NSLayoutConstraint;
class CALayer;

class NSResponder : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    std::shared_ptr<NSResponder> nextResponder() const { return next_responder_.lock(); }
    void setNextResponder(const std::shared_ptr<NSResponder>& next) { next_responder_ = next; }
    virtual bool acceptsFirstResponder() const { return false; }
    virtual bool becomeFirstResponder() { return true; }
    virtual bool resignFirstResponder() { return true; }

private:
    std::weak_ptr<NSResponder> next_responder_;
};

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
    const std::vector<Ref>& subviews() const { return subviews_; }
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

    // ---- auto-layout (the layout pass lives in layout.cpp)
    // What the view's content needs, NSViewNoInstrinsicMetric in a dimension it has none in.
    virtual CGSize intrinsicContentSize() const { return CGSize{NSViewNoInstrinsicMetric, NSViewNoInstrinsicMetric}; }
    // Distance from the top of the frame to the first text baseline; -1 when the view has no text.
    virtual CGFloat baselineOffsetFromTop() const { return -1; }
    bool translatesAutoresizingMaskIntoConstraints() const { return translates_mask_; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool on);
    const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints() const { return constraints_; }
    void addConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    void addConstraints(const std::vector<std::shared_ptr<NSLayoutConstraint>>& constraints);
    void removeConstraint(const std::shared_ptr<NSLayoutConstraint>& constraint);
    bool needsLayout() const { return needs_layout_; }
    void setNeedsLayout(bool needs);
    void layoutSubtreeIfNeeded();
    NSLayoutPriority contentHuggingPriorityForOrientation(NSLayoutConstraintOrientation orientation) const;
    void setContentHuggingPriority_forOrientation(NSLayoutPriority priority, NSLayoutConstraintOrientation orientation);
    NSLayoutPriority contentCompressionResistancePriorityForOrientation(NSLayoutConstraintOrientation orientation) const;
    void setContentCompressionResistancePriority_forOrientation(NSLayoutPriority priority,
                                                                NSLayoutConstraintOrientation orientation);
    void invalidateIntrinsicContentSize();

protected:
    // Hooks for subclasses that keep children of their own in step (a box's content view, a
    // scroll view's clip view).
    virtual void frame_size_changed(CGSize old_size);
    virtual void did_add_subview(NSView&) {}
    virtual void will_remove_subview(NSView&) {}
    // Re-lays one subview after this view's size changed from old_size.
    void resize_with_old_superview_size(NSView& subview, CGSize old_size);

private:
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

    bool translates_mask_ = true;
    bool needs_layout_ = false;
    std::vector<std::shared_ptr<NSLayoutConstraint>> constraints_;
    NSLayoutPriority hugging_[2] = {NSLayoutPriorityDefaultLow, NSLayoutPriorityDefaultLow};
    NSLayoutPriority compression_[2] = {NSLayoutPriorityDefaultHigh, NSLayoutPriorityDefaultHigh};

    // Maps a point between this view's coordinates and its superview's (or the window base).
    CGPoint to_superview(CGPoint p) const;
    CGPoint from_superview(CGPoint p) const;
    bool superview_is_flipped() const;
};

}  // namespace platform::appkit
