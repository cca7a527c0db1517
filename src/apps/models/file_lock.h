// FileLock: an exclusive advisory lock (flock) on a file or a folder, held while the object
// lives. The kernel drops it when the process ends, however it ends, so a killed holder never
// leaves it behind. Its descriptor is closed on exec: no child process keeps it.
//
//   auto lock = FileLock::acquire(folder, std::chrono::seconds(60));   // waits at most 60 s
//   if (lock.state() == FileLock::State::Busy) ...                     // another holder
//
// Lock something that is never replaced: a file that a save renames over is a new file, and a
// lock on the old one no longer keeps anybody out.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace models {

class FileLock {
public:
    enum class State {
        Held,         // this object holds the lock
        Busy,         // another holder kept it for the whole wait
        Unavailable,  // the path could not be opened (see error())
    };

    // Locks `path` (a folder, or a file that `create` makes when missing, never through a link),
    // trying for at most `wait`; a zero wait tries once.
    static FileLock acquire(const std::string& path, std::chrono::milliseconds wait, bool create = false);

    FileLock() = default;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    State state() const { return state_; }
    bool held() const { return state_ == State::Held; }
    // Why the path could not be opened; empty otherwise.
    const std::string& error() const { return error_; }
    // Whether it could not be opened because it does not exist.
    bool missing() const { return missing_; }

    // The process that holds the lock this object could not take, as the kernel tells it;
    // nothing when it does not (a sandbox without the kernel's lock table) or nobody holds it.
    std::optional<pid_t> holder() const { return holder_; }

    // Gives the lock up now.
    void release();

private:
    int fd_ = -1;
    State state_ = State::Unavailable;
    bool missing_ = false;
    std::string error_;
    std::optional<pid_t> holder_;
};

}  // namespace models
