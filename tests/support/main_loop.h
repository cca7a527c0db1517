// Turning the main run loop in tests: a few non-blocking turns, and turns until a condition
// holds, bounded in real time so that a fault fails the test in seconds instead of hanging it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "support/wait.h"

namespace testsupport {

// Non-blocking turns of the main loop: timers that are due fire, posted work runs.
inline void spin(int turns = 3) {
    for (int i = 0; i < turns; ++i) platform::dispatch::RunLoop::main().run_until(platform::dispatch::TimePoint::min());
}

// Turns the main loop until `done` holds or `limit` seconds of real time have passed. Works
// under a manual clock as well: then it never asks the loop to wait for a deadline, which
// only that clock's owner could bring.
inline bool run_main_until(const std::function<bool()>& done, double limit = 10.0) {
    using namespace platform::dispatch;
    return eventually(done, std::chrono::duration<double>(limit), [&] {
        spin(1);
        if (done()) return;
        if (dynamic_cast<SystemClock*>(current_clock().get()))
            RunLoop::main().run_for(0.001);
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    });
}

}  // namespace testsupport
