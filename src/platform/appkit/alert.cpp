/*
 * Keeps an alert's texts, style and buttons and, when run, copies them into a request for the
 * presenter. The application's dialog session shows that request and blocks until a code comes
 * back. Button tags and result codes share one numbering by position, which is how a code is
 * checked against the buttons the alert has.
 */
#include "platform/appkit/alert.h"

#include <stdexcept>

#include "platform/appkit/application.h"
#include "platform/services/log.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using namespace platform::services;

const runtime::Class& NSAlert::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<NSAlert>("NSAlert", runtime::Object::runtime_class())
            .property("messageText", &NSAlert::messageText, &NSAlert::setMessageText)
            .property("informativeText", &NSAlert::informativeText, &NSAlert::setInformativeText)
            .property("alertStyle", &NSAlert::alertStyle, &NSAlert::setAlertStyle)
            .method("addButtonWithTitle:", &NSAlert::addButtonWithTitle)
            .method("buttons", &NSAlert::buttons)
            .method("runModal", &NSAlert::runModal)
            .build();
    return cls;
}

void NSAlert::setAlertStyle(NSInteger style) {
    if (style != NSWarningAlertStyle && style != NSInformationalAlertStyle && style != NSCriticalAlertStyle)
        throw std::invalid_argument("unknown alert style " + std::to_string(style));
    style_ = style;
}

std::shared_ptr<NSButton> NSAlert::addButtonWithTitle(std::string title) {
    auto button = std::make_shared<NSButton>();
    // Judged before the button is added, so an empty list means this is the first. Position wins
    // over title: a first button called "Cancel" gets Return, not Escape.
    if (buttons_.empty()) button->setKeyEquivalent("\r");
    else if (title == "Cancel") button->setKeyEquivalent("\x1b");
    button->setTitle(std::move(title));
    button->setTag(NSAlertFirstButtonReturn + static_cast<NSInteger>(buttons_.size()));
    buttons_.push_back(button);
    return button;
}

NSInteger NSAlert::runModal() {
    if (buttons_.empty()) addButtonWithTitle("OK");
    AlertRequest request;
    request.style = style_;
    request.message = message_;
    request.informative = informative_;
    // Titles are read now, so a change made after the button was added is shown.
    for (const auto& button : buttons_) request.buttons.push_back(button->title());
    request.window = NSWindow::keyWindow();
    const NSInteger count = static_cast<NSInteger>(buttons_.size());
    NSInteger code = NSApp()->run_dialog_session([&](DialogId id, std::function<void(NSInteger)> answer) {
        request.id = id;
        presenter().show_alert(request, std::move(answer));
    });
    // With two buttons, 1000 and 1001 are known and 1002 is not; abort and stop come from a
    // session ended by other means.
    bool known = (code >= NSAlertFirstButtonReturn && code < NSAlertFirstButtonReturn + count) ||
                 code == NSModalResponseAbort || code == NSModalResponseStop;
    if (!known) {
        NSLog("the alert \"" + message_ + "\" was answered with " + std::to_string(code) + ", which none of its " +
              std::to_string(count) + " buttons gives; taken as aborted");
        return NSModalResponseAbort;
    }
    return code;
}

}  // namespace platform::appkit
