// Memory that runs out at one step of a request (see platform/http/request_faults.h), on the
// thread that takes it: while a ScarceAtStep lives, the `pass`-th time (counted from 1, on any
// thread) a request takes `step`, every allocation of that pass after its first `spared` throws
// std::bad_alloc (see ScarceOnThisThread). With no pass (0), none is refused, and the
// allocations of each of the first kCountedPasses passes are counted. One at a time; a program
// that uses it lists tests/support/scarce_memory.cpp among its sources.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <optional>

#include "platform/http/request_faults.h"
#include "support/scarce_memory.h"

namespace testsupport {

class ScarceAtStep {
public:
    static constexpr int kCountedPasses = 4;

    ScarceAtStep(platform::http::RequestStep step, int pass, std::size_t spared = 0) {
        State& s = state();
        s.step = step;
        s.pass = pass;
        s.spared = spared;
        s.passes = 0;
        s.refused = 0;
        for (auto& asked : s.asked) asked = 0;
        platform::http::set_request_step_hook(&at_step);
    }
    ~ScarceAtStep() { platform::http::set_request_step_hook(nullptr); }
    ScarceAtStep(const ScarceAtStep&) = delete;
    ScarceAtStep& operator=(const ScarceAtStep&) = delete;

    // How many times the step was taken, and how many allocations were refused in all.
    int passes() const { return state().passes; }
    std::size_t refused() const { return state().refused; }
    // The allocations that pass `pass` (from 1) asked for, when it was counted or aimed at.
    std::size_t asked(int pass) const { return pass >= 1 && pass <= kCountedPasses ? state().asked[pass - 1].load() : 0; }

private:
    struct State {
        platform::http::RequestStep step{};
        int pass = 0;
        std::size_t spared = 0;
        std::atomic<int> passes{0};
        std::atomic<std::size_t> refused{0};
        std::array<std::atomic<std::size_t>, kCountedPasses> asked{};
    };
    static State& state() {
        static State s;
        return s;
    }
    // The pass this thread takes now, and its scarcity.
    struct Taking {
        int pass = 0;
        std::optional<ScarceOnThisThread> scarce;
    };
    static Taking& taking() {
        thread_local Taking t;
        return t;
    }

    static void at_step(platform::http::RequestStep step, bool begins) {
        State& s = state();
        if (step != s.step) return;
        Taking& t = taking();
        if (begins) {
            t.pass = ++s.passes;
            if (t.pass == s.pass) t.scarce.emplace(s.spared);
            else if (s.pass == 0 && t.pass <= kCountedPasses) t.scarce.emplace(static_cast<std::size_t>(-1));
        } else if (t.scarce) {
            if (t.pass <= kCountedPasses) s.asked[t.pass - 1] = t.scarce->asked();
            s.refused += t.scarce->refused();
            t.scarce.reset();
        }
    }
};

}  // namespace testsupport
