#include "vandrel/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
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

// The marker this process made, known by its file: the name alone may since stand for another
// process's marker (a run that took over a lock this one could not take, say).
struct Marker {
    std::atomic<bool> owned{false};
    dev_t device = 0;
    ino_t inode = 0;
};
Marker g_marker;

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

std::string signal_name(int signal) {
    switch (signal) {
        case SIGTERM: return "SIGTERM";
        case SIGINT: return "SIGINT";
        case SIGHUP: return "SIGHUP";
        default: return "signal " + std::to_string(signal);
    }
}

[[noreturn]] void forced_exit(const std::string& why) {
    Log::warn("WARNING: " + why + "; ending the agent now");
    StopSignals::remove_owned_run_marker();
    Log::flush();
    ::_exit(StopSignals::exit_status());
}

void wait_for_signals() {
    const sigset_t set = stop_set();
    for (;;) {
        int signal = 0;
        if (::sigwait(&set, &signal) != 0) continue;
        StopSignals::request(signal);
        break;
    }
    // The main thread notices the stop at its next step; should it be stuck, or a second
    // signal come, the process ends from here.
    timespec wait{static_cast<time_t>(StopSignals::FORCED_EXIT_AFTER), 0};
    for (;;) {
        siginfo_t info{};
        int again = ::sigtimedwait(&set, &info, &wait);
        if (again > 0) forced_exit("Received " + signal_name(again) + " again");
        if (errno == EAGAIN) forced_exit("The run did not stop within " +
                                         std::to_string(static_cast<int>(StopSignals::FORCED_EXIT_AFTER)) + " seconds");
    }
}

}  // namespace

void StopSignals::install() {
    const sigset_t set = stop_set();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(wait_for_signals).detach();
}

void StopSignals::request(int signal) {
    int none = 0;
    if (!g_signal.compare_exchange_strong(none, signal)) return;
    Log::warn("WARNING: Received " + signal_name(signal) + "; stopping the run (posts under way get " +
              std::to_string(static_cast<int>(STOP_GRACE)) + " seconds)");
    platform::stop_children();
    platform::dispatch::RunLoop::main().wake();
}

int StopSignals::received() { return g_signal.load(); }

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
    // One a killed run left behind; the run lock keeps every run that goes on out of here.
    platform::files::remove_all(marker);
    const int fd = platform::files::open_safely(marker, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        Log::debug("cannot create " + marker + ": " + platform::files::open_error(errno));
        return;
    }
    struct stat st{};
    const bool known = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!known) return;
    g_marker.device = st.st_dev;
    g_marker.inode = st.st_ino;
    g_marker.owned.store(true);
}

void StopSignals::remove_owned_run_marker() {
    if (!g_marker.owned.exchange(false)) return;
    const std::string marker = platform::paths::run_marker();
    const int fd = platform::files::open_safely(marker, O_PATH);
    if (fd < 0) return;  // gone already
    struct stat st{};
    const bool ours = ::fstat(fd, &st) == 0 && st.st_dev == g_marker.device && st.st_ino == g_marker.inode;
    ::close(fd);
    if (!ours) {
        Log::debug(marker + " is no longer the marker this run made; it stays");
        return;
    }
    if (auto removed = platform::files::remove_all(marker); !removed) Log::debug(removed.error());
}

}  // namespace vandrel
