// Watches one folder, or each of a list of folders, for changes of their entries (a file
// written, made, removed or renamed in one) and tells its delegate: refresh_table_soon when it answers that (it takes changes
// together), else refresh_table at a later turn of the main run loop. The side files of the
// store's saves are no change of their own: the rename that ends a save is. All watchers
// share the process's one inotify descriptor.
//
// A started watcher keeps itself alive (its handler holds it) until stopWatching; the delegate
// is held weakly. A folder that cannot be watched (missing, not readable) is silently not
// watched; where /proc is missing, the support folder's folders are not watched at all (said
// once, in a warning).
#pragma once

#include <memory>

#include "platform/dispatch/directory_watch.h"
#include "platform/runtime/object.h"

namespace tessaly {

class FolderWatcher : public platform::runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    FolderWatcher() = default;

    // A folder's path, or a list of them (one watcher for many folders is much smaller than a
    // watcher for each). Nothing when the watcher already watches, or the path is nil.
    void startWatching(const platform::Value& path);
    void stopWatching();
    bool is_watching() const { return src_ != nullptr; }
    // How many folders it watches.
    std::size_t folder_count() const { return src_ ? src_->folder_count() : 0; }

    platform::runtime::Ref delegate() const { return delegate_.lock(); }
    void setDelegate(const platform::runtime::Ref& delegate) { delegate_ = delegate; }

private:
    std::unique_ptr<platform::dispatch::DirectoryWatch> src_;
    platform::runtime::WeakRef delegate_;
};

}  // namespace tessaly
