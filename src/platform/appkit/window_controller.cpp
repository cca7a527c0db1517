/*
 * Ties a window to its controller with links in both directions: the controller owns the window,
 * and the window points back through its controller and next-responder links. setWindow is where
 * these links are made and undone; showing and closing are passed on to the window.
 */
#include "platform/appkit/window_controller.h"

#include "platform/runtime/binding.h"

namespace platform::appkit {

const runtime::Class& NSWindowController::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<NSWindowController>("NSWindowController", NSResponder::runtime_class())
            .method("initWithWindow:", &NSWindowController::initWithWindow)
            .property("window", &NSWindowController::window, &NSWindowController::setWindow)
            .method("showWindow:", &NSWindowController::showWindow)
            .method("close", &NSWindowController::close)
            .build();
    return cls;
}

std::shared_ptr<NSWindowController> NSWindowController::initWithWindow(const std::shared_ptr<NSWindow>& window) {
    setWindow(window);
    return std::static_pointer_cast<NSWindowController>(self());
}

void NSWindowController::setWindow(const std::shared_ptr<NSWindow>& window) {
    if (window == window_) return;
    // Another controller may have taken the window over since, so each link is cleared only if it
    // still points here.
    if (window_ && window_->windowController().get() == this) {
        window_->setWindowController(nullptr);
        if (window_->nextResponder().get() == this) window_->setNextResponder(nullptr);
    }
    window_ = window;
    if (window_) {
        auto me = std::static_pointer_cast<NSResponder>(self());
        window_->setWindowController(me);
        window_->setNextResponder(me);
    }
}

// Throws std::logic_error through orderFront once the window has closed with released-when-closed
// on.
void NSWindowController::showWindow(const Value& sender) {
    if (window_) window_->makeKeyAndOrderFront(sender);
}

void NSWindowController::close() {
    if (window_) window_->close();
}

}  // namespace platform::appkit
