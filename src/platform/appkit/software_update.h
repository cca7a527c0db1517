// The software-update object: on this desktop the application is updated with the system's
// packages, so there is nothing of its own to check. It keeps the two entry points the
// application uses: the background check at launch notes that in the system log, and the
// "check for updates" action tells the person in an alert.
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
    // The menu action: an informational alert saying that the application (by its bundle's
    // name) is updated with the system's packages, and how. The sender is not read.
    void checkForUpdates(const Value& sender);
};

}  // namespace platform::appkit
