// Actions by selector name, from controls and menu items to whoever answers them.
//
// An action with a target goes to that target when it answers the selector. An action
// without a target travels: the application object installs its route (the responder chain
// of the key window, the window controller, the application and its delegate); until then
// the route is the sender's own chain: the first responder of the sender's window and its
// next responders, or the sender and its superviews, then the window and its delegate.
#pragma once

#include <functional>
#include <string>

#include "platform/runtime/object.h"

namespace platform::appkit {

// Answers whether a receiver took the action.
using ActionRoute = std::function<bool(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender)>;

// Sends `action` with the sender as its one argument; false when nothing answers it (the
// platform's unanswered action: nothing happens).
bool send_action(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender);
// Installs a route and returns the one it replaces; an empty function restores the default.
ActionRoute set_action_route(ActionRoute route);
// The default route, for a route that handles some actions itself and passes on the rest.
bool default_action_route(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender);

}  // namespace platform::appkit
