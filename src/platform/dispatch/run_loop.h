// The run loop: one thread's event loop over poll(2). It waits on an eventfd (wake-ups from
// other threads), a timer heap and file-descriptor sources, and drains the work posted to it.
// The main run loop also drains the main queue, so main-queue work, main-queue timers and the
// directory watches run whenever the main thread runs its loop, nested runs included.
//
// Modes: every run runs in a mode, the default mode unless the caller names another (a modal
// session runs the loop in the modal-panel mode). Posted work, fd sources and timers added
// without a mode run in every mode ("common" sources: the main queue, dispatch and reactor
// timers, watches). A timer added for one mode fires only while a run in that mode is the
// innermost one; while another mode runs it waits, and it fires at the first turn of a run in
// its own mode once it is due. Platform timers and delayed performs use the default mode, so
// they hold still during a modal session.
#pragma once

#include <poll.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/clock.h"
#include "platform/foundation/value.h"

namespace platform::dispatch {

// Identifies an fd source or a timer of one run loop; 0 is never a valid id.
using SourceId = std::uint64_t;

// The mode every run uses unless told otherwise.
inline constexpr std::string_view kDefaultRunLoopMode = "kCFRunLoopDefaultMode";
// The mode of a modal session's nested run.
inline constexpr std::string_view kModalPanelRunLoopMode = "NSModalPanelRunLoopMode";

// How a loop waits in each turn, for a thread that must also serve another event system (a
// GUI toolkit that has to handle its own events while the loop is idle). Without one, a turn
// waits in ppoll(2).
class RunLoopWaiter {
public:
    virtual ~RunLoopWaiter() = default;
    // Blocks until one of the descriptors is ready or `timeout` has passed (nullptr: no
    // time-out; zero: do not block), fills in their revents and answers as ppoll(2) does.
    // The first descriptor is the loop's own wake-up descriptor. Called on the loop's thread,
    // possibly nested: a handler run by the other event system may run the loop again.
    virtual int wait(pollfd* fds, nfds_t count, const timespec* timeout) = 0;
    // The loop no longer watches `fd` (its source was removed on the loop's thread); the
    // descriptor may be closed as soon as this returns.
    virtual void forget(int fd) { (void)fd; }
};

class RunLoop {
public:
    // The handler of an fd source gets poll(2)'s revents (POLLIN, POLLOUT, POLLERR, POLLHUP,
    // POLLNVAL...).
    using FdHandler = std::function<void(short revents)>;
    using TimerHandler = std::function<void()>;
    using Work = std::function<void()>;

    enum class RunResult {
        TimedOut,  // the deadline passed
        Stopped,   // stop() ended this run
        Done,      // the condition of run_until_done held
    };

    // The process's main run loop (created on first use, never destroyed). Only the main
    // thread (the process's first thread) may run it.
    static RunLoop& main();
    // The main run loop on the main thread; on any other thread a loop of that thread,
    // created on first use and destroyed when the thread ends.
    static RunLoop& current();
    // True on the process's first thread.
    static bool is_main_thread();

    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    bool is_main() const { return is_main_; }

    // Runs until stop(). Returns at once (Stopped) when a stop was requested before.
    void run();
    void run(std::string_view mode) { run_until(TimePoint::max(), mode); }
    // Runs, handling sources, timers and posted work as they come, until `deadline` has
    // passed or stop() is called. Once the deadline has passed, a call makes exactly one
    // non-blocking turn (whatever is ready or due is handled) and returns at once, so a caller
    // may poll in a loop with a fixed deadline. May be called from inside a handler (nested
    // run); fd sources whose handler is still running are left out of nested runs.
    RunResult run_until(TimePoint deadline) { return run_until(deadline, kDefaultRunLoopMode); }
    // The same in a mode: only common sources and the timers of `mode` are served. An empty
    // mode is refused (std::invalid_argument).
    RunResult run_until(TimePoint deadline, std::string_view mode);
    // The same with a wall-clock date, converted to the monotonic clock at the call.
    RunResult run_until(platform::Date deadline, std::string_view mode = kDefaultRunLoopMode);
    RunResult run_for(double seconds, std::string_view mode = kDefaultRunLoopMode) {
        return run_until(deadline_in(seconds), mode);
    }
    // Runs in `mode` until `done` answers true (asked before the first turn and after every
    // turn) or stop() is called. A run nested inside this
    // one delays the answer until it returns, so a condition met deep down ends this run as
    // soon as control comes back to it, whatever ran in between. A condition changed by
    // another thread must wake() the loop.
    RunResult run_until_done(const std::function<bool()>& done, std::string_view mode = kDefaultRunLoopMode);
    // The mode of the innermost run now running on this loop; empty when the loop is idle.
    // Meaningful on the loop's own thread.
    std::string current_mode() const;

    // Ends the innermost run of this loop now running, or, when none is running, the next
    // one. Thread-safe.
    void stop();
    // Wakes the loop from poll(2) so it takes another turn. Thread-safe.
    void wake();

    // Adds work to run on this loop's thread at its next turn, in FIFO order. Thread-safe.
    // (The main queue posts its items here.)
    void post(Work work);

    // fd sources. `events` are poll(2) events. The handler runs on the loop's thread each turn
    // the descriptor is ready. remove_fd may be called from any handler, the source's own
    // included; after it returns the handler is not called again. All thread-safe; they
    // answer false for an unknown id. The loop never closes the descriptor. A descriptor
    // reported as invalid (POLLNVAL) that its handler does not remove is removed by the loop.
    SourceId add_fd(int fd, short events, FdHandler handler);
    bool modify_fd(SourceId id, short events);
    bool remove_fd(SourceId id);

    // One-shot timers on this loop's thread, due when the clock reaches `deadline`. Timers due
    // at the same time fire in the order they were added. cancel_timer answers false when the
    // timer already fired or was cancelled; after it returns the handler is not called.
    // Thread-safe.
    SourceId add_timer(TimePoint deadline, TimerHandler handler);
    // A timer that fires only in runs of `mode` (see the modes above); an empty mode means
    // every mode. Thread-safe.
    SourceId add_timer(TimePoint deadline, TimerHandler handler, std::string_view mode);
    bool cancel_timer(SourceId id);

    // Nesting depth of run()/run_until() of this loop now running (0 when idle).
    int depth() const;

    // ---- for a wait step of another event system (RunLoopWaiter)
    // Installs the wait step of every later turn (nullptr: ppoll(2) again) and answers the one
    // it replaces. On the loop's own thread. While one is installed, every change made on the
    // loop's own thread wakes the loop as well: the wait step may have handed the thread to
    // the other system's loop, which would otherwise sleep through a stop or a new timer.
    std::shared_ptr<RunLoopWaiter> set_waiter(std::shared_ptr<RunLoopWaiter> waiter);
    // One turn that does not block, in the mode of the innermost run (the default mode when
    // none runs): what is ready or due is handled. Unlike a nested run it leaves a pending
    // stop to the run it is meant for. For a wait step whose event system runs a loop of its
    // own in the middle of a wait.
    void serve_ready();
    // How long until the earliest timer that the innermost run serves is due (zero when it is
    // due); nullopt without one, or when the clock moves only through calls that wake the loop.
    std::optional<Duration> next_timer_wait() const;

    struct Impl;

private:
    // One run's entry on the loop: its depth and mode, taken back when the run ends.
    struct Depth {
        Impl& impl;
        explicit Depth(Impl& i) : impl(i) {}
        Depth(const Depth&) = delete;
        ~Depth();
    };
    Depth enter(std::string_view mode);

    explicit RunLoop(bool is_main);
    friend struct RunLoopAccess;
    Impl* impl_;
    bool is_main_;
};

}  // namespace platform::dispatch
