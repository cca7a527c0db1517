#include "tessaly/app_delegate.h"

#include <malloc.h>

#include "logger/log.h"
#include "platform/appkit/application.h"
#include "platform/appkit/software_update.h"
#include "platform/foundation/admin_group.h"
#include "platform/foundation/paths.h"
#include "platform/logging/console_logger.h"
#include "platform/logging/file_logger.h"
#include "platform/runtime/binding.h"
#include "tessaly/platform/fg.h"

namespace tessaly {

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
    // A first start as root makes the support folder, for the administrators' group.
    platform::admin_group::prepare_support_folder(platform::paths::support_folder());
    platform::logging::RollingOptions log_files;
    log_files.folder = platform::paths::log_folder() + "/";
    log_files.max_files = LOG_FILES_KEPT;
    log_files.max_file_size = LOG_FILE_SIZE;
    log_files.rolling_frequency = LOG_ROLLING_SECONDS;
    log_files.program = "Tessaly";
    log_files.file_mode = platform::admin_group::kFileMode;
    Log::add_logger(std::make_shared<platform::logging::FileLogger>(log_files));
    Log::add_logger(std::make_shared<platform::logging::ConsoleLogger>());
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
