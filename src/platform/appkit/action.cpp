#include "platform/appkit/action.h"

#include <utility>

#include "platform/appkit/window.h"

namespace platform::appkit {

namespace {

ActionRoute& installed_route() {
    static ActionRoute route;
    return route;
}

bool try_send(const runtime::Ref& receiver, const std::string& action, const runtime::Ref& sender) {
    if (!receiver || !receiver->responds_to(action)) return false;
    receiver->send(action, {sender ? Value(sender) : Value()});
    return true;
}

bool walk(std::shared_ptr<NSResponder> responder, const std::string& action, const runtime::Ref& sender) {
    for (; responder; responder = responder->nextResponder())
        if (try_send(responder, action, sender)) return true;
    return false;
}

}  // namespace

bool default_action_route(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender) {
    if (target) return try_send(target, action, sender);
    auto view = std::dynamic_pointer_cast<NSView>(sender);
    if (!view) return false;
    auto window = view->window();
    if (window) {
        if (walk(window->firstResponder(), action, sender)) return true;
        // The first responder's chain may not pass through the sender (a button clicked while a
        // field has the focus).
    }
    if (walk(view, action, sender)) return true;
    if (window && (try_send(window, action, sender) || try_send(window->delegate(), action, sender))) return true;
    return false;
}

bool send_action(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender) {
    if (action.empty()) return false;
    if (const ActionRoute& route = installed_route()) return route(action, target, sender);
    return default_action_route(action, target, sender);
}

ActionRoute set_action_route(ActionRoute route) { return std::exchange(installed_route(), std::move(route)); }

}  // namespace platform::appkit
