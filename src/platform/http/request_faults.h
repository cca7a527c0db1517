// Faults injected at steps of a request, for tests that make one step fail as memory that runs
// out would, on the thread that takes it. Kept apart from the interface that programs use.
#pragma once

namespace platform::http {

enum class RequestStep {
    Build,     // a manager builds a request and hands it to the transfer engine
    Outcome,   // a finished transfer's outcome is made, once libcurl is done with it
    Handover,  // a finished transfer's or decode's outcome is handed to the main queue
};

// Called on the thread that takes a step, as it begins (`begins` true) and as it ends, however
// it ends. Set it before any request runs; null removes it.
using RequestStepHook = void (*)(RequestStep step, bool begins);
void set_request_step_hook(RequestStepHook hook);

namespace detail {

// Marks one step for the hook, from its construction to its destruction.
class StepScope {
public:
    explicit StepScope(RequestStep step) noexcept;
    ~StepScope();
    StepScope(const StepScope&) = delete;
    StepScope& operator=(const StepScope&) = delete;

private:
    RequestStep step_;
    RequestStepHook hook_;
};

}  // namespace detail

}  // namespace platform::http
