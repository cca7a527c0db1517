/*
 * Reports the beginning and end of request steps to one process-wide hook, if set.
 */
#include "platform/http/request_faults.h"

#include <atomic>

namespace platform::http {

namespace {
std::atomic<RequestStepHook> g_hook{nullptr};
}

void set_request_step_hook(RequestStepHook hook) { g_hook.store(hook); }

namespace detail {

// The hook is loaded once, so the end goes to the one that saw the beginning.
StepScope::StepScope(RequestStep step) noexcept : step_(step), hook_(g_hook.load(std::memory_order_relaxed)) {
    if (hook_) hook_(step_, true);
}

StepScope::~StepScope() {
    if (hook_) hook_(step_, false);
}

}  // namespace detail

}  // namespace platform::http
