// Bounded waits for tests: a condition is waited for itself, never for a time that it is
// expected to take, and a fault fails the test in seconds instead of hanging it.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

using namespace std::chrono_literals;

// Checks `done` until it holds or `bound` (real time) has passed, calling `between` after
// each check that failed (by default a short sleep; a test that must keep a run loop turning
// passes a turn of it). Answers whether `done` holds.
template <class Done, class Between>
bool eventually(Done&& done, std::chrono::duration<double> bound, Between&& between) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(bound);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        between();
    }
    return true;
}

template <class Done>
bool eventually(Done&& done, std::chrono::duration<double> bound = 10s) {
    return eventually(done, bound, [] { std::this_thread::sleep_for(2ms); });
}

}  // namespace testsupport
