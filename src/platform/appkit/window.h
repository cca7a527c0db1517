// A window: its frame on screen (title bar included), its content view and its state.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/view.h"

namespace platform::appkit {

class NSWindow : public NSResponder {
    TESSALY_RUNTIME_CLASS
public:
    NSWindow();
    // initWithContentRect:styleMask:backing:defer: — the frame is the content rectangle plus
    // the title bar.
    std::shared_ptr<NSWindow> initWithContentRect(CGRect content_rect, NSUInteger style_mask, NSUInteger backing, bool defer);

    CGRect frame() const { return frame_; }
    // Resizes the content view to the new content rectangle.
    void setFrame_display(CGRect frame, bool display);
    void setFrame(CGRect frame) { setFrame_display(frame, true); }
    void setFrameOrigin(CGPoint origin);
    CGRect contentRectForFrameRect(CGRect frame) const;
    CGRect frameRectForContentRect(CGRect content) const;

    std::shared_ptr<NSView> contentView() const { return content_view_; }
    void setContentView(const std::shared_ptr<NSView>& view);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    NSUInteger styleMask() const { return style_mask_; }
    void setStyleMask(NSUInteger mask);

private:
    CGRect frame_{};
    std::shared_ptr<NSView> content_view_;
    std::string title_;
    NSUInteger style_mask_ = NSTitledWindowMask;
};

}  // namespace platform::appkit
