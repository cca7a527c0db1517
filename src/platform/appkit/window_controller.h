// A window controller: owns one window, shows it, and stands in the responder chain right
// after it, so that actions the window's views do not answer reach the controller.
#pragma once

#include <memory>

#include "platform/appkit/window.h"

namespace platform::appkit {

class NSWindowController : public NSResponder {
    TESSALY_RUNTIME_CLASS
public:
    NSWindowController() = default;
    std::shared_ptr<NSWindowController> initWithWindow(const std::shared_ptr<NSWindow>& window);

    std::shared_ptr<NSWindow> window() const { return window_; }
    // Makes this controller the window's controller and next responder; a window it had
    // before loses both.
    void setWindow(const std::shared_ptr<NSWindow>& window);
    // Puts the window in front and makes it the key window; nothing without a window.
    void showWindow(const Value& sender = Value());
    void close();

private:
    std::shared_ptr<NSWindow> window_;
};

}  // namespace platform::appkit
