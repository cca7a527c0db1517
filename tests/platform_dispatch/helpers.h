// Shared test helpers: turning the main loop without blocking, waiting with a real-time
// guard, and capturing system-log lines.
#pragma once

#include "support/main_loop.h"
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
using testsupport::spin;

// Turns the main loop until `done` holds or `limit` of real time passed. Works under a manual
// clock as well, since it never asks the loop to wait for a deadline.
using testsupport::run_main_until;

// Captures what the system log writes to standard error during its lifetime.
using LogCapture = testsupport::StderrCapture;

// Leaves the main loop empty for the next test of the same process.
class MainLoopTest : public testing::Test {
protected:
    void TearDown() override { spin(); }
};

}  // namespace dispatch_test
