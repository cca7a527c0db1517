/*
 * Moves a hand-driven clock past the due times of timers and delayed selector calls, turns a run
 * loop, and then checks what was called. The fixture installs the clock for the length of one
 * test, so elapsed time is exact and nothing has to sleep. A test first schedules, then advances
 * the clock, then spins. The default-mode spin and the modal spin are kept apart because due work
 * must wait while just the modal mode runs.
 */
#include "platform/services/timer.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/dispatch/clock.h"
#include "platform/runtime/binding.h"
#include "services_helpers.h"

namespace platform::appkit {

using namespace platform::services;
namespace {

using dispatch::RunLoop;

// A target that counts the calls its selector gets.
class Counter : public runtime::Object {
    TESSALY_RUNTIME_CLASS
    int ticks = 0;
    // Holds the argument of the latest "tick:" call, which is the timer itself when a timer fires
    // and the passed object for a delayed perform. The plain "tick" leaves it alone.
    Value last;
};

const runtime::Class& Counter::runtime_class() {
    // The static local builds the class on the first call and hands back the same one afterwards.
    static const runtime::Class& cls = runtime::ClassBuilder<Counter>("TimerTestCounter", runtime::Object::runtime_class())
                                           .method("tick:", [](Counter& c, const Value& arg) { ++c.ticks, c.last = arg; })
                                           .method("tick", [](Counter& c) { ++c.ticks; })
                                           .build();
    return cls;
}

class TimerTest : public testing::Test {
protected:
    std::shared_ptr<dispatch::ManualClock> clock = std::make_shared<dispatch::ManualClock>();
    // Declared after clock because members are initialised in that order and this one takes the
    // finished clock.
    dispatch::ScopedClock scoped{clock};
    static void spin() { testsupport::spin(); }
    static void spin_modal() {
        // The deadline has already passed, so a turn handles what is due without waiting for more.
        for (int i = 0; i < 3; ++i) RunLoop::main().run_until(dispatch::TimePoint::min(), dispatch::kModalPanelRunLoopMode);
    }
    // Runs before the fixture's members are destroyed, so leftover work is drained while the
    // manual clock is still installed.
    void TearDown() override { spin(); }
};

TEST_F(TimerTest, OneShotFiresOnceWithTheTimerAndOnlyInTheDefaultMode) {
    auto counter = runtime::make<Counter>();
    auto timer = NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(0.5, counter, "tick:", "info", false);
    EXPECT_TRUE(timer->isValid());
    EXPECT_EQ(timer->userInfo(), Value("info"));
    clock->advance(0.4);
    spin();
    EXPECT_EQ(counter->ticks, 0);
    // The clock now stands at 0.6, past the due time of 0.5.
    clock->advance(0.2);
    spin_modal();  // a modal session holds it
    EXPECT_EQ(counter->ticks, 0);
    spin();
    EXPECT_EQ(counter->ticks, 1);
    EXPECT_EQ(runtime::as<NSTimer>(counter->last), timer);
    EXPECT_FALSE(timer->isValid());
    clock->advance(5);
    spin();
    EXPECT_EQ(counter->ticks, 1);
}

TEST_F(TimerTest, RepeatingTimerKeepsItsScheduleUntilInvalidated) {
    int fired = 0;
    auto timer = NSTimer::scheduledTimerWithTimeInterval_repeats_block(1.0, true, [&](NSTimer&) { ++fired; });
    for (int i = 0; i < 3; ++i) {
        clock->advance(1.0);
        spin();
    }
    EXPECT_EQ(fired, 3);
    // The clock jumps from 3 to 13, past ten due times, yet the next spin adds one call and the
    // count goes from 3 to 4.
    clock->advance(10.0);  // missed firings are not made up
    spin();
    EXPECT_EQ(fired, 4);
    timer->invalidate();
    clock->advance(5.0);
    spin();
    EXPECT_EQ(fired, 4);
    EXPECT_TRUE(timer->fireDate().is_nil());
}

TEST_F(TimerTest, InvalidatedBeforeFiringNeverCallsAndLetsTheTargetGo) {
    auto counter = runtime::make<Counter>();
    std::weak_ptr<Counter> weak = counter;
    auto timer = NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(0.1, counter, "tick", Value(), false);
    counter.reset();
    EXPECT_FALSE(weak.expired());  // the timer keeps its target
    timer->invalidate();
    // The target is released by invalidate itself, before the run loop gets another turn.
    EXPECT_TRUE(weak.expired());
    clock->advance(1);
    spin();
}

TEST_F(TimerTest, MissingTargetSelectorOrBlockIsRefused) {
    auto counter = runtime::make<Counter>();
    EXPECT_THROW(NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(1, nullptr, "tick", Value(), false),
                 runtime::ArgumentError);
    EXPECT_THROW(NSTimer::scheduledTimerWithTimeInterval_target_selector_userInfo_repeats(1, counter, "", Value(), false),
                 runtime::ArgumentError);
    EXPECT_THROW(NSTimer::scheduledTimerWithTimeInterval_repeats_block(1, false, nullptr), runtime::ArgumentError);
    EXPECT_THROW(performSelector_withObject_afterDelay(nullptr, "tick", Value(), 0), runtime::ArgumentError);
}

TEST_F(TimerTest, DelayedPerformRunsOnALaterDefaultModeTurn) {
    auto counter = runtime::make<Counter>();
    // A delay of zero still goes through the run loop, so the caller's own code finishes first.
    performSelector_withObject_afterDelay(counter, "tick:", 7, 0.0);
    EXPECT_EQ(counter->ticks, 0);  // never inside the caller
    spin_modal();
    EXPECT_EQ(counter->ticks, 0);
    spin();
    EXPECT_EQ(counter->ticks, 1);
    EXPECT_EQ(counter->last, Value(7));
}

TEST_F(TimerTest, TimerBelongsToTheRunLoopOfTheThreadThatMadeIt) {
    int fired = 0;
    std::thread worker([&] {
        auto timer = NSTimer::scheduledTimerWithTimeInterval_repeats_block(0.1, false, [&](NSTimer&) { ++fired; });
        clock->advance(0.2);
        // This turns the worker's own loop, where the timer was scheduled; the clock is at 0.2 and
        // the timer was due at 0.1.
        RunLoop::current().run_until(dispatch::TimePoint::min());
    });
    // Joining first makes the plain int fit to read here. The spin of the main loop that follows
    // must not add a second call.
    worker.join();
    spin();
    EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace platform::appkit
