// The agent's process entry.
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "logkit/log.h"
#include "platform/dispatch/process_wait.h"
#include "platform/foundation/process.h"
#include "platform/foundation/system_log.h"
#include "vandrel/app_delegate.h"
#include "vandrel/exit_status.h"
#include "vandrel/process_end.h"
#include "vandrel/runner.h"
#include "vandrel/stop_signals.h"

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
    try {
        std::vector<std::string> arguments(argv, argv + argc);
        vandrel::AppDelegate delegate;
        delegate.main(argc, arguments);
    } catch (const vandrel::ProcessExit& exit) {
        vandrel::end_process(exit.status);
    } catch (const std::exception& e) {
        // Said as far as memory allows (the error may be the want of it): the way out comes first.
        try {
            const std::string line = std::string("vandrel stopped by an unexpected error: ") + e.what();
            Log::error(line);
            platform::system_log(line);
        } catch (...) {
        }
        vandrel::end_process(vandrel::exit_status::kFailed);
    } catch (...) {
        try {
            Log::error("vandrel stopped by an unexpected error");
        } catch (...) {
        }
        vandrel::end_process(vandrel::exit_status::kFailed);
    }
    vandrel::end_process(vandrel::exit_status::kDone);
}
