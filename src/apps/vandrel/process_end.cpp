#include "vandrel/process_end.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "logkit/log.h"
#include "models/company.h"
#include "platform/foundation/error.h"
#include "vandrel/exit_status.h"
#include "vandrel/korvane.h"
#include "vandrel/stop_signals.h"

namespace vandrel {

namespace {

// Runs one step of the way out: true when it failed, `cause` then saying why as far as memory
// allows (empty when even that could not be had).
template <class Step>
bool step_failed(Step step, std::string& cause) noexcept {
    try {
        step();
        return false;
    } catch (const std::exception& e) {
        try {
            cause = platform::cause_of(e);
        } catch (...) {
        }
    } catch (...) {
        try {
            cause = "an unknown exception";
        } catch (...) {
        }
    }
    return true;
}

}  // namespace

ProcessEnd wind_up(int status) noexcept {
    // Posts are not awaited by the run itself; give them the request time-out to finish so their
    // outcome reaches the log. A run stopped by a signal gives them a few seconds only.
    // A save still finishing behind holds its company's lock until its files are in place.
    std::string cause, ignored;
    bool failed = step_failed([] { models::Company::settle_saves(); }, cause);
    failed |= step_failed([] { Korvane::drain(60); }, cause.empty() ? cause : ignored);
    if (StopSignals::received() != 0)
        status = StopSignals::exit_status();
    else if (failed && status == exit_status::kDone)
        // Saves or posts of the run may not have ended: not a run known to have done its work.
        status = exit_status::kFailed;
    // A run that a failure ended made its marker too. The run lock is let go only as the
    // process ends: a run started before would find none going on while this one still acts.
    StopSignals::remove_owned_run_marker();
    // The rest is said as far as memory allows.
    step_failed(
        [&] {
            if (failed)
                Log::warn("WARNING: The agent's last steps failed (" + (cause.empty() ? "not enough memory" : cause) +
                          "); posts or saves still under way may not have ended");
            if (StopSignals::received() != 0)
                if (std::size_t left = Korvane::requests_in_flight(); left > 0)
                    Log::warn("WARNING: " + std::to_string(left) + " request" + (left == 1 ? " was" : "s were") +
                              " still under way when the agent stopped");
        },
        ignored);
    step_failed([] { Log::flush(); }, ignored);
    return {status, Korvane::requests_in_flight() > 0};
}

void end_process(int status) noexcept {
    const ProcessEnd end = wind_up(status);
    if (end.without_teardown) {
        // Nothing of the teardown is needed: the log and the output are written.
        std::fflush(nullptr);
        ::_exit(end.status);
    }
    std::exit(end.status);
}

}  // namespace vandrel
