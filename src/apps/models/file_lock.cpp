#include "models/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/foundation/files.h"

namespace models {

namespace {

std::optional<pid_t> lock_holder(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::nullopt;
    // The kernel's table of locks: "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF", the
    // file named by device (hexadecimal major:minor) and inode. Not readable in every sandbox.
    std::ifstream locks("/proc/locks");
    char wanted[64];
    std::snprintf(wanted, sizeof wanted, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos) continue;  // a waiter, listed under the holder
        std::istringstream fields(line);
        std::string number, kind, advisory, access, pid, file;
        if (!(fields >> number >> kind >> advisory >> access >> pid >> file) || kind != "FLOCK" || file != wanted)
            continue;
        pid_t holder = 0;
        if (std::sscanf(pid.c_str(), "%d", &holder) == 1 && holder > 0 && holder != ::getpid()) return holder;
    }
    return std::nullopt;
}

// How often a lock follows its path to another file before it gives up: a name that is made
// anew again and again is somebody's doing, not a save's.
constexpr int kMostReplacements = 8;

// Whether `fd` is still the file that `path` names: a folder or file removed, or replaced,
// while the lock was waited for is not the one the caller asked for. Answers ENOENT's "missing"
// through `missing` when the path names nothing now.
bool still_named(int fd, const std::string& path, bool& missing) {
    missing = false;
    struct stat held, named;
    const int again = platform::files::open_safely(path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (again < 0) {
        missing = errno == ENOENT;
        return false;
    }
    const bool same = ::fstat(fd, &held) == 0 && ::fstat(again, &named) == 0 && held.st_dev == named.st_dev &&
                      held.st_ino == named.st_ino;
    ::close(again);
    return same;
}

}  // namespace

FileLock FileLock::acquire(const std::string& path, std::chrono::milliseconds wait, bool create) {
    FileLock lock;
    // Read access is all flock needs, so a holder with no right to write the file can lock it
    // too. A file made here is never made through a link planted in its place.
    int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY;
    if (create) flags |= O_CREAT | O_NOFOLLOW;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Short naps: a save holds its record's lock for a moment only.
    auto nap = std::chrono::milliseconds(2);
    for (int replaced = 0;; ++replaced) {
        if (replaced == kMostReplacements) {
            lock.error_ = "cannot lock " + path + ": it was taken away or replaced " + std::to_string(replaced) +
                          " times while it was being locked";
            return lock;
        }
        // In the support folder, reached without following a link on the way.
        lock.fd_ = platform::files::open_safely(path, flags, 0660);
        if (lock.fd_ < 0) {
            lock.missing_ = errno == ENOENT;
            lock.error_ = "cannot open " + path + ": " + platform::files::open_error(errno);
            return lock;
        }
        for (;;) {
            if (::flock(lock.fd_, LOCK_EX | LOCK_NB) == 0) break;
            if (errno == EINTR) continue;
            if (errno != EWOULDBLOCK) {
                lock.error_ = "cannot lock " + path + ": " + std::strerror(errno);
                lock.release();
                return lock;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                lock.holder_ = lock_holder(lock.fd_);
                lock.release();
                lock.state_ = State::Busy;
                return lock;
            }
            std::this_thread::sleep_for(nap);
            nap = std::min(nap * 2, std::chrono::milliseconds(50));
        }
        // The holder we waited for may have removed what it held (a create that failed takes
        // its folder away) or put another in its place: the lock on the old one keeps nobody out.
        bool missing = false;
        if (still_named(lock.fd_, path, missing)) {
            lock.state_ = State::Held;
            return lock;
        }
        ::close(std::exchange(lock.fd_, -1));
        if (missing && !create) {
            lock.missing_ = true;
            lock.error_ = "cannot open " + path + ": " + platform::files::open_error(ENOENT);
            return lock;
        }
        // Another file now has the name (or a lock file that is made when missing went): that
        // one is locked instead.
    }
}

FileLock::FileLock(FileLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      state_(std::exchange(other.state_, State::Unavailable)),
      missing_(other.missing_),
      error_(std::move(other.error_)),
      holder_(other.holder_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        state_ = std::exchange(other.state_, State::Unavailable);
        missing_ = other.missing_;
        error_ = std::move(other.error_);
        holder_ = other.holder_;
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

}  // namespace models
