#include "tessaly/platform/fg.h"

#include <cstdlib>

#include "platform/appkit/application.h"
#include "platform/services/log.h"
#include "platform/services/task.h"
#include "platform/services/timer.h"
#include "platform/foundation/files.h"

namespace tessaly {

namespace appkit = platform::appkit;
namespace services = platform::services;

void FG::bring_to_front() {
    services::TransformProcessType(services::kCurrentProcess, services::kProcessTransformToForegroundApplication);
}

namespace {

// Where the package puts the application; what is run when this process's own executable
// could not be read.
constexpr const char* kInstalledExecutable = "/Applications/Tessaly.app/Contents/MacOS/Tessaly";

// Read while the program loads, before anything it runs could move what it names.
const std::string g_own_executable = platform::files::executable_path();

}  // namespace

std::string FG::default_elevator() { return "/usr/bin/pkexec"; }

std::vector<std::string> FG::relaunch_arguments() {
    std::vector<std::string> arguments{"/usr/bin/env"};
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
        if (const char* value = std::getenv(name); value && *value) arguments.push_back(std::string(name) + "=" + value);
    }
    // A Wayland display named relative to the caller's runtime folder is passed as its full
    // path: the runtime folder itself stays the caller's, as root writing there would write
    // where the caller decides.
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
        std::string display = wayland;
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (display.front() != '/' && runtime && *runtime) display = std::string(runtime) + "/" + display;
        arguments.push_back("WAYLAND_DISPLAY=" + display);
    }
    arguments.push_back(g_own_executable.empty() ? kInstalledExecutable : g_own_executable);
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
