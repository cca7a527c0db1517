#include "platform/appkit/window.h"

#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::ClassBuilder;

const runtime::Class& NSWindow::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSWindow>("NSWindow", NSResponder::runtime_class())
            .method("initWithContentRect:styleMask:backing:defer:", &NSWindow::initWithContentRect)
            .property("frame", &NSWindow::frame, &NSWindow::setFrame)
            .method("setFrame:display:", &NSWindow::setFrame_display)
            .method("setFrameOrigin:", &NSWindow::setFrameOrigin)
            .method("contentRectForFrameRect:", &NSWindow::contentRectForFrameRect)
            .method("frameRectForContentRect:", &NSWindow::frameRectForContentRect)
            .property("contentView", &NSWindow::contentView, &NSWindow::setContentView)
            .property("title", &NSWindow::title, &NSWindow::setTitle)
            .property("styleMask", &NSWindow::styleMask, &NSWindow::setStyleMask)
            .build();
    return cls;
}

NSWindow::NSWindow() : content_view_(std::make_shared<NSView>()) {}

std::shared_ptr<NSWindow> NSWindow::initWithContentRect(CGRect content_rect, NSUInteger style_mask, NSUInteger, bool) {
    style_mask_ = style_mask;
    setFrame_display(frameRectForContentRect(content_rect), false);
    content_view_->set_window_of_tree(std::static_pointer_cast<NSWindow>(self()));
    return std::static_pointer_cast<NSWindow>(self());
}

CGRect NSWindow::contentRectForFrameRect(CGRect frame) const {
    double bar = (style_mask_ & NSTitledWindowMask) ? kTitleBarHeight : 0;
    return CGRect{frame.origin, {frame.size.width, std::max(0.0, frame.size.height - bar)}};
}

CGRect NSWindow::frameRectForContentRect(CGRect content) const {
    double bar = (style_mask_ & NSTitledWindowMask) ? kTitleBarHeight : 0;
    return CGRect{content.origin, {content.size.width, content.size.height + bar}};
}

void NSWindow::setFrame_display(CGRect frame, bool) {
    require_finite(frame, "window frame");
    frame_ = frame;
    CGRect content = contentRectForFrameRect(frame);
    if (content_view_) content_view_->setFrame(CGRect{{0, 0}, content.size});
    changed("frame");
}

void NSWindow::setFrameOrigin(CGPoint origin) { setFrame_display(CGRect{origin, frame_.size}, true); }

void NSWindow::setContentView(const std::shared_ptr<NSView>& view) {
    if (content_view_) content_view_->set_window_of_tree(nullptr);
    content_view_ = view;
    if (view) {
        view->removeFromSuperview();
        view->setFrame(CGRect{{0, 0}, contentRectForFrameRect(frame_).size});
        view->set_window_of_tree(std::static_pointer_cast<NSWindow>(self()));
        view->setNextResponder(std::static_pointer_cast<NSResponder>(self()));
    }
    changed("contentView");
}

void NSWindow::setTitle(std::string title) {
    title_ = std::move(title);
    changed("title");
}

void NSWindow::setStyleMask(NSUInteger mask) {
    style_mask_ = mask;
    changed("styleMask");
}

}  // namespace platform::appkit
