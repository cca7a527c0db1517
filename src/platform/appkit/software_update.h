// The software-update object: on this desktop the application is updated with the system's
// packages, so a check only says so in the system log. It keeps the two entry points the
// application uses: a background check at launch and the "check for updates" action.
#pragma once

#include <memory>

#include "platform/runtime/object.h"

namespace platform::appkit {

class SoftwareUpdater : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    SoftwareUpdater() = default;
    // The one updater of the process; also what the class makes by name (alloc, new).
    static std::shared_ptr<SoftwareUpdater> sharedUpdater();

    void checkForUpdatesInBackground();
    // The menu action; the sender is not read.
    void checkForUpdates(const Value& sender);
};

}  // namespace platform::appkit
