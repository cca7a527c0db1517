#include "models/program_start.h"

#include <memory>
#include <utility>
#include <vector>

#include "logkit/log.h"
#include "platform/foundation/admin_group.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/system_log.h"
#include "platform/logging/console_logger.h"

namespace models {

namespace admin = platform::admin_group;

std::string start_in_support_folder(platform::logging::RollingOptions log_files, const std::function<bool()>& usable) {
    // What making the folder says waits for the log, which is set up afterwards.
    std::vector<std::pair<admin::Note, std::string>> notes;
    const auto keep = [&](admin::Note note, const std::string& text) { notes.emplace_back(note, text); };
    const admin::GiveUpRoot root = admin::give_up_root(keep);
    if (root.outcome == admin::RootOutcome::Refused) {
        platform::system_log(root.message);
        return root.message;
    }
    // Only now: giving up root may have settled TESSALY_ROOT to the real path it checked.
    const std::string support = platform::paths::support_folder();
    log_files.folder = platform::paths::log_folder() + "/";
    // Without root a first start by an administrator still makes the folder, when it may.
    if (root.outcome == admin::RootOutcome::NotRoot) admin::prepare_support_folder(support, keep);

    if (usable && !usable()) {
        Log::add_logger(std::make_shared<platform::logging::ConsoleLogger>());
        return {};
    }
    log_files.file_mode = admin::kFileMode;
    auto file = std::make_shared<platform::logging::FileLogger>(std::move(log_files));
    std::vector<std::string> not_logs;
    const std::string unusable = file->manager().start(platform::logging::RollingFileManager::Clock::now(), &not_logs);
    if (unusable.empty()) Log::add_logger(file);
    Log::add_logger(std::make_shared<platform::logging::ConsoleLogger>());
    if (!unusable.empty()) Log::warn("WARNING: Logging to the console only: " + unusable);
    for (const auto& path : not_logs)
        Log::warn("WARNING: " + path + " is named like a log file but is none (a link, say); it is left alone");
    for (const auto& [note, text] : notes) {
        if (note == admin::Note::Warning)
            Log::warn("WARNING: " + text);
        else
            Log::debug(text);
    }
    if (root.outcome == admin::RootOutcome::KeptRelocated) Log::debug(root.message);
    return {};
}

}  // namespace models
