/*
 * Runs the agent's Runner inside the test program and turns its exit, thrown as ProcessExit, into
 * a status the test can check. RunEnvironment must be set up before the Runner and outlive it,
 * since it sets process-wide variables and the default process wait. StopAtLine hooks the
 * process-wide log to stop a run at a chosen message.
 */
#include "in_process_run.h"

#include <signal.h>

#include <cstdlib>
#include <optional>

#include "logkit/log.h"
#include "models/company.h"
#include "platform/dispatch/process_wait.h"
#include "support/scarce_memory.h"
#include "vandrel/korvane.h"
#include "vandrel/runner.h"
#include "vandrel/stop_signals.h"

namespace e2e {

RunEnvironment::RunEnvironment(const std::vector<std::string>& variables) {
    for (const auto& variable : variables) {
        const auto equals = variable.find('=');
        // For "TESSALY_ROOT=/x", equals is 12: the name is the first 12 characters and the value
        // starts at 13. Only the first '=' splits, so a value may contain more.
        names_.push_back(variable.substr(0, equals));
        ::setenv(names_.back().c_str(), variable.c_str() + equals + 1, 1);
    }
    // As the agent does: transfers keep moving while curl runs.
    platform::set_default_process_wait(platform::dispatch::main_loop_process_wait);
}

RunEnvironment::~RunEnvironment() {
    platform::set_default_process_wait(nullptr);
    for (const auto& name : names_)
        if (name != "TESSALY_ROOT") ::unsetenv(name.c_str());
}

int run_to_its_end(vandrel::Runner& runner) {
    try {
        runner.run(/*quit=*/true);
    } catch (const vandrel::ProcessExit& exit) {
        return exit.status;
    }
    // Reached only when run returns without throwing ProcessExit; exceptions of other types pass
    // through to the caller.
    return -1;
}

int run_inside(vandrel::Runner& runner) {
    const int status = run_to_its_end(runner);
    // The status is already fixed here, so nothing that happens while draining or settling changes
    // it.
    vandrel::Korvane::drain(10);
    models::Company::settle_saves();
    return status;
}

StopAtLine::StopAtLine(std::string part) {
    struct Stopper : platform::logging::Logger {
        std::string part;
        void write(const platform::logging::Record& r) override {
            if (r.message.find(part) == std::string_view::npos) return;
            // The stop's own line must not wait for this one to be written.
            Log::set_async(true);
            vandrel::StopSignals::request(SIGTERM);
        }
    };
    auto stopper = std::make_shared<Stopper>();
    stopper->part = std::move(part);
    logger_ = stopper;
    // Said on the agent's own thread, at the step that says it.
    Log::set_async(false);
    platform::logging::Logging::add_logger(logger_);
}

StopAtLine::~StopAtLine() {
    platform::logging::Logging::remove_logger(logger_);
    Log::set_async(true);
}

HeldRun run_inside_held(const std::vector<std::string>& env) {
    RunEnvironment environment(env);
    vandrel::Runner runner;
    runner.gsx_runner = bundle_curl();
    // Constructed after the environment and the runner, so that their own blocks count as held
    // before. The peak is read after run_inside, so it covers draining and settling too.
    std::optional<testsupport::HeldMemory> held(std::in_place);
    const int status = run_inside(runner);
    return {status, held->peak()};
}

vandrel::GSX::CommandRunner bundle_curl(std::function<void(const platform::ProcessOptions&)> after) {
    const char* build = std::getenv("TESSALY_BUILD_DIR");
    const std::string curl = std::string(build ? build : "build") + "/Tessaly.app/Contents/Resources/curl";
    return [curl, after = std::move(after)](std::vector<std::string> argv, const platform::ProcessOptions& options) {
        // Only the program is replaced, the arguments stay; argv must not be empty.
        argv[0] = curl;
        auto result = platform::run_process(argv, options);
        if (after) after(options);
        return result;
    };
}

}  // namespace e2e
