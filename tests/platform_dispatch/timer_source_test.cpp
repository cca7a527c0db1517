/*
 * Checks that timers fire, fold missed points and stop firing as simulated time moves, with a
 * manual clock in place of real waiting. Main-queue tests step the clock and then turn the main
 * loop, which runs the handlers on the test's own thread, so plain counters are enough there.
 * Tests on other queues step the clock alone and synchronise through the queue itself or through
 * atomics. Deadlines are relative to the manual clock, so the sums of the steps decide which
 * points have passed.
 */
#include "platform/dispatch/timer_source.h"

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "helpers.h"

namespace dispatch_test {
namespace {

class TimerSourceTest : public MainLoopTest {
protected:
    std::shared_ptr<ManualClock> clk = std::make_shared<ManualClock>();
    // Must stay declared after clk: members are initialised in declaration order, and this one is
    // built from clk.
    ScopedClock scoped{clk};

    // Moves time forward and lets the main loop deliver what came due.
    void advance(double s) {
        clk->advance(s);
        spin();
    }
};

TEST_F(TimerSourceTest, PeriodicTimerOnMainFiresEveryIntervalUntilCancelled) {
    int fired = 0;
    bool always_main = true;
    auto t = TimerSource::start(main_queue(), deadline_in(60), to_duration(60), [&] {
        ++fired;
        always_main = always_main && RunLoop::is_main_thread() && current_queue() == main_queue();
    });
    // 59.9 stops just short of the first point at 60, and the next 0.1 reaches it. The two steps
    // of 60 then land on 120 and 180, making three firings.
    advance(59.9);
    EXPECT_EQ(fired, 0);
    advance(0.1);
    EXPECT_EQ(fired, 1);
    advance(60);
    advance(60);
    EXPECT_EQ(fired, 3);
    EXPECT_TRUE(always_main);
    t->cancel();
    EXPECT_TRUE(t->is_cancelled());
    advance(600);
    EXPECT_EQ(fired, 3);
}

TEST_F(TimerSourceTest, OneShotFiresOnce) {
    int fired = 0;
    // A null queue selects the main queue, and an absent interval makes the timer one-shot.
    auto t = TimerSource::start(nullptr, deadline_in(1), std::nullopt, [&] { ++fired; });
    EXPECT_EQ(t->queue(), main_queue());
    advance(1);
    advance(100);
    EXPECT_EQ(fired, 1);
    t->cancel();  // after firing: harmless
}

TEST_F(TimerSourceTest, PastStartFiresAtOnce) {
    int fired = 0;
    auto t = TimerSource::start(main_queue(), deadline_in(-5), std::nullopt, [&] { ++fired; });
    spin();
    EXPECT_EQ(fired, 1);
}

TEST_F(TimerSourceTest, CancelledTimerNeverFiresEvenWhenAlreadyDue) {
    // Main queue: due in the loop's timer heap, cancelled before the loop turns.
    int main_fired = 0;
    auto on_main = TimerSource::start(main_queue(), deadline_in(1), to_duration(1), [&] { ++main_fired; });
    // Steps the clock directly instead of through advance(), which would turn the loop and deliver
    // the firing before the cancel.
    clk->advance(1);
    on_main->cancel();
    spin();
    EXPECT_EQ(main_fired, 0);

    // Serial queue: the firing is already queued behind a blocked item when it is cancelled.
    auto q = make_serial_queue("timer.cancel");
    std::promise<void> unblock;
    auto gate = unblock.get_future().share();
    q->async([gate] { gate.wait(); });
    std::atomic<int> fired{0};
    auto on_serial = TimerSource::start(q, deadline_in(1), std::nullopt, [&] { ++fired; });
    clk->advance(1);  // hands the firing to the queue before returning
    on_serial->cancel();
    unblock.set_value();
    // The queue is serial, so this empty item runs after everything queued earlier. Once it
    // returns, a firing that was going to run would already have been counted.
    q->sync([] {});
    EXPECT_EQ(fired.load(), 0);
}

TEST_F(TimerSourceTest, MissedIntervalsFoldIntoOneFiringAndTheGridHolds) {
    int fired = 0;
    auto t = TimerSource::start(main_queue(), deadline_in(10), to_duration(10), [&] { ++fired; });
    advance(55);  // 10, 20, 30, 40, 50 all passed
    EXPECT_EQ(fired, 1);
    // 55 + 4.9 = 59.9 is still short of 60; the following 0.1 reaches the grid point.
    advance(4.9);  // next at 60, not at 65
    EXPECT_EQ(fired, 1);
    advance(0.1);
    EXPECT_EQ(fired, 2);
}

TEST_F(TimerSourceTest, SuspendHoldsFiringsBackAndResumeDeliversOne) {
    int fired = 0;
    auto t = TimerSource::create(main_queue());
    t->set_timer(deadline_in(1), to_duration(1));
    t->set_event_handler([&] { ++fired; });
    advance(5);
    EXPECT_EQ(fired, 0);  // created suspended
    // The points 1 to 5 passed while suspended and arrive as one firing. The second suspension
    // covers 6 to 8 and again yields one, after which the step to 9 fires normally.
    t->resume();
    spin();
    EXPECT_EQ(fired, 1);
    t->suspend();
    advance(3);
    EXPECT_EQ(fired, 1);
    t->resume();
    spin();
    EXPECT_EQ(fired, 2);
    advance(1);
    EXPECT_EQ(fired, 3);
}

TEST_F(TimerSourceTest, SetTimerReplacesTheSchedule) {
    int fired = 0;
    auto t = TimerSource::start(main_queue(), deadline_in(10), std::nullopt, [&] { ++fired; });
    t->set_timer(deadline_in(20), std::nullopt);
    // Time 15 is past the replaced deadline of 10 but before the new one at 20.
    advance(15);
    EXPECT_EQ(fired, 0);
    advance(5);
    EXPECT_EQ(fired, 1);
    EXPECT_THROW(t->set_timer(deadline_in(1), to_duration(0)), std::invalid_argument);
    EXPECT_THROW(t->set_timer(deadline_in(1), to_duration(-1)), std::invalid_argument);
}

TEST_F(TimerSourceTest, DestroyingTheLastReferenceCancels) {
    int fired = 0;
    {
        auto t = TimerSource::start(main_queue(), deadline_in(1), to_duration(1), [&] { ++fired; });
    }
    advance(5);
    EXPECT_EQ(fired, 0);
}

TEST_F(TimerSourceTest, HandlerMayCancelItsOwnTimer) {
    int fired = 0;
    // Declared before the assignment so that the handler can capture it by reference; capturing a
    // copy of the pointer would make the handler keep its own timer alive.
    std::shared_ptr<TimerSource> t;
    t = TimerSource::start(main_queue(), deadline_in(1), to_duration(1), [&] {
        if (++fired == 2) t->cancel();
    });
    for (int i = 0; i < 5; ++i) advance(1);
    EXPECT_EQ(fired, 2);
}

TEST_F(TimerSourceTest, FiresOnItsQueueOneFiringAtATime) {
    auto q = make_concurrent_queue("timer.concurrent");
    // Shared with the handler: a firing under way when the test ends may still finish.
    struct Counts {
        std::atomic<int> fired{0}, running{0}, overlap{0};
        std::atomic<bool> on_queue{true};
    };
    auto counts = std::make_shared<Counts>();
    auto& fired = counts->fired;
    auto t = TimerSource::start(q, deadline_in(1), to_duration(1), [counts, q] {
        if (++counts->running > 1) ++counts->overlap;
        if (current_queue() != q) counts->on_queue = false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --counts->running;
        // Counted last, after running has dropped, so a waiter that sees n firings knows their
        // overlap checks are done.
        ++counts->fired;
    });
    auto wait_for = [&](int n) {
        // Real time, not the manual clock: the handler runs on another thread, and the limit turns
        // a lost firing into a failure instead of a hang.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fired < n && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        return fired >= n;
    };
    for (int i = 1; i <= 5; ++i) {
        clk->advance(1);
        ASSERT_TRUE(wait_for(i)) << "firing " << i;
    }
    // Points passing while a firing runs fold into one more firing, never a parallel one.
    for (int i = 0; i < 10; ++i) clk->advance(1);
    // Waits for at least one more firing and sets no exact total, since how many of the ten points
    // fold together depends on thread timing.
    ASSERT_TRUE(wait_for(6));
    t->cancel();
    EXPECT_EQ(counts->overlap.load(), 0);
    EXPECT_TRUE(counts->on_queue.load());
}

TEST_F(TimerSourceTest, FailingHandlerIsLoggedAndTheTimerKeepsFiring) {
    int fired = 0;
    LogCapture log;
    auto t = TimerSource::start(main_queue(), deadline_in(1), to_duration(1), [&] {
        ++fired;
        throw std::runtime_error("tick failed");
    });
    advance(1);
    advance(1);
    // A second firing after the first one threw shows that the exception neither escaped the loop
    // nor ended the schedule.
    EXPECT_EQ(fired, 2);
    EXPECT_NE(log.text().find("tick failed"), std::string::npos);
}

}  // namespace
}  // namespace dispatch_test
