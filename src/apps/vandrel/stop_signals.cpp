#include "vandrel/stop_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "logkit/log.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/process.h"
#include "vandrel/runner.h"

namespace vandrel {

namespace {

std::atomic<int> g_signal{0};

// The most a marker of ours holds; a larger file is not ours, and is never read further.
constexpr std::size_t kMarkerMax = 128;

// The marker this process made, known by what it wrote in it: the name alone may since stand
// for another process's marker (a run that took over a lock this one could not take, say), and
// that one may even have the inode ours had. Everything a removal needs is prepared when the
// marker is made, so that the removal allocates nothing: it must work when memory does not.
struct Marker {
    // Held while the marker is made or removed, by the main thread or the signal thread's
    // forced exit: neither finds the other's work half done and gives up on it.
    std::timed_mutex mutex;
    std::atomic<bool> made{false};
    // The support folder, kept open from the making on: the removal is made relative to it.
    int folder = -1;
    char name[NAME_MAX + 1] = {};
    char content[kMarkerMax] = {};
    std::size_t length = 0;
};
Marker g_marker;

enum class Removal { NotMade, Removed, Gone, Other, Failed };

// Never destroyed: the lock must outlive whatever the exit tears down before the process ends.
models::FileLock* g_run_lock = nullptr;

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

const char* signal_name(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "a stop signal";
    }
}

// A stop signal that reached the process (or this thread) and waits, blocked, for the signal
// thread to take it; 0 when there is none. Lowest number first, as the kernel hands them out.
int pending_stop() noexcept {
    sigset_t pending;
    if (::sigpending(&pending) != 0) return 0;
    for (int signal : {SIGHUP, SIGINT, SIGTERM})
        if (::sigismember(&pending, signal) == 1) return signal;
    return 0;
}

// When this process started, in clock ticks after the machine's boot: with the pid, it names
// this process among all that ran since the boot. 0 when the kernel does not say.
unsigned long long process_start() {
    char stat[1024];
    const int fd = ::open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t n = ::read(fd, stat, sizeof stat - 1);
    ::close(fd);
    if (n <= 0) return 0;
    stat[n] = '\0';
    // The program's name, in parentheses, may hold anything; the fields after it are numbers.
    const char* field = std::strrchr(stat, ')');
    // The state is the third field; the start the twenty-second.
    for (int number = 2; number < 22 && field; ++number) field = std::strchr(field + 1, ' ');
    return field ? std::strtoull(field + 1, nullptr, 10) : 0;
}

// What this process writes in its marker: its pid, its start and a random token, so that no
// other process, here or in another pid namespace, writes the same.
std::size_t marker_text(char (&out)[kMarkerMax]) {
    unsigned char random[16] = {};
    std::size_t got = 0;
    while (got < sizeof random) {
        const ssize_t n = ::getrandom(random + got, sizeof random - got, 0);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // No random source: the clock, which no other process reads at the same nanosecond.
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            std::memcpy(random, &now, std::min(sizeof now, sizeof random));
            break;
        }
    }
    char token[2 * sizeof random + 1];
    for (std::size_t i = 0; i < sizeof random; ++i) std::snprintf(token + 2 * i, 3, "%02x", random[i]);
    const int length = std::snprintf(out, sizeof out, "%d\nstart %llu\ntoken %s\n", static_cast<int>(::getpid()),
                                     process_start(), token);
    return length > 0 ? std::min(static_cast<std::size_t>(length), sizeof out - 1) : 0;
}

bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Whether the opened file holds exactly what this process wrote in its marker.
bool holds_our_marker(int fd, const Marker& marker) noexcept {
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(marker.length))
        return false;
    char found[kMarkerMax + 1];
    std::size_t got = 0;
    while (got < sizeof found) {
        const ssize_t n = ::read(fd, found + got, sizeof found - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got == marker.length && std::memcmp(found, marker.content, got) == 0;
}

// Removes the marker when its name still holds what this process wrote; `error` gets the cause
// of a failure. Only system calls, on what the making prepared: no allocation, no exception.
Removal remove_marker(Marker& marker, int& error) noexcept {
    if (!marker.made.load(std::memory_order_acquire)) return Removal::NotMade;
    Removal outcome = Removal::Other;
    // Never through a link, and a FIFO in its place neither blocks the open nor is read.
    const int fd = ::openat(marker.folder, marker.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        outcome = error == ENOENT ? Removal::Gone : error == ELOOP ? Removal::Other : Removal::Failed;
    } else {
        if (holds_our_marker(fd, marker)) {
            // The name is removed, not the file that was read: a run that removes this marker
            // and makes its own between the read and this call loses its marker instead. No
            // system call removes a name only while it names a given file, so that window (these
            // two calls) remains; only a run that goes on beside this one can meet it, and the
            // run lock keeps them apart but for a member's replaced lock file.
            if (::unlinkat(marker.folder, marker.name, 0) == 0) {
                outcome = Removal::Removed;
            } else {
                error = errno;
                outcome = error == ENOENT ? Removal::Gone : Removal::Failed;
            }
        }
        ::close(fd);
    }
    marker.made.store(false, std::memory_order_release);
    return outcome;
}

// The signal thread's part when it ends the process: the main thread may be making or removing
// the marker this very moment, which it finishes in an instant; a file system that no longer
// answers must not keep the process from ending, though.
void remove_marker_at_forced_exit() noexcept {
    std::unique_lock lock(g_marker.mutex, std::defer_lock);
    try {
        (void)lock.try_lock_for(std::chrono::seconds(3));
    } catch (...) {
    }
    int error = 0;
    (void)remove_marker(g_marker, error);
}

// `again`: the second signal that ends the process; 0 when the run did not stop in time.
[[noreturn]] void forced_exit(int again) noexcept {
    // The marker and the status first: the log is said as far as memory allows.
    remove_marker_at_forced_exit();
    try {
        const std::string why = again != 0 ? std::string("Received ") + signal_name(again) + " again"
                                           : "The run did not stop within " +
                                                 std::to_string(static_cast<int>(StopSignals::FORCED_EXIT_AFTER)) +
                                                 " seconds";
        Log::warn("WARNING: " + why + "; ending the agent now");
        Log::flush();
    } catch (...) {
    }
    ::_exit(StopSignals::exit_status());
}

void wait_for_signals() {
    const sigset_t set = stop_set();
    int signal = 0;
    while (::sigwait(&set, &signal) != 0) {
    }
    StopSignals::request(signal);
    // The main thread notices the stop at its next step; should it be stuck, or a second
    // signal come, the process ends from here.
    timespec until{};
    ::clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(StopSignals::FORCED_EXIT_AFTER);
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        timespec left{until.tv_sec - now.tv_sec, until.tv_nsec - now.tv_nsec};
        if (left.tv_nsec < 0) {
            left.tv_nsec += 1000000000L;
            --left.tv_sec;
        }
        if (left.tv_sec < 0) forced_exit(0);
        siginfo_t info{};
        const int again = ::sigtimedwait(&set, &info, &left);
        if (again > 0) forced_exit(again);
        if (errno == EAGAIN) forced_exit(0);
        // Interrupted (the process was stopped and continued): the time left is counted again
        // from the same deadline.
    }
}

}  // namespace

void StopSignals::install() {
    const sigset_t set = stop_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(wait_for_signals).detach();
}

void StopSignals::request(int signal) noexcept {
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, signal)) return;
    // Each step whatever became of the one before: without memory for the line, say, the stop
    // still goes on.
    try {
        Log::warn(std::string("WARNING: Received ") + signal_name(signal) +
                  "; stopping the run (posts under way get " + std::to_string(static_cast<int>(STOP_GRACE)) +
                  " seconds)");
    } catch (...) {
    }
    try {
        platform::stop_children();
    } catch (...) {
    }
    try {
        platform::dispatch::RunLoop::main().wake();
    } catch (...) {
    }
}

int StopSignals::received() noexcept {
    if (const int signal = g_signal.load()) return signal;
    // Delivered but not yet taken: the signal thread may not have run since (both threads were
    // resumed together, or it waits for a processor), and the stop counts all the same.
    if (const int pending = pending_stop()) request(pending);
    return g_signal.load();
}

int StopSignals::exit_status() { return 128 + g_signal.load(); }

void StopSignals::check() {
    if (received() != 0) throw ProcessExit{exit_status()};
}

void StopSignals::keep_run_lock(models::FileLock lock) {
    if (!g_run_lock) g_run_lock = new models::FileLock;
    *g_run_lock = std::move(lock);
}

bool StopSignals::keeps_run_lock() { return g_run_lock && g_run_lock->held(); }

void StopSignals::make_run_marker() {
    remove_owned_run_marker();
    const std::string marker = platform::paths::run_marker();
    const std::string name = platform::files::basename(marker);
    char content[kMarkerMax];
    const std::size_t length = marker_text(content);
    std::string problem;
    {
        std::lock_guard lock(g_marker.mutex);
        if (g_marker.folder >= 0) ::close(g_marker.folder);
        g_marker.folder = platform::files::open_safely(platform::paths::support_folder(), O_PATH | O_DIRECTORY);
        if (g_marker.folder < 0 || name.size() >= sizeof g_marker.name) {
            problem = "cannot create " + marker + ": " + platform::files::open_error(errno);
        } else {
            std::memcpy(g_marker.name, name.c_str(), name.size() + 1);
            std::memcpy(g_marker.content, content, length);
            g_marker.length = length;
            // One a killed run left behind; the run lock keeps every run that goes on out of here.
            if (::unlinkat(g_marker.folder, g_marker.name, 0) != 0 && errno == EISDIR)
                platform::files::remove_all(marker);
            const int fd = ::openat(g_marker.folder, g_marker.name,
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
            if (fd < 0) {
                problem = "cannot create " + marker + ": " + platform::files::open_error(errno);
            } else {
                const bool written = write_all(fd, content, length) && ::fsync(fd) == 0;
                const int error = errno;
                ::close(fd);
                if (written) {
                    g_marker.made.store(true, std::memory_order_release);
                } else {
                    // A marker without its contents could never be told for ours: none at all.
                    ::unlinkat(g_marker.folder, g_marker.name, 0);
                    problem = "cannot write " + marker + ": " + std::strerror(error);
                }
            }
        }
    }
    if (!problem.empty()) Log::debug(problem);
}

void StopSignals::remove_owned_run_marker() noexcept {
    int error = 0;
    Removal outcome = Removal::NotMade;
    {
        std::unique_lock lock(g_marker.mutex, std::defer_lock);
        try {
            lock.lock();
        } catch (...) {
            // Unlockable, the marker is dealt with all the same.
        }
        outcome = remove_marker(g_marker, error);
    }
    // Said as far as memory allows: the marker is dealt with already.
    try {
        if (outcome == Removal::Other)
            Log::debug(platform::paths::run_marker() + " is no longer the marker this run made; it stays");
        else if (outcome == Removal::Failed)
            Log::debug("cannot remove " + platform::paths::run_marker() + ": " + platform::files::open_error(error));
    } catch (...) {
    }
}

}  // namespace vandrel
