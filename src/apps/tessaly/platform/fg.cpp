#include "tessaly/platform/fg.h"

#include <cstdlib>

#include "platform/appkit/application.h"
#include "platform/services/log.h"
#include "platform/services/task.h"
#include "platform/services/timer.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/process.h"

namespace tessaly {

namespace appkit = platform::appkit;
namespace services = platform::services;

void FG::bring_to_front() {
    services::TransformProcessType(services::kCurrentProcess, services::kProcessTransformToForegroundApplication);
}

std::string FG::default_elevator() { return platform::find_executable("pkexec").value_or("/usr/bin/pkexec"); }

std::vector<std::string> FG::relaunch_arguments() {
    std::vector<std::string> arguments{"env"};
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "TESSALY_ROOT"}) {
        if (const char* value = std::getenv(name); value && *value) arguments.push_back(std::string(name) + "=" + value);
    }
    arguments.push_back(platform::paths::application_bundle() + "/Contents/MacOS/Tessaly");
    arguments.push_back("--authed");
    return arguments;
}

void FG::run_app_with_root(const std::string& elevator) {
    bool succeeded = false;
    auto task = std::make_shared<services::NSTask>();
    task->setLaunchPath(elevator);
    task->setArguments(relaunch_arguments());
    try {
        task->launch();
        task->waitUntilExit();
        succeeded = task->terminationStatus() == 0;
    } catch (const services::TaskError& e) {
        services::NSLog(e.what());
    }
    services::NSLog(succeeded ? "success!" : "failure!");
    services::performSelector_withObject_afterDelay(appkit::NSApp(), "terminate:", platform::Value(), 0.0);
}

}  // namespace tessaly
