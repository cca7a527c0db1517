// Actions by selector name, from controls and menu items to whoever answers them.
//
// An action with a target goes to that target when it answers the selector. An action
// without a target travels: the application object installs its route (the responder chain
// of the key window, the window controller, the application and its delegate); until then
// the route is the sender's own chain: the first responder of the sender's window and its
// next responders, or the sender and its superviews, then the window and its delegate.
//
// A route only finds the receiver; sending is the same for every route. Menu validation asks
// the route the same question without sending, so an item is enabled exactly when its action
// would be taken.
#pragma once

#include <functional>
#include <string>

#include "platform/runtime/object.h"

namespace platform::appkit {

class NSResponder;

// Answers the object that would take the action, or nullptr when nothing would.
using ActionRoute = std::function<runtime::Ref(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender)>;

// The receiver the installed route finds for the action; nullptr for an empty action.
runtime::Ref target_for_action(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender);
// Sends `action` with the sender as its one argument to the receiver the route finds; false
// when nothing answers it (the platform's unanswered action: nothing happens).
bool send_action(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender);
// Installs a route and returns the one it replaces; an empty function restores the default.
ActionRoute set_action_route(ActionRoute route);
// The default route, for a route that handles some actions itself and passes on the rest.
runtime::Ref default_action_route(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender);

// Pieces of a route: the receiver when it answers the action; the first responder along the
// chain from `responder` (its next responders) that answers it.
runtime::Ref answering(const runtime::Ref& receiver, const std::string& action);
runtime::Ref chain_answering(std::shared_ptr<NSResponder> responder, const std::string& action);

}  // namespace platform::appkit
