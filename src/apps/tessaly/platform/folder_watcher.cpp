#include "tessaly/platform/folder_watcher.h"

#include <atomic>
#include <system_error>

#include "logkit/log.h"
#include "platform/services/timer.h"
#include "platform/foundation/files.h"
#include "platform/runtime/binding.h"

namespace tessaly {

using platform::Value;

const platform::runtime::Class& FolderWatcher::runtime_class() {
    static const platform::runtime::Class& cls =
        platform::runtime::ClassBuilder<FolderWatcher>("FolderWatcher", platform::runtime::Object::runtime_class())
            .method("startWatching:", &FolderWatcher::startWatching)
            .method("stopWatching", &FolderWatcher::stopWatching)
            .property("delegate", &FolderWatcher::delegate, &FolderWatcher::setDelegate)
            .build();
    return cls;
}

void FolderWatcher::startWatching(const Value& path) {
    if (src_) return;
    std::vector<std::string> folders;
    if (path.is_string()) folders.emplace_back(path.as_string());
    else if (path.is_array())
        for (const Value& item : path.items())
            if (item.is_string()) folders.emplace_back(item.as_string());
    if (folders.empty()) return;
    auto self = std::static_pointer_cast<FolderWatcher>(this->self());
    std::error_code error;
    src_ = platform::dispatch::DirectoryWatch::watch(
        folders, nullptr,
        [self] {
            auto delegate = self->delegate();
            if (!delegate) return;
            // A delegate that takes changes together is asked to; otherwise the refresh is
            // deferred through the run loop, so that it never runs inside the handler.
            if (delegate->responds_to("refresh_table_soon")) delegate->send("refresh_table_soon");
            else if (delegate->responds_to("refresh_table"))
                platform::services::performSelector_withObject_afterDelay(delegate, "refresh_table", Value(), 0.0);
        },
        &error,
        // The side files of a save come and go before its rename, which is what counts.
        [](std::string_view name) { return !platform::files::is_side_file_name(name); });
    if (!src_ && error == std::errc::function_not_supported) {
        // Every watch of the window meets it, at every restart: said once.
        static std::atomic<bool> said{false};
        const std::string line = "The support folder's folders are not watched for changes: /proc is not mounted, "
                                 "and without it a folder there could be reached through a link; the table is read "
                                 "again every minute";
        if (said.exchange(true))
            Log::debug(line);
        else
            Log::warn("WARNING: " + line);
    }
}

void FolderWatcher::stopWatching() {
    if (!src_) return;
    src_->cancel();
    src_.reset();
}

}  // namespace tessaly
