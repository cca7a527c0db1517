/*
 * Finds the object that would take an action and sends the action to it. send_action relies on
 * target_for_action, which hands the question to the installed route or, with none installed, to
 * default_action_route. Routes are built from two small tests, one for a single receiver and one
 * that climbs a responder chain, and both give nullptr when nobody answers. The installed route is
 * the one piece of state here.
 */
#include "platform/appkit/action.h"

#include <utility>

#include "platform/appkit/window.h"

namespace platform::appkit {

namespace {

ActionRoute& installed_route() {
    static ActionRoute route;
    return route;
}

}  // namespace

runtime::Ref answering(const runtime::Ref& receiver, const std::string& action) {
    return receiver && receiver->responds_to(action) ? receiver : nullptr;
}

runtime::Ref chain_answering(std::shared_ptr<NSResponder> responder, const std::string& action) {
    for (; responder; responder = responder->nextResponder())
        if (answering(responder, action)) return responder;
    return nullptr;
}

runtime::Ref default_action_route(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender) {
    // A given target that does not answer ends the search; the chains are not tried instead.
    if (target) return answering(target, action);
    auto view = std::dynamic_pointer_cast<NSView>(sender);
    if (!view) return nullptr;
    auto window = view->window();
    if (window) {
        if (auto found = chain_answering(window->firstResponder(), action)) return found;
        // The first responder's chain may not pass through the sender (a button clicked while a
        // field has the focus).
    }
    if (auto found = chain_answering(view, action)) return found;
    if (window) {
        if (auto found = answering(window, action)) return found;
        if (auto found = answering(window->delegate(), action)) return found;
    }
    return nullptr;
}

runtime::Ref target_for_action(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender) {
    if (action.empty()) return nullptr;
    if (const ActionRoute& route = installed_route()) return route(action, target, sender);
    return default_action_route(action, target, sender);
}

bool send_action(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender) {
    runtime::Ref receiver = target_for_action(action, target, sender);
    if (!receiver) return false;
    // Without a sender the argument is nil, so the receiver still gets one argument.
    receiver->send(action, {sender ? Value(sender) : Value()});
    return true;
}

ActionRoute set_action_route(ActionRoute route) { return std::exchange(installed_route(), std::move(route)); }

}  // namespace platform::appkit
