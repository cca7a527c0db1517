/*
 * Watches one directory at a time and has the delegate run refresh_table when the watch reports a
 * change. src_ is the state that start and stop share: it is set while a watch runs and empty
 * otherwise.
 */
#include "tessaly/platform/folder_watcher.h"

#include "platform/appkit/timer.h"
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
    // A start during a running watch is ignored, so changing directory takes a stopWatching first.
    if (src_ || !path.is_string()) return;
    // The handler owns a strong reference, so the watcher lives as long as its handler is kept.
    auto self = std::static_pointer_cast<FolderWatcher>(this->self());
    src_ = platform::dispatch::DirectoryWatch::watch(path.as_string(), nullptr, [self] {
        // Deferred through the run loop, so that the refresh never runs inside the handler.
        if (auto delegate = self->delegate(); delegate && delegate->responds_to("refresh_table"))
            platform::appkit::performSelector_withObject_afterDelay(delegate, "refresh_table", Value(), 0.0);
    });
}

void FolderWatcher::stopWatching() {
    if (!src_) return;
    src_->cancel();
    src_.reset();
}

}  // namespace tessaly
