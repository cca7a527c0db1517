// How the agent ends on SIGTERM, SIGINT and SIGHUP: the running child (curl, openssl) is ended
// at once with its whole process group and no other is started; the run stops at its next
// step, posts under way get STOP_GRACE seconds, `run.pid` goes (when this run made it), the
// log is flushed and the agent exits with 128 + the signal's number. A run that does not stop
// in time, or a second signal, ends the process from the signal thread the same way.
//
// A signal counts from the moment it reaches the process, not from the moment the signal thread
// takes it: a main thread that runs first (both resumed together after SIGSTOP, say) finds it
// pending and acts on it as the signal thread would, so no request begins after it.
//
// The run lock and the run's marker are the process's, not the runner's: a stop unwinds the
// runner long before the process has let the posts under way finish and removed its marker,
// and a run started meanwhile must still find a run going on.
//
// `run.pid` names its run by what it holds (the pid, the process's start and a random token),
// never by its inode, which the file system hands out again once a file is gone.
#pragma once

#include "models/file_lock.h"

namespace vandrel {

class StopSignals {
public:
    // Seconds that posts under way get once a stop was asked for.
    static constexpr double STOP_GRACE = 3;
    // Seconds after the signal after which the signal thread ends the process itself.
    static constexpr double FORCED_EXIT_AFTER = STOP_GRACE + 7;

    // Blocks the three signals and starts the thread that waits for them; call first thing in
    // main(), before any other thread starts, so that every thread leaves them to it.
    static void install();
    // What the first of the signals sets going: the stop is recorded, the running child is
    // ended with its process group, and the main run loop wakes to see the stop at once. The
    // signal thread calls it; a run inside another program (a test's) may be stopped with it.
    static void request(int signal) noexcept;
    // The signal that asked the agent to stop; 0 when none came. One that reached the process
    // but is not yet taken by the signal thread is acted on here (see request()).
    static int received() noexcept;
    // Throws ProcessExit with the stop's status once a signal came; the run's steps call it
    // before each request.
    static void check();
    // The exit status of a stopped run: 128 + the signal's number.
    static int exit_status();

    // Keeps the run lock until the process ends, when the kernel lets it go: after the
    // marker's removal, however the process ends.
    static void keep_run_lock(models::FileLock lock);
    // Whether this process holds the run lock.
    static bool keeps_run_lock();
    // Makes `run.pid` anew as this process's marker, its contents synced.
    static void make_run_marker();
    // Removes `run.pid` when it still holds what this process wrote; one that another process
    // made since stays. Throws nothing and allocates nothing until the marker is dealt with:
    // the way out of a run that memory failed still takes it away.
    static void remove_owned_run_marker() noexcept;
};

}  // namespace vandrel
