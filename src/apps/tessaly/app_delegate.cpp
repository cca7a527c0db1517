#include "tessaly/app_delegate.h"

#include <malloc.h>

#include <cstdlib>

#include "logkit/log.h"
#include "models/program_start.h"
#include "platform/appkit/application.h"
#include "platform/appkit/software_update.h"
#include "platform/runtime/binding.h"
#include "tessaly/platform/fg.h"

namespace tessaly {

using models::start_in_support_folder;

using namespace platform::appkit;
using platform::Value;
namespace runtime = platform::runtime;

const runtime::Class& AppDelegate::runtime_class() {
    static const runtime::Class& cls =
        runtime::ClassBuilder<AppDelegate>("AppDelegate", runtime::Object::runtime_class())
            .method("applicationDidFinishLaunching:", &AppDelegate::applicationDidFinishLaunching)
            .method("applicationShouldTerminateAfterLastWindowClosed:",
                    &AppDelegate::applicationShouldTerminateAfterLastWindowClosed)
            .method("buildMenu", &AppDelegate::buildMenu)
            .method("open_logs_folder:", &AppDelegate::open_logs_folder)
            .build();
    return cls;
}

void AppDelegate::applicationDidFinishLaunching(const Value&) {
    // Started as root, the application gives up root before it touches the support folder;
    // it stops when it may not.
    platform::logging::RollingOptions log_files;
    log_files.max_files = LOG_FILES_KEPT;
    log_files.max_file_size = LOG_FILE_SIZE;
    log_files.rolling_frequency = LOG_ROLLING_SECONDS;
    log_files.program = "Tessaly";
    // Status 3, as the agent's for a support folder it cannot use (tessaly --help lists it).
    if (!start_in_support_folder(std::move(log_files)).empty()) std::exit(3);
    Log::set_level("warn");
    Log::debug("Building UI");

    buildMenu();
    FG::bring_to_front();
    controller_ = runtime::make<WindowController>()->init();
    // Reading every company record leaves the blocks of the files read and of the dictionaries
    // copied into records free all over the heap; the allocator would keep those pages for
    // good. Given back once here, after the one big read.
    ::malloc_trim(0);
    controller_->window()->center();
    controller_->showWindow(Value(self()));
    NSApp()->activateIgnoringOtherApps(true);
    SoftwareUpdater::sharedUpdater()->checkForUpdatesInBackground();
}

bool AppDelegate::applicationShouldTerminateAfterLastWindowClosed(const Value&) const { return true; }

}  // namespace tessaly
