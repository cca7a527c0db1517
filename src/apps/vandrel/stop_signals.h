// How the agent ends on SIGTERM, SIGINT and SIGHUP: the running child (curl, openssl) is ended
// at once with its whole process group and no other is started; the run stops at its next
// step, posts under way get STOP_GRACE seconds, `run.pid` goes (when this run made it), the
// log is flushed and the agent exits with 128 + the signal's number. A run that does not stop
// in time, or a second signal, ends the process from the signal thread the same way.
#pragma once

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
    // The signal that asked the agent to stop; 0 when none came.
    static int received();
    // Throws ProcessExit with the stop's status once a signal came; the run's steps call it.
    static void check();
    // The exit status of a stopped run: 128 + the signal's number.
    static int exit_status();
    // Whether this process made `run.pid` and has to remove it.
    static void set_run_marker_owned(bool owned);
    // Removes `run.pid` when this process made it.
    static void remove_owned_run_marker();
};

}  // namespace vandrel
