// The right the status window's padlock asks for: an administrator's.
#pragma once

#include <memory>

#include "platform/appkit/authorization_view.h"

namespace tessaly {

class AuthRights {
public:
    AuthRights() = delete;

    static constexpr const char* ADMIN_RIGHT = "system.privilege.admin";

    // Gives the view exactly one right, ADMIN_RIGHT with an empty value and no flags; answers
    // the same view.
    static std::shared_ptr<platform::appkit::SFAuthorizationView> assignRights(
        const std::shared_ptr<platform::appkit::SFAuthorizationView>& view);
};

}  // namespace tessaly
