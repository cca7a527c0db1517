/*
 * Brings the application to the foreground and starts it again through an elevator such as pkexec.
 * run_app_with_root launches the elevator with the list from relaunch_arguments, blocks until that
 * process ends, logs the outcome and then asks this instance to terminate.
 */
#include "tessaly/platform/fg.h"

#include <cstdlib>

#include "platform/appkit/application.h"
#include "platform/appkit/log.h"
#include "platform/appkit/task.h"
#include "platform/appkit/timer.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/process.h"

namespace tessaly {

namespace appkit = platform::appkit;

void FG::bring_to_front() {
    appkit::TransformProcessType(appkit::kCurrentProcess, appkit::kProcessTransformToForegroundApplication);
}

std::string FG::default_elevator() { return platform::find_executable("pkexec").value_or("/usr/bin/pkexec"); }

std::vector<std::string> FG::relaunch_arguments() {
    // pkexec gives its command a minimal environment, so the variables travel as arguments to env,
    // for example DISPLAY=:0, ahead of the program's path.
    std::vector<std::string> arguments{"env"};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "TESSALY_ROOT"}) {
        // An unset or empty variable is left out, never passed as a bare "NAME=".
        if (const char* value = std::getenv(name); value && *value) arguments.push_back(std::string(name) + "=" + value);
    }
    arguments.push_back(platform::paths::application_bundle() + "/Contents/MacOS/Tessaly");
    arguments.push_back("--authed");
    return arguments;
}

void FG::run_app_with_root(const std::string& elevator) {
    bool succeeded = false;
    auto task = std::make_shared<appkit::NSTask>();
    task->setLaunchPath(elevator);
    task->setArguments(relaunch_arguments());
    try {
        task->launch();
        task->waitUntilExit();
        succeeded = task->terminationStatus() == 0;
    } catch (const appkit::TaskError& e) {
        appkit::NSLog(e.what());
    }
    appkit::NSLog(succeeded ? "success!" : "failure!");
    // Reached after success, a non-zero exit and a TaskError alike.
    appkit::performSelector_withObject_afterDelay(appkit::NSApp(), "terminate:", platform::Value(), 0.0);
}

}  // namespace tessaly
