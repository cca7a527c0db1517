#include "models/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

FileLock FileLock::acquire(const std::string& path, std::chrono::milliseconds wait, bool create) {
    FileLock lock;
    // Read access is all flock needs, so a holder with no right to write the file can lock it
    // too. A file made here is never made through a link planted in its place.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    if (create) flags |= O_CREAT | O_NOFOLLOW;
    lock.fd_ = ::open(path.c_str(), flags, 0644);
    if (lock.fd_ < 0) {
        lock.missing_ = errno == ENOENT;
        lock.error_ = "cannot open " + path + ": " + std::strerror(errno);
        return lock;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Short naps: a save holds its record's lock for a moment only.
    auto nap = std::chrono::milliseconds(2);
    for (;;) {
        if (::flock(lock.fd_, LOCK_EX | LOCK_NB) == 0) {
            lock.state_ = State::Held;
            return lock;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            lock.error_ = "cannot lock " + path + ": " + std::strerror(errno);
            lock.release();
            return lock;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(nap);
        nap = std::min(nap * 2, std::chrono::milliseconds(50));
    }
    lock.release();
    lock.state_ = State::Busy;
    return lock;
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      state_(std::exchange(other.state_, State::Unavailable)),
      missing_(other.missing_),
      error_(std::move(other.error_)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        state_ = std::exchange(other.state_, State::Unavailable);
        missing_ = other.missing_;
        error_ = std::move(other.error_);
    }
    return *this;
}

FileLock::~FileLock() { release(); }

void FileLock::release() {
    // Closing the only descriptor of the open file drops its lock.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (state_ == State::Held) state_ = State::Unavailable;
}
