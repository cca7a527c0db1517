#include "vandrel/permissions.h"

#include <cstdlib>
#include <set>

#include "logkit/log.h"
#include "models/companies.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "vandrel/runner.h"

namespace vandrel {

platform::admin_group::Layout support_folder_layout() {
    using platform::admin_group::Layout;
    namespace files = platform::files;
    namespace paths = platform::paths;
    const std::string marker = files::basename(paths::run_marker());
    return {[marker](std::string_view name) { return name == marker || name == Runner::RUN_LOCK_NAME; },
            [companies = files::basename(paths::companies_folder()),
             log = files::basename(paths::log_folder())](std::string_view name, int) -> std::optional<Layout> {
                if (name == companies) return models::Companies::layout();
                // The log files of both programs; nothing else of the folder is theirs.
                if (name == log) return Layout{[](std::string_view file) { return file.ends_with(".log"); }, nullptr};
                return std::nullopt;
            }};
}

void apply_run_permissions(const std::string& support_folder) {
    namespace admin = platform::admin_group;
    if (!admin::find()) {
        const std::string text = "no administrators' group (" + admin::name_for_messages() + ") exists";
        // A name given on purpose that names nothing is a mistake worth seeing; a machine
        // without any of the usual groups is merely one where only root administers.
        if (std::getenv(admin::kVariable) && *std::getenv(admin::kVariable))
            Log::warn("WARNING: Permissions: " + text + "; the support folder keeps its group");
        else
            Log::debug("Permissions: " + text);
    }
    // The step runs at a run's start and end: what it could not change (the same entries both
    // times) is said once per run, the details at debug each time.
    static std::set<std::string> said;
    admin::settle_support_folder(support_folder, support_folder_layout(), [](admin::Note note, const std::string& text) {
        if (note == admin::Note::Warning && said.insert(text).second)
            Log::warn("WARNING: " + text);
        else
            Log::debug("Permissions: " + text);
    });
}

}  // namespace vandrel
