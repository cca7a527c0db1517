#include "vandrel/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "logkit/log.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/files.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/process.h"
#include "vandrel/runner.h"

namespace vandrel {

namespace {

std::atomic<int> g_signal{0};
std::atomic<bool> g_marker_owned{false};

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
        g_signal.store(signal);
        Log::warn("WARNING: Received " + signal_name(signal) + "; stopping the run (posts under way get " +
                  std::to_string(static_cast<int>(StopSignals::STOP_GRACE)) + " seconds)");
        platform::stop_children();
        platform::dispatch::RunLoop::main().wake();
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

int StopSignals::received() { return g_signal.load(); }

int StopSignals::exit_status() { return 128 + g_signal.load(); }

void StopSignals::check() {
    if (received() != 0) throw ProcessExit{exit_status()};
}

void StopSignals::set_run_marker_owned(bool owned) { g_marker_owned.store(owned); }

void StopSignals::remove_owned_run_marker() {
    if (!g_marker_owned.exchange(false)) return;
    if (auto st = platform::files::remove_all(platform::paths::run_marker()); !st) Log::debug(st.error());
}

}  // namespace vandrel
