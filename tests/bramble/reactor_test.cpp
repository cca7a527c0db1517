/*
 * Adds, fires and cancels reactor timers under a test clock moved by advance(), watching the timer
 * table from outside to see when an entry comes and goes. Work given to schedule or defer runs on
 * the reactor's concurrent queue, so those tests wait with run_main_until before reading results.
 * The variants for the main queue run nothing inside the call; their jobs wait until the main loop
 * turns. Errors follow two paths: a missing closure throws to the caller, while an exception from
 * a running closure ends up in the log.
 */
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bramble/reactor/reactor.h"
#include "helpers.h"
#include "platform/foundation/paths.h"

namespace bramble_test {
namespace {

using Bramble::Reactor::PeriodicTimer;
using Bramble::Reactor::Timer;
using Bramble::Reactor::TimerId;

class BrambleReactorTest : public ClockTest {
protected:
    static bool stored(TimerId id) { return RC::timers().count(id) == 1; }
};

TEST_F(BrambleReactorTest, PeriodicTimerKeptByIdUntilCancelled) {
    int ticks = 0;
    bool on_main = true;
    TimerId id = RC::add_periodic_timer(60.0, [&] {
        ++ticks;
        on_main = on_main && dispatch::current_queue() == dispatch::main_queue();
    });
    ASSERT_TRUE(stored(id));
    // std::get throws std::bad_variant_access if the entry holds the other timer kind, so this
    // line also checks that a periodic timer was stored.
    auto timer = std::get<std::shared_ptr<PeriodicTimer>>(RC::timers().at(id));
    EXPECT_EQ(timer->interval(), 60.0);

    advance(60);
    advance(60);
    EXPECT_EQ(ticks, 2);
    EXPECT_TRUE(stored(id)) << "firing leaves a periodic timer in the table";

    Value result = RC::cancel_timer(id);
    EXPECT_TRUE(result.is_array()) << result.describe();
    EXPECT_EQ(result.size(), 1u) << "the reactor's own cancelled handler";
    EXPECT_FALSE(stored(id));
    EXPECT_EQ(RC::cancel_timer(id), Value(false));
    // Ten more intervals pass. Ticks staying at 2 shows that the cancel stopped the timer and did
    // not merely drop its table entry.
    advance(600);
    EXPECT_EQ(ticks, 2);
    EXPECT_TRUE(RC::reactor_running());
    EXPECT_TRUE(RC::reactor_thread());
}

TEST_F(BrambleReactorTest, RepeatedAddAndCancelLeavesNothingBehind) {
    // Sizes are compared with this starting count, so the test does not depend on the table being
    // empty.
    auto before = RC::timers().size();
    std::vector<TimerId> ids;
    for (int i = 0; i < 5; ++i) {
        TimerId id = RC::add_periodic_timer(60.0, [] {});
        // The earlier entries are gone by now, yet their ids must stay taken: on the fourth pass
        // the new id is compared with three cancelled ones.
        for (TimerId old : ids) EXPECT_NE(id, old) << "ids are never reused";
        ids.push_back(id);
        EXPECT_EQ(RC::timers().size(), before + 1);
        RC::cancel_timer(id);
        EXPECT_EQ(RC::timers().size(), before);
    }
}

TEST_F(BrambleReactorTest, OneShotEntryGoesWhenItFires) {
    int calls = 0, cancelled = 0;
    TimerId id = RC::add_timer(2, [&] { ++calls; });
    ASSERT_TRUE(stored(id));
    auto timer = std::get<std::shared_ptr<Timer>>(RC::timers().at(id));
    // The pointer taken from the table keeps the timer object usable after its entry goes. Firing
    // must not count as a cancel, so this handler stays silent, even after the late cancel_timer
    // below.
    timer->on("cancelled", [&] { ++cancelled; });
    advance(2);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(stored(id));
    EXPECT_EQ(RC::cancel_timer(id), Value(false));
    EXPECT_EQ(cancelled, 0);
}

TEST_F(BrambleReactorTest, OneShotCancelledByIdNeverFires) {
    int calls = 0;
    TimerId id = RC::add_timer(2, [&] { ++calls; });
    // A one-shot timer answers plain true, where a periodic one answers with the array of its
    // handlers' results.
    EXPECT_EQ(RC::cancel_timer(id), Value(true));
    EXPECT_FALSE(stored(id));
    advance(5);
    EXPECT_EQ(calls, 0);
}

TEST_F(BrambleReactorTest, CancelByTimerObjectUsesItsOwnCancel) {
    TimerId once_id = RC::add_timer(5, [] {});
    TimerId periodic_id = RC::add_periodic_timer(5, [] {});
    // This is a copy, so entries erased from the reactor's table by the cancels below remain in
    // it.
    auto table = RC::timers();
    auto once = std::get<std::shared_ptr<Timer>>(table.at(once_id));
    auto periodic = std::get<std::shared_ptr<PeriodicTimer>>(table.at(periodic_id));
    // Registered after the reactor's own handler, so its result comes second: the array has size 2
    // and "mine" sits at index 1.
    periodic->on("cancelled", [] { return "mine"; });

    EXPECT_TRUE(RC::cancel_timer(once));
    Value results = RC::cancel_timer(periodic);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results.at(1), Value("mine"));
    EXPECT_FALSE(stored(once_id));
    EXPECT_FALSE(stored(periodic_id));

    // A timer made outside the reactor is cancelled all the same.
    auto loose = Timer::create(5, [] {});
    EXPECT_TRUE(RC::cancel_timer(loose));
    EXPECT_TRUE(loose->timer()->is_cancelled());
}

TEST_F(BrambleReactorTest, UnknownIdsAndNoTimerAnswerFalse) {
    // The shift is made on a TimerId, so 1 << 60 is not computed in int.
    for (TimerId id : {TimerId(0), TimerId(-1), TimerId(1) << 60}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(RC::cancel_timer(id), Value(false));
    }
    EXPECT_EQ(RC::cancel_timer(nullptr), Value(false));
    EXPECT_FALSE(RC::cancel_timer(std::shared_ptr<Timer>()));
    EXPECT_EQ(RC::cancel_timer(std::shared_ptr<PeriodicTimer>()), Value(false));
}

TEST_F(BrambleReactorTest, AOneShotTimerWhoseCallbackThrowsLeavesTheTable) {
    LogCapture log;
    int fired_handlers = 0;
    TimerId id = RC::add_timer(1, [] { throw std::runtime_error("callback failed"); });
    std::get<std::shared_ptr<Timer>>(RC::timers().at(id))->on("fired", [&] { ++fired_handlers; });
    ASSERT_TRUE(stored(id));
    // advance() returns normally although the callback throws: the error is caught while the timer
    // fires and shows up in the log, and the entry has to be removed on that path too.
    advance(1);
    EXPECT_FALSE(stored(id));
    EXPECT_EQ(RC::cancel_timer(id), Value(false));
    EXPECT_EQ(fired_handlers, 0) << "the callback did not finish";
    EXPECT_EQ(count_of(log.text(), "callback failed"), 1) << log.text();
}

TEST_F(BrambleReactorTest, ConstructionErrorsReachTheCallerAndStoreNothing) {
    auto before = RC::timers().size();
    LogCapture log;
    // A try block takes the place of EXPECT_THROW because the message is compared as well.
    try {
        RC::add_periodic_timer(60, Block(), Value::dictionary({{"common_modes", Value(true)}}));
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "No callback or block supplied to periodic timer");
    }
    EXPECT_THROW(RC::add_periodic_timer(-1, [] {}), std::invalid_argument);
    EXPECT_THROW(RC::add_timer(1, Block()), std::invalid_argument);
    // An entry stored before a constructor threw would stay behind with no id returned to cancel
    // it by.
    EXPECT_EQ(RC::timers().size(), before);
}

TEST_F(BrambleReactorTest, PeriodicOptionsPassThrough) {
    LogCapture log;
    TimerId id = RC::add_periodic_timer(1, [] {}, Value::dictionary({{"common_modes", Value(true)}}));
    EXPECT_EQ(count_of(log.text(), "[DEPRECATED - Option :common_modes]"), 1);
    RC::cancel_timer(id);
}

TEST_F(BrambleReactorTest, ScheduleRunsWithItsArgumentsOnTheReactorQueue) {
    std::atomic<bool> done{false};
    // The closure writes on another thread, so the results are guarded. It sets done last and
    // still under the lock; taking the lock again after the wait makes sure the closure has
    // finished writing.
    std::mutex m;
    Args got;
    // Each flag starts at its failing value, so a closure that left them untouched could not pass.
    bool on_reactor = false, on_main_thread = true;
    RC::schedule(
        [&](const Args& a) {
            std::lock_guard lock(m);
            got = a;
            on_reactor = dispatch::current_queue() == RC::queue();
            on_main_thread = dispatch::RunLoop::is_main_thread();
            done = true;
        },
        {Value(1), Value(2)});
    ASSERT_TRUE(run_main_until([&] { return done.load(); }));
    std::lock_guard lock(m);
    EXPECT_EQ(got, (Args{Value(1), Value(2)}));
    EXPECT_TRUE(on_reactor);
    EXPECT_FALSE(on_main_thread);
}

TEST_F(BrambleReactorTest, ScheduleOnMainRunsInOrderWhenTheMainLoopTurns) {
    std::vector<int> order;
    // The number travels as an argument and not through the capture: the closures run after the
    // loop, when a reference to i would dangle.
    for (int i = 0; i < 5; ++i)
        RC::schedule_on_main([&](const Args& a) { order.push_back(static_cast<int>(a.at(0).as_int())); },
                             {Value(i)});
    EXPECT_TRUE(order.empty()) << "nothing runs inside the call";
    spin();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(BrambleReactorTest, DeferHandsTheResultToTheCallbackAfterTheOperation) {
    struct Case {
        const char* what;
        void (*defer)(Block, Block);
        bool on_main;
    };
    const Case cases[] = {{"defer", &RC::defer, false}, {"defer_on_main", &RC::defer_on_main, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::mutex m;
        std::vector<std::string> steps;
        std::atomic<bool> done{false};
        // Called from inside both closures, so it tells for each of them whether it runs on the
        // queue this case expects.
        auto where = [&] {
            return dispatch::current_queue() == (c.on_main ? dispatch::main_queue() : RC::queue());
        };
        // The operation's result becomes the callback's single argument: 5 yields "callback 5 of
        // 1", the value followed by the argument count. A closure on the wrong queue records a
        // different text and fails the comparison.
        c.defer(
            [&] {
                std::lock_guard lock(m);
                steps.push_back(where() ? "operation" : "operation elsewhere");
                return 5;
            },
            [&](const Args& a) {
                std::lock_guard lock(m);
                steps.push_back((where() ? "callback " : "callback elsewhere ") + a.at(0).to_text() +
                                " of " + std::to_string(a.size()));
                done = true;
            });
        ASSERT_TRUE(run_main_until([&] { return done.load(); }));
        std::lock_guard lock(m);
        EXPECT_EQ(steps, (std::vector<std::string>{"operation", "callback 5 of 1"}));
    }
}

TEST_F(BrambleReactorTest, DeferWithoutCallbackRunsTheOperation) {
    std::atomic<int> runs{0};
    RC::defer([&] { ++runs; });
    RC::defer_on_main([&] { ++runs; });
    EXPECT_TRUE(run_main_until([&] { return runs.load() == 2; }));
}

TEST_F(BrambleReactorTest, MissingClosuresAreRefusedAtTheCall) {
    // The check happens in the calling thread, so the caller gets the exception and no empty job
    // reaches a queue.
    EXPECT_THROW(RC::schedule(Block(), {Value(1)}), std::invalid_argument);
    EXPECT_THROW(RC::schedule_on_main(Block()), std::invalid_argument);
    EXPECT_THROW(RC::defer(Block(), [] {}), std::invalid_argument);
    EXPECT_THROW(RC::defer_on_main(Block()), std::invalid_argument);
}

TEST_F(BrambleReactorTest, AFailingWorkItemIsLoggedAndLaterItemsRun) {
    LogCapture log;
    bool later = false;
    RC::schedule_on_main([] { throw std::runtime_error("scheduled work broke"); });
    RC::schedule_on_main([&] { later = true; });
    spin();
    EXPECT_TRUE(later);
    EXPECT_EQ(count_of(log.text(), "scheduled work broke"), 1);
}

TEST_F(BrambleReactorTest, ScheduledClosureHoldsItsOwnerUnlessWeakCallbacksAreOn) {
    struct Case {
        Value flag;
        bool weak;
    };
    const Case cases[] = {{Value(), false}, {Value(true), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag.describe());
        // Set before the closure is handed over, because the choice between strong and weak is
        // made then, not when the job runs.
        Bramble::set_use_weak_callbacks(c.flag);
        auto owner = std::make_shared<Owner>();
        std::weak_ptr<Owner> watch = owner;
        int calls = 0;
        RC::schedule_on_main(Block::with_owner(owner, [&calls](Owner&) { ++calls; }));
        // From here only the queued block can keep the owner alive, so expired() shows, before any
        // job has run, whether that hold is strong.
        owner.reset();
        EXPECT_EQ(watch.expired(), c.weak);
        spin();
        EXPECT_EQ(calls, c.weak ? 0 : 1) << "a weak closure whose owner is gone does not run";
        EXPECT_TRUE(watch.expired()) << "released once the work item is done";
    }
}

TEST_F(BrambleReactorTest, ReactorQueueIsConcurrentAndLabelledAfterTheBundle) {
    EXPECT_EQ(RC::queue_label("com.example.tessaly"), "com.example.tessaly.reactor");
    EXPECT_EQ(RC::queue_label(""), ".reactor");
    auto q = RC::queue();
    // Both calls must give the same object, since other tests compare current_queue() with it to
    // learn where a closure ran.
    EXPECT_EQ(q, RC::queue());
    EXPECT_EQ(q->kind(), dispatch::Queue::Kind::Concurrent);
    // The test program runs outside any bundle.
    EXPECT_EQ(platform::paths::main_bundle_identifier(), "");
    EXPECT_EQ(q->label(), ".reactor");
}

}  // namespace
}  // namespace bramble_test
