// Alerts: a message, an informative text, a style and buttons, run as an application-modal
// session and shown by the presenter (presenter.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/control.h"

namespace platform::appkit {

class NSAlert : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSAlert() = default;

    const std::string& messageText() const { return message_; }
    void setMessageText(std::string text) { message_ = std::move(text); }
    const std::string& informativeText() const { return informative_; }
    void setInformativeText(std::string text) { informative_ = std::move(text); }
    // NSWarningAlertStyle (the default), NSInformationalAlertStyle or NSCriticalAlertStyle;
    // any other value is refused (std::invalid_argument).
    NSInteger alertStyle() const { return style_; }
    void setAlertStyle(NSInteger style);
    // Adds a button after those there; the first one answers Return, one titled "Cancel"
    // answers Escape. Answers the button, whose title may still be changed.
    std::shared_ptr<NSButton> addButtonWithTitle(std::string title);
    const std::vector<std::shared_ptr<NSButton>>& buttons() const { return buttons_; }

    // Shows the alert and waits for the answer in a modal session; an alert without buttons
    // gets one titled "OK" first. Answers NSAlertFirstButtonReturn (1000) for the first
    // button, 1001 for the second, and so on; NSModalResponseAbort when the session ended
    // without an answer (or the presenter answered a button the alert does not have, which
    // is logged).
    NSInteger runModal();

private:
    std::string message_;
    std::string informative_;
    NSInteger style_ = NSWarningAlertStyle;
    std::vector<std::shared_ptr<NSButton>> buttons_;
};

}  // namespace platform::appkit
