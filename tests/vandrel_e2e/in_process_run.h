// Runs of the agent inside the test program rather than as processes of their own, so that a
// test can act at a chosen moment of a run (memory that runs short, a stop).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/process.h"
#include "platform/logging/logging.h"
#include "vandrel/gsx.h"

namespace vandrel {
class Runner;
}

namespace e2e {

// The agent's environment (AgentTest::agent_env), given to this program for the length of a run.
class RunEnvironment {
public:
    explicit RunEnvironment(const std::vector<std::string>& variables);
    ~RunEnvironment();
    RunEnvironment(const RunEnvironment&) = delete;
    RunEnvironment& operator=(const RunEnvironment&) = delete;

private:
    std::vector<std::string> names_;
};

// Runs `runner` inside this program as the agent runs it, and answers the status the run ends
// with, once the posts still under way (STOP_GRACE after a stop) and the saves behind are done.
int run_inside(vandrel::Runner& runner);
// The same up to the agent's way out: posts may still be under way, saves behind.
int run_to_its_end(vandrel::Runner& runner);

// While it lives, the run stops (as on SIGTERM) where the agent's own thread says a line that
// contains `part`: at that very step of the run.
class StopAtLine {
public:
    explicit StopAtLine(std::string part);
    ~StopAtLine();
    StopAtLine(const StopAtLine&) = delete;
    StopAtLine& operator=(const StopAtLine&) = delete;

private:
    std::shared_ptr<platform::logging::Logger> logger_;
};
// A whole run (`--run --all`) inside this program with the agent's environment `env` and the
// bundle's curl: its status, and the most that operator new's blocks held at once while it went
// on, beyond what they held before (testsupport::HeldMemory; the program lists
// tests/support/scarce_memory.cpp among its sources).
struct HeldRun {
    int status;
    std::size_t peak;
};
HeldRun run_inside_held(const std::vector<std::string>& env);
// How a run inside this program calls GSX: with the curl of the built bundle (this program is
// no bundle), handing each call's options to `after` once curl has answered.
vandrel::GSX::CommandRunner bundle_curl(std::function<void(const platform::ProcessOptions&)> after = {});

}  // namespace e2e
