// The status window's answers about access: who may open the padlock, why it stayed locked,
// and an agent that could not be started. Each says so in an alert, as the person at the
// window would otherwise see nothing happen.
#include "logkit/log.h"
#include "platform/foundation/admin_group.h"
#include "tessaly/controllers/window_controller.h"

namespace tessaly {

using namespace platform::appkit;
using platform::Value;
namespace admin = platform::admin_group;

bool WindowController::authorizationViewShouldAuthorize(const Value&) {
    const auto group = admin::find();
    if (admin::may_administer(group)) return true;
    const std::string name = admin::name_for_messages();
    std::string message;
    std::string informative;
    if (group) {
        message = "The support folder is for the administrators' group \u201c" + name + "\u201d.";
        informative = "This user is not a member of it, so the companies cannot be read or changed here. "
                      "An administrator can add this user to the group; it takes effect at the next login.";
    } else {
        message = "The support folder is for the administrators' group \u201c" + name +
                  "\u201d, which does not exist on this machine.";
        informative = "Until it does, only root can read or change the companies. "
                      "TESSALY_ADMIN_GROUP names the group to use.";
    }
    Log::warn("WARNING: the padlock stays locked: this user is not in the administrators' group " + name);
    show_alert(message, informative);
    return false;
}

void WindowController::authorizationViewDidNotAuthorize(const Value&) {
    const std::string why = auth_view_ ? auth_view_->refusalReason() : std::string();
    Log::warn("WARNING: the padlock stays locked: " + why);
    // The sentence for the person; pkcheck's own words, when it gave any, below it.
    const std::string marker = " (pkcheck: ";
    const auto detail = why.find(marker);
    if (detail == std::string::npos || why.back() != ')') {
        show_alert("The padlock stays locked: " + why + ".");
        return;
    }
    show_alert("The padlock stays locked: " + why.substr(0, detail) + ".",
               "pkcheck: " + why.substr(detail + marker.size(), why.size() - detail - marker.size() - 1));
}

void WindowController::show_agent_start_failure(const std::string& path, const std::string& why) {
    show_alert("The update agent could not be started.", "It was looked for at " + path + "\n(" + why + ").",
               NSCriticalAlertStyle);
}

}  // namespace tessaly
