// The agent's process entry.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "logkit/log.h"
#include "models/company.h"
#include "platform/dispatch/process_wait.h"
#include "platform/foundation/process.h"
#include "platform/foundation/system_log.h"
#include "vandrel/app_delegate.h"
#include "vandrel/korvane.h"
#include "vandrel/runner.h"
#include "vandrel/stop_signals.h"

using models::Company;

namespace {

// Posts are not awaited by the run itself; give them the request time-out to finish so their
// outcome reaches the log, then make sure the log is written.
// A run stopped by a signal gives them a few seconds only and leaves no `run.pid` behind.
[[noreturn]] void finish(int status) {
    using vandrel::StopSignals;
    // A save still finishing behind holds its company's lock until its files are in place.
    Company::settle_saves();
    vandrel::Korvane::drain(60);
    if (StopSignals::received() != 0) {
        if (std::size_t left = vandrel::Korvane::requests_in_flight(); left > 0)
            Log::warn("WARNING: " + std::to_string(left) + " request" + (left == 1 ? " was" : "s were") +
                      " still under way when the agent stopped");
        status = StopSignals::exit_status();
    }
    // A run that a failure ended made its marker too. The run lock is let go only as the
    // process ends: a run started before would find none going on while this one still acts.
    StopSignals::remove_owned_run_marker();
    Log::flush();
    // A request still under way may have its reply being decoded on a pool thread, which the
    // exit's teardown of the program's objects would pull from under it: the process ends
    // without that teardown then (nothing of it is needed, the log and the output are written).
    if (vandrel::Korvane::requests_in_flight() > 0) {
        std::fflush(nullptr);
        ::_exit(status);
    }
    std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any other thread starts, so that the signals reach only the thread that waits.
    vandrel::StopSignals::install();
    // Transfers keep moving while the agent waits for curl or openssl.
    platform::set_default_process_wait(platform::dispatch::main_loop_process_wait);
    platform::ignore_sigpipe();
    // Under a file-size limit a write past it fails and is reported like any failed write.
    platform::ignore_sigxfsz();
    // Records hold pass phrases and API keys and logs hold request addresses with API keys:
    // nothing the agent creates is for other users.
    ::umask(007);
    platform::set_program_name("vandrel");
    std::vector<std::string> arguments(argv, argv + argc);
    try {
        vandrel::AppDelegate delegate;
        delegate.main(argc, arguments);
    } catch (const vandrel::ProcessExit& exit) {
        finish(exit.status);
    } catch (const std::exception& e) {
        Log::error(std::string("vandrel stopped by an unexpected error: ") + e.what());
        platform::system_log(std::string("vandrel stopped by an unexpected error: ") + e.what());
        finish(1);
    }
    finish(0);
}
