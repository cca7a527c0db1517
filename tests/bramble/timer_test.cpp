/*
 * Checks the reactor's one-shot and periodic timers by moving a test clock in chosen steps and
 * then comparing counters, or an ordered list of names, that the callbacks filled. A firing runs
 * the callback first and the "fired" handlers after it, while cancel() runs the "cancelled"
 * handlers. Timers deliver on the queue that was current at their creation. An armed timer keeps
 * itself alive, so a test that creates a periodic timer cancels it before the locals captured by
 * its callback go away.
 */
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "bramble/reactor/timer.h"
#include "helpers.h"

namespace bramble_test {
namespace {

using Bramble::Reactor::PeriodicTimer;
using Bramble::Reactor::Timer;

class BrambleTimerTest : public ClockTest {};

TEST_F(BrambleTimerTest, PeriodicTimerOnTheMainQueueFiresEveryIntervalThenFiredHandlers) {
    std::vector<std::string> seen;
    bool always_main = true;
    auto t = PeriodicTimer::create(60.0, [&] {
        seen.push_back("tick");
        // Once false the flag stays false, so a single firing on the wrong thread or queue fails
        // the test even if later ones are right.
        always_main = always_main && dispatch::RunLoop::is_main_thread() &&
                      dispatch::current_queue() == dispatch::main_queue();
    });
    t->on("fired", [&] { seen.push_back("fired"); });
    EXPECT_EQ(t->interval(), 60.0);

    // The two steps, 59.9 and 0.1, add up to the first interval: nothing may fire before 60, not
    // even at creation.
    advance(59.9);
    EXPECT_TRUE(seen.empty());
    advance(0.1);
    EXPECT_EQ(seen, (std::vector<std::string>{"tick", "fired"}));
    advance(60);
    advance(60);
    // Three firings, at 60, 120 and 180, with two entries each make 6.
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_TRUE(always_main);

    t->on("cancelled", [] { return "first"; });
    t->on("cancelled", [] { return 2; });
    // cancel() hands back the handlers' results as Values, in the order the handlers were
    // registered, even when their types differ.
    EXPECT_EQ(t->cancel(), (std::vector<Value>{Value("first"), Value(2)}));
    advance(600);
    EXPECT_EQ(seen.size(), 6u) << "a cancelled timer never fires again";
    EXPECT_EQ(t->cancel().size(), 2u) << "every cancel triggers the handlers again";
}

TEST_F(BrambleTimerTest, TimersDeliverOnTheQueueCurrentWhenCreated) {
    auto q = dispatch::make_serial_queue("timer.test.serial");
    std::atomic<int> periodic{0}, once{0};
    // Atomic, because the callbacks run on q while the assertions read from the test's own thread.
    std::atomic<bool> on_q{true};
    std::shared_ptr<PeriodicTimer> p;
    std::shared_ptr<Timer> t;
    // Being inside q->sync is what makes q the current queue at creation; made outside it, the
    // timers would deliver elsewhere.
    q->sync([&] {
        p = PeriodicTimer::create(5, [&] {
            ++periodic;
            if (dispatch::current_queue() != q) on_q = false;
        });
        t = Timer::create(7, [&] {
            ++once;
            if (dispatch::current_queue() != q) on_q = false;
        });
    });
    // The steps end at 5, 10, 15 and 20, so the periodic timer fires four times and the one-shot,
    // due at 7, fires in the second step. settle(q) follows each step since delivery happens on q
    // rather than on this thread.
    for (int i = 0; i < 4; ++i) {
        clk->advance(5);
        settle(q);
    }
    EXPECT_EQ(periodic.load(), 4);
    EXPECT_EQ(once.load(), 1);
    EXPECT_TRUE(on_q.load());
    p->cancel();
    clk->advance(50);
    settle(q);
    EXPECT_EQ(periodic.load(), 4);
    EXPECT_EQ(once.load(), 1);
}

TEST_F(BrambleTimerTest, ConstructionErrors) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* message;  // nullptr: any message
    };
    const std::vector<Case> cases = {
        {"periodic without callback", [] { PeriodicTimer::create(60, Block()); },
         "No callback or block supplied to periodic timer"},
        {"periodic, negative interval", [] { PeriodicTimer::create(-1, [] {}); }, nullptr},
        {"periodic, zero interval", [] { PeriodicTimer::create(0, [] {}); }, nullptr},
        {"periodic, NaN interval", [&] { PeriodicTimer::create(nan, [] {}); }, nullptr},
        {"one-shot without callback", [] { Timer::create(1, Block()); }, nullptr},
        {"one-shot, infinite interval", [&] { Timer::create(inf, [] {}); }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only std::invalid_argument counts as the right refusal; another exception type leaves
        // the loop and fails the test. ADD_FAILURE does not stop the test, so the remaining cases
        // still run.
        try {
            c.make();
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            if (c.message) EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST_F(BrambleTimerTest, CommonModesOptionOnlyLogsADeprecationLine) {
    const std::string line = "[DEPRECATED - Option :common_modes] a Run Loop Mode is no longer needed.";
    struct Case {
        Value options;
        int lines;
    };
    // The option counts by truth, not by type: "yes" logs like true, while false, an empty
    // dictionary and nil stay silent.
    const Case cases[] = {
        {Value::dictionary({{"common_modes", Value(true)}}), 1},
        {Value::dictionary({{"common_modes", Value("yes")}, {"other", Value(1)}}), 1},
        {Value::dictionary({{"common_modes", Value(false)}}), 0},
        {Value::dictionary(), 0},
        {Value(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.describe());
        int fired = 0;
        LogCapture log;
        auto t = PeriodicTimer::create(1, [&] { ++fired; }, c.options);
        // The text is read before the clock moves, so the expected line must come from creation;
        // the capture is opened before create() for the same reason.
        std::string text = log.text();
        EXPECT_EQ(count_of(text, line), c.lines) << text;
        // Two firings whatever the options were: they change the log, not the schedule.
        advance(1);
        advance(1);
        EXPECT_EQ(fired, 2);
        t->cancel();
    }
}

TEST_F(BrambleTimerTest, OneShotFiresOnceThenReportsCancelOnRequest) {
    std::vector<std::string> seen;
    auto t = Timer::create(2.5, [&] { seen.push_back("callback"); });
    t->on("fired", [&] { seen.push_back("fired"); });
    t->on("cancelled", [&] { seen.push_back("cancelled"); });
    advance(2.4);
    EXPECT_TRUE(seen.empty());
    advance(0.1);
    advance(100);
    // The further 100 adds nothing after the firing at 2.5. The underlying timer is cancelled by
    // then, yet the "cancelled" handler has not run.
    EXPECT_EQ(seen, (std::vector<std::string>{"callback", "fired"}));
    EXPECT_TRUE(t->timer()->is_cancelled());
    // An explicit cancel() on a finished timer still returns true and runs the handler.
    EXPECT_TRUE(t->cancel());
    EXPECT_EQ(seen.back(), "cancelled");
}

TEST_F(BrambleTimerTest, OneShotCancelledBeforeItsStartNeverFires) {
    int calls = 0, fired = 0;
    auto t = Timer::create(1, [&] { ++calls; });
    t->on("fired", [&] { ++fired; });
    advance(0.5);
    EXPECT_TRUE(t->cancel());
    // The clock passes the start at 1 only after the cancel, so neither the callback nor the
    // "fired" handler may run.
    advance(10);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(fired, 0);
}

TEST_F(BrambleTimerTest, OneShotWithAStartInThePastFiresAtOnce) {
    int calls = 0;
    // A negative start is accepted here, unlike a negative periodic interval. The clock is not
    // advanced: spin() alone is enough for the call to arrive.
    auto t = Timer::create(-3, [&] { ++calls; });
    spin();
    EXPECT_EQ(calls, 1);
}

TEST_F(BrambleTimerTest, ArmedTimerKeepsItselfAliveUntilDone) {
    int calls = 0;
    // The shared pointer returned by create() dies at the end of the statement, so from here only
    // the timer's own hold keeps it alive.
    std::weak_ptr<Timer> once = Timer::create(1, [&] { ++calls; });
    std::weak_ptr<PeriodicTimer> periodic = PeriodicTimer::create(1, [&] { ++calls; });
    EXPECT_FALSE(once.expired());
    advance(1);
    EXPECT_EQ(calls, 2) << "dropping the reference does not stop an armed timer";
    EXPECT_TRUE(once.expired()) << "a fired one-shot timer lets itself go";
    ASSERT_FALSE(periodic.expired());
    // The locked pointer is a temporary, gone when the statement ends; a named one would keep the
    // timer alive through the next check.
    periodic.lock()->cancel();
    EXPECT_TRUE(periodic.expired()) << "a cancelled timer lets itself go";
}

TEST_F(BrambleTimerTest, NewIntervalIsStoredButTheRateStays) {
    int calls = 0;
    auto t = PeriodicTimer::create(10, [&] { ++calls; });
    EXPECT_EQ(t->set_interval(1.5), 1.5);
    EXPECT_EQ(t->interval(), 1.5);
    // At the new 1.5 the timer would have fired six times within these 9; instead the count stays
    // 0 until the original 10 is reached.
    advance(9);
    EXPECT_EQ(calls, 0);
    advance(1);
    EXPECT_EQ(calls, 1);
    t->cancel();
}

TEST_F(BrambleTimerTest, FailingCallbacksAreLoggedAndTimersGoOn) {
    int periodic_calls = 0, once_calls = 0, fired = 0;
    auto p = PeriodicTimer::create(1, [&] {
        ++periodic_calls;
        throw std::runtime_error("periodic broke");
    });
    p->on("fired", [&] { ++fired; });
    auto t = Timer::create(1, [&] {
        ++once_calls;
        throw std::runtime_error("one-shot broke");
    });
    LogCapture log;
    // Firings come at 1, 2 and 3. A throw skips the "fired" handlers but leaves the periodic timer
    // armed, whereas the one-shot still ends cancelled and is not tried again.
    advance(1);
    advance(1);
    advance(1);
    std::string text = log.text();
    EXPECT_EQ(periodic_calls, 3);
    EXPECT_EQ(fired, 0) << "a failed callback ends that firing's steps";
    EXPECT_EQ(once_calls, 1);
    EXPECT_TRUE(t->timer()->is_cancelled());
    EXPECT_EQ(count_of(text, "periodic broke"), 3) << text;
    EXPECT_EQ(count_of(text, "one-shot broke"), 1) << text;
    p->cancel();
}

TEST_F(BrambleTimerTest, PeriodicCallbackHoldsItsOwnerUnlessWeakCallbacksAreOn) {
    struct Case {
        Value flag;
        bool owner_released;
    };
    const Case cases[] = {{Value(), false}, {Value(false), false}, {Value(true), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag.is_nil() ? "never set" : c.flag.describe());
        // Nil stands for a setting absent from SETTINGS, which must behave like false. The setting
        // is in place before the timer is created.
        if (c.flag.is_nil()) Bramble::SETTINGS.erase("use_weak_callbacks");
        else Bramble::set_use_weak_callbacks(c.flag);
        auto owner = std::make_shared<Owner>();
        std::weak_ptr<Owner> watch = owner;
        int fired = 0;
        auto t = PeriodicTimer::create(1, Block::with_owner(owner, [](Owner& o) { ++o.calls; }));
        t->on("fired", [&] { ++fired; });
        advance(1);
        EXPECT_EQ(owner->calls, 1);
        owner.reset();
        // With a strong callback the block is now the last holder of the owner, which lives on and
        // counts a second call. With a weak one the owner is gone here, yet the timer still fires
        // and runs its "fired" handler.
        EXPECT_EQ(watch.expired(), c.owner_released);
        advance(1);
        EXPECT_EQ(fired, 2) << "the timer goes on either way";
        if (auto o = watch.lock()) EXPECT_EQ(o->calls, 2);
        t->cancel();
    }
}

TEST_F(BrambleTimerTest, OneShotCallbackIsNeverMarkedWeak) {
    // The setting that lets a periodic callback release its owner is on, yet the one-shot's
    // callback still holds its owner until the firing.
    Bramble::set_use_weak_callbacks(true);
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> watch = owner;
    int calls = 0;
    std::weak_ptr<Timer> t = Timer::create(1, Block::with_owner(owner, [&calls](Owner&) { ++calls; }));
    owner.reset();
    EXPECT_FALSE(watch.expired());
    advance(1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(t.expired());
    EXPECT_TRUE(watch.expired()) << "released with the fired timer";
}

}  // namespace
}  // namespace bramble_test
