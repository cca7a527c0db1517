/*
 * Answers both update requests without checking anything: the background one writes a line to the
 * system log, and the menu one shows an alert. Both act on one shared object, which the runtime
 * class also hands out when asked for a new instance.
 */
#include "platform/appkit/software_update.h"

#include "platform/appkit/alert.h"
#include "platform/services/bundle.h"
#include "platform/foundation/system_log.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using namespace platform::services;

using runtime::ClassBuilder;

namespace {
constexpr const char kNothingToDo[] = "updates come with the system's packages; nothing to check here";
}

const runtime::Class& SoftwareUpdater::runtime_class() {
    static const runtime::Class& cls =
        // Made by name (alloc, new) it is the shared updater: a menu item holds its target
        // weakly, and an updater made just to be that target must outlive the call.
        ClassBuilder<SoftwareUpdater>("SoftwareUpdater", &runtime::Object::runtime_class(),
                                      [] { return std::static_pointer_cast<runtime::Object>(sharedUpdater()); })
            .class_method("sharedUpdater", [](const runtime::Class&) { return sharedUpdater(); })
            .method("checkForUpdatesInBackground", &SoftwareUpdater::checkForUpdatesInBackground)
            .method("checkForUpdates:", &SoftwareUpdater::checkForUpdates)
            .build();
    return cls;
}

// The pointer is allocated once and not deleted, so the updater outlives static destruction and
// weak references to it hold until the process ends.
std::shared_ptr<SoftwareUpdater> SoftwareUpdater::sharedUpdater() {
    static auto* shared = new std::shared_ptr<SoftwareUpdater>(std::make_shared<SoftwareUpdater>());
    return *shared;
}

// Logs and shows no alert, so a launch is not interrupted.
void SoftwareUpdater::checkForUpdatesInBackground() {
    platform::system_log(std::string("software update: background check: ") + kNothingToDo);
}

void SoftwareUpdater::checkForUpdates(const Value&) {
    std::string name = NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleName").string_or();
    // Without a bundle name the message still needs a subject: "This application is updated with
    // the system's packages."
    if (name.empty()) name = "This application";
    auto alert = runtime::make<NSAlert>();
    alert->setAlertStyle(NSInformationalAlertStyle);
    alert->setMessageText(name + " is updated with the system's packages.");
    alert->setInformativeText("A newer version comes with the system's software updates, for example from the desktop's "
                              "software updater or with \"sudo apt update && sudo apt upgrade\".");
    alert->runModal();
}

}  // namespace platform::appkit
