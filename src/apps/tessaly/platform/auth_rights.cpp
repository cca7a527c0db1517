/*
 * Gives an authorization view the administrator's right alone, and hands a null view straight back
 * without touching it.
 */
#include "tessaly/platform/auth_rights.h"

namespace tessaly {

std::shared_ptr<platform::appkit::SFAuthorizationView> AuthRights::assignRights(
    const std::shared_ptr<platform::appkit::SFAuthorizationView>& view) {
    if (view) view->setAuthorizationRights({platform::appkit::AuthorizationItem{ADMIN_RIGHT, {}, 0}});
    return view;
}

}  // namespace tessaly
