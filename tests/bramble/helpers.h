// Test helpers for the toolkit: a manual clock per test, turning the main loop without
// blocking, waiting with a real-time guard, weak-callback settings restored after each test,
// and capturing system-log lines.
#pragma once

#include "support/main_loop.h"
#include "support/stderr_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "bramble/bramble.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"

namespace bramble_test {

namespace dispatch = platform::dispatch;
using Bramble::Args;
using Bramble::Block;
using platform::Value;

// Non-blocking turns of the main loop: due main-queue timers fire, posted work runs.
using testsupport::spin;

// Turns the main loop until `done` holds or `limit` seconds of real time passed; never waits
// more than a fraction of a millisecond at a time.
using testsupport::run_main_until;

// Waits until every item submitted to the serial queue `q` before this call has run.
inline void settle(const dispatch::QueuePtr& q) { q->sync([] {}); }

// Captures what the system log writes to standard error during its lifetime.
using LogCapture = testsupport::StderrCapture;

inline int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A manual clock for the test, the main loop left empty and the weak-callback flag unset
// afterwards.
class ClockTest : public testing::Test {
protected:
    std::shared_ptr<dispatch::ManualClock> clk = std::make_shared<dispatch::ManualClock>();
    dispatch::ScopedClock scoped{clk};

    // Moves time forward and lets the main loop deliver what came due.
    void advance(double seconds) {
        clk->advance(seconds);
        spin();
    }

    void TearDown() override {
        spin();
        Bramble::SETTINGS.erase("use_weak_callbacks");
        Bramble::SETTINGS.erase("debug");
    }
};

// An object whose lifetime a test watches through a weak_ptr.
struct Owner {
    int calls = 0;
};

}  // namespace bramble_test
