// Shared test helpers: turning the main loop without blocking, waiting with a real-time
// guard, and capturing system-log lines.
#pragma once

#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"

namespace dispatch_test {

using namespace platform::dispatch;

// Non-blocking turns of the main loop (timers that are due fire, posted work runs).
inline void spin(int turns = 3) {
    for (int i = 0; i < turns; ++i) RunLoop::main().run_until(TimePoint::min());
}

// Turns the main loop until `done` holds or `limit` of real time passed. Works under a manual
// clock as well, since it never asks the loop to wait for a deadline.
inline bool run_main_until(const std::function<bool()>& done, double limit = 5.0) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        spin(1);
        if (!done()) {
            // Wait for a wake-up of at most a millisecond; the real clock bounds it.
            auto c = current_clock();
            if (dynamic_cast<SystemClock*>(c.get())) RunLoop::main().run_for(0.001);
            else std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    return true;
}

// Captures what the system log writes to standard error during its lifetime.
using LogCapture = testsupport::StderrCapture;

// Leaves the main loop empty for the next test of the same process.
class MainLoopTest : public testing::Test {
protected:
    void TearDown() override { spin(); }
};

}  // namespace dispatch_test
