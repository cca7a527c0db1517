// Directory-change sources: a handler run on a queue whenever entries of a folder are created,
// deleted, renamed or written. All watches of the process share one inotify descriptor that
// the main run loop serves, so handlers are delivered only while the main thread runs its loop.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/dispatch/queue.h"

namespace platform::dispatch {

class DirectoryWatch {
public:
    using Handler = std::function<void()>;
    // Whether a change of the entry of this name counts; a change that no name counts wakes
    // nobody. Changes of the folder itself, and an overflow of the kernel's queue, always count.
    using NameFilter = std::function<bool(std::string_view name)>;

    // Starts watching `path` (a folder; a plain file works too and reports its writes).
    // Returns null when the path cannot be watched (missing, no permission, out of inotify
    // watches); `error`, when given, then receives the reason. A folder inside the support
    // folder is watched only as it is reached from the support folder down, through its
    // descriptor's name in /proc: where /proc is not mounted it is not watched (ENOSYS). Events read together are
    // coalesced into one handler call per watch. `queue` null means the main queue; `counts`
    // null counts every change.
    static std::unique_ptr<DirectoryWatch> watch(const std::string& path, QueuePtr queue,
                                                 Handler handler,
                                                 std::error_code* error = nullptr,
                                                 NameFilter counts = nullptr);
    // One watch of many folders, one handler call for all the changes read together: what a
    // watch of each would do, without a handler, a filter and a lock for every folder. The
    // folders that cannot be watched are left out; null when none can (`error` then receives
    // the first reason).
    static std::unique_ptr<DirectoryWatch> watch(const std::vector<std::string>& paths, QueuePtr queue,
                                                 Handler handler,
                                                 std::error_code* error = nullptr,
                                                 NameFilter counts = nullptr);

    // Cancels.
    ~DirectoryWatch();
    DirectoryWatch(const DirectoryWatch&) = delete;
    DirectoryWatch& operator=(const DirectoryWatch&) = delete;

    // Stops the watch, from any thread: no handler starts after it returns. Idempotent.
    void cancel();
    bool is_cancelled() const;
    // The folder watched (the first one given, for a watch of many).
    const std::string& path() const { return path_; }
    // How many of the folders given are watched (a folder that went away still counts).
    std::size_t folder_count() const { return folders_; }

    struct State;

private:
    DirectoryWatch(std::string path, std::size_t folders, std::shared_ptr<State> s)
        : path_(std::move(path)), folders_(folders), state_(std::move(s)) {}
    std::string path_;
    std::size_t folders_;
    std::shared_ptr<State> state_;
};

}  // namespace platform::dispatch
