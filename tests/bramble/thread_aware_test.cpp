/*
 * Exercises deferrables: closures registered with callback or errback run with the values later
 * given to succeed or fail. A thread-aware one queues each closure on the queue that registered
 * it, so its tests drain the worker with settle() and the main loop with spin() before reading
 * what ran. A dependent one puts closures on its children and settles from their reports; those
 * closures also hold it, which is what the lifetime tests probe. future() passes plain values
 * through and attaches its closures only when it is given, or its work yields, a deferrable.
 */
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bramble/reactor/deferrable.h"
#include "bramble/reactor/future.h"
#include "helpers.h"

namespace bramble_test {
namespace {

using Bramble::Reactor::DefaultDeferrable;
using Bramble::Reactor::Deferrable;
using Bramble::Reactor::DependentDeferrable;
using Bramble::Reactor::ThreadAwareDeferrable;

// ---- thread-aware

class BrambleThreadAwareTest : public ClockTest {
protected:
    std::shared_ptr<ThreadAwareDeferrable> d = std::make_shared<ThreadAwareDeferrable>();
    dispatch::QueuePtr worker = dispatch::make_serial_queue("thread-aware.worker");
    // Guards runs, which closures on the worker queue write while the main thread may be reading.
    std::mutex m;
    std::vector<std::string> runs;

    // Records the closure's name, its values and whether it ran on `expected`.
    Block note(const std::string& name, dispatch::QueuePtr expected) {
        // Name and queue are copied, so the block outlives this call, but it uses the fixture
        // through this and must not outlive that. For "worker" with values 1 and 2 it records
        // "worker 1 2"; on another queue the added mark makes the exact comparisons fail.
        return Block([this, name, expected](const Args& a) {
            std::string line = name;
            for (const auto& v : a) line += " " + v.to_text();
            if (dispatch::current_queue() != expected) line += " (wrong queue)";
            std::lock_guard lock(m);
            runs.push_back(line);
        });
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(m);
        return runs;
    }
};

TEST_F(BrambleThreadAwareTest, ClosuresRunAsJobsOnTheQueueTheyWereRegisteredFrom) {
    auto main = dispatch::main_queue();
    d->callback(note("main first", main));
    // sync makes the worker the current queue during the registration, and that alone ties this
    // closure to it.
    worker->sync([&] { d->callback(note("worker", worker)); });
    d->callback(note("main second", main));
    d->errback(note("errback", main));

    // The outcome comes from a third queue; nothing runs inside that call.
    auto other = dispatch::make_serial_queue("thread-aware.other");
    other->sync([&] {
        d->succeed({Value(1), Value(2)});
        // The worker is free to run its job at any moment, so its line may or may not be there
        // yet. The main closures cannot have run, because the main thread is still inside this
        // sync call.
        EXPECT_TRUE(seen().empty() || seen() == std::vector<std::string>{"worker 1 2"});
    });
    // Draining the worker first fixes the order of the lines: its own comes before the two that
    // spin() then runs in registration order. The errback adds none on success.
    settle(worker);
    spin();
    EXPECT_EQ(seen(), (std::vector<std::string>{"worker 1 2", "main first 1 2", "main second 1 2"}));
}

TEST_F(BrambleThreadAwareTest, ClosureOnAFinishedDeferrableRunsLaterExactlyOnce) {
    struct Case {
        const char* what;
        bool success;
    };
    for (const Case& c : {Case{"callback after succeed", true}, Case{"errback after fail", false}}) {
        SCOPED_TRACE(c.what);
        auto x = std::make_shared<ThreadAwareDeferrable>();
        // The previous case ended with settle() and spin(), so no job of it is left to write while
        // the list is cleared without the lock.
        runs.clear();
        if (c.success) x->succeed({Value("v")});
        else x->fail({Value("v")});
        // Registered from the worker queue: runs there, after the registering call.
        worker->sync([&] {
            if (c.success) x->callback(note("late", worker));
            else x->errback(note("late", worker));
            // The worker is serial and busy with this very block, so the new job cannot start
            // before the block returns, and the check does not depend on timing.
            EXPECT_TRUE(seen().empty()) << "never inside the registering call";
        });
        settle(worker);
        // The job belongs to the worker, but a stray second run posted to the main queue would
        // show up here.
        spin();
        EXPECT_EQ(seen(), (std::vector<std::string>{"late v"}));
    }
}

TEST_F(BrambleThreadAwareTest, TheSameClosureRegisteredTwiceRunsOnce) {
    // Both registrations pass the same block. Calling note() twice would make two separate blocks,
    // which do not compare equal.
    Block once = note("once", dispatch::main_queue());
    d->callback(once);
    d->callback(once);
    d->succeed({Value(1)});
    spin();
    EXPECT_EQ(seen(), (std::vector<std::string>{"once 1"}));
}

TEST_F(BrambleThreadAwareTest, ValuesAreReadWhenTheJobRuns) {
    d->callback(note("cb", dispatch::main_queue()));
    // The main loop does not turn between the two calls, so the job from the first is still
    // waiting when 2 replaces 1. The second call changes the values it will read but adds no
    // second run.
    d->succeed({Value(1)});
    d->succeed({Value(2)});
    spin();
    EXPECT_EQ(seen(), (std::vector<std::string>{"cb 2"}));
}

TEST_F(BrambleThreadAwareTest, RegistrationWhileAnotherThreadSetsTheOutcomeLosesNothing) {
    constexpr int kClosures = 200;
    std::atomic<int> ran{0};
    std::atomic<bool> go{false};
    std::thread finisher([&] {
        while (!go.load()) std::this_thread::yield();
        d->succeed({Value(1)});
    });
    for (int i = 0; i < kClosures; ++i) {
        // With 200 closures the finisher is released at i == 50: fifty are already registered, and
        // the rest race with succeed or come after it, so both ways of queueing a closure are
        // used.
        if (i == kClosures / 4) go = true;
        d->callback([&] { ++ran; });
    }
    finisher.join();
    ASSERT_TRUE(run_main_until([&] { return ran.load() == kClosures; }));
    // The wait above ends as soon as the count reaches 200. This further turn gives a closure
    // queued twice the chance to push it higher.
    spin();
    EXPECT_EQ(ran.load(), kClosures);
}

// ---- dependent

TEST(BrambleDependentTest, SucceedsWithEachChildsValuesOnceAllHaveSucceeded) {
    std::vector<std::shared_ptr<Deferrable>> kids;
    for (int i = 0; i < 3; ++i) kids.push_back(std::make_shared<DefaultDeferrable>());
    auto dep = DependentDeferrable::on(kids);
    EXPECT_EQ(dep->children_deferrables(), kids);
    Args got;
    int calls = 0;
    dep->callback([&](const Args& a) {
        got = a;
        ++calls;
    });
    // The children succeed in the order 1, 2, 0, yet the values come out as a, b, c: each child
    // has its own slot by position. Each slot is an array, which keeps one child's values apart
    // from the next child's.
    kids[1]->succeed({Value("b")});
    kids[2]->succeed({Value("c")});
    EXPECT_EQ(dep->deferred_status(), "unknown");
    kids[0]->succeed({Value("a")});
    EXPECT_EQ(dep->deferred_status(), "succeeded");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(got, (Args{Value::array({Value("a")}), Value::array({Value("b")}), Value::array({Value("c")})}));
}

TEST(BrambleDependentTest, FailsAsSoonAsOneChildFails) {
    auto first = std::make_shared<DefaultDeferrable>();
    auto second = std::make_shared<DefaultDeferrable>();
    auto dep = DependentDeferrable::on({first, second});
    Args failed_with;
    int callbacks = 0;
    dep->errback([&](const Args& a) { failed_with = a; });
    dep->callback([&] { ++callbacks; });
    // The first child is still pending, so a failure does not wait for the rest. The errback gets
    // the failing child's values as they are, without the array used for success.
    second->fail({Value("e")});
    EXPECT_EQ(dep->deferred_status(), "failed");
    EXPECT_EQ(failed_with, Args{Value("e")});
    // A success that arrives after the failure must neither change the status nor start the
    // callback.
    first->succeed({Value(1)});
    EXPECT_EQ(dep->deferred_status(), "failed");
    EXPECT_EQ(callbacks, 0);
}

TEST(BrambleDependentTest, EdgeCasesOfTheChildren) {
    auto done1 = std::make_shared<DefaultDeferrable>();
    auto done2 = std::make_shared<DefaultDeferrable>();
    done1->succeed({Value(1)});
    // Success without values still fills a slot, with an empty array, so later slots keep matching
    // their children.
    done2->succeed();
    auto all_done = DependentDeferrable::on({done1, done2});
    EXPECT_EQ(all_done->deferred_status(), "succeeded") << "children that had succeeded already";
    EXPECT_EQ(all_done->deferred_args(), (Args{Value::array({Value(1)}), Value::array()}));

    // No child can ever report here, and the dependent is not treated as succeeded for lack of
    // children.
    EXPECT_EQ(DependentDeferrable::on({})->deferred_status(), "unknown") << "no children";

    auto pending = std::make_shared<DefaultDeferrable>();
    // The null stands behind a good child on purpose: registering while walking the list would
    // already have touched the first child when the null is found.
    EXPECT_THROW(DependentDeferrable::on({pending, nullptr}), std::invalid_argument);
    EXPECT_EQ(pending.use_count(), 1) << "no closure (holding a dependent) was left on the good child";

    auto a = std::make_shared<DefaultDeferrable>();
    auto b = std::make_shared<DefaultDeferrable>();
    auto dep_a = DependentDeferrable::on({a});
    auto dep_b = DependentDeferrable::on({b});
    a->succeed();
    EXPECT_EQ(dep_a->deferred_status(), "succeeded");
    EXPECT_EQ(dep_b->deferred_status(), "unknown") << "each dependent answers to its own children";
    b->succeed();
    EXPECT_EQ(dep_b->deferred_status(), "succeeded");
}

TEST(BrambleDependentTest, OnMakesTheSubclassItIsCalledFor) {
    struct Named : DependentDeferrable {
        std::string class_name() const override { return "Named"; }
    };
    auto child = std::make_shared<DefaultDeferrable>();
    // The template argument picks the type that is built, and the result comes back as that type
    // without a cast. The status check below shows that it is wired to its child like a plain
    // dependent.
    std::shared_ptr<Named> dep = DependentDeferrable::on<Named>({child});
    child->succeed();
    EXPECT_EQ(dep->class_name(), "Named");
    EXPECT_EQ(dep->deferred_status(), "succeeded");
}

TEST(BrambleDependentTest, ReportsWhileOnlyItsChildrenHoldItAndIsReleasedAfterwards) {
    auto child = std::make_shared<DefaultDeferrable>();
    int calls = 0;
    std::weak_ptr<Deferrable> watch;
    {
        auto dep = DependentDeferrable::on({child});
        dep->callback([&] { ++calls; });
        // Only a weak reference leaves this scope, so from then on the closures registered on the
        // child are what keeps the dependent alive.
        watch = dep->weak_from_this();
    }
    EXPECT_FALSE(watch.expired());
    // The closures are dropped once they have run, and the last hold on the dependent goes with
    // them, so it is already freed when this call returns.
    child->succeed();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(watch.expired());
}

TEST(BrambleDependentTest, ADependentAndAChildThatNothingElseHoldsAreFreed) {
    std::weak_ptr<Deferrable> dep_watch, pending_watch, settled_watch;
    {
        auto pending = std::make_shared<DefaultDeferrable>();
        auto settled = std::make_shared<DefaultDeferrable>();
        settled->succeed({Value(1)});
        // The pending child's closures hold the dependent. If the dependent object held that child
        // strongly in return, the two would form a cycle and stay alive after the scope ends.
        auto dep = DependentDeferrable::on({pending, settled});
        dep->callback([] {});
        dep_watch = dep->weak_from_this();
        pending_watch = pending;
        settled_watch = settled;
    }
    EXPECT_TRUE(pending_watch.expired());
    EXPECT_TRUE(dep_watch.expired());
    EXPECT_TRUE(settled_watch.expired());

    // Held from outside, the dependent keeps its children reachable, and a child that settles
    // later still counts.
    auto pending = std::make_shared<DefaultDeferrable>();
    auto settled = std::make_shared<DefaultDeferrable>();
    settled->succeed({Value("s")});
    auto dep = DependentDeferrable::on({pending, settled});
    // Only the dependent can keep this child now. Its place in the list must survive, or index 1
    // below would be missing.
    settled.reset();
    ASSERT_EQ(dep->children_deferrables().size(), 2u);
    ASSERT_TRUE(dep->children_deferrables()[1]) << "a child with an outcome is held";
    dep->children_deferrables()[0]->succeed({Value("p")});
    EXPECT_EQ(dep->deferred_status(), "succeeded");
    EXPECT_EQ(dep->deferred_args(), (Args{Value::array({Value("p")}), Value::array({Value("s")})}));
}

TEST(BrambleDependentTest, ItsChildrenListNeverHoldsANull) {
    // Kept only through the dependent: every child is reachable, and settling them through
    // the list settles the dependent.
    std::shared_ptr<DependentDeferrable> dep =
        DependentDeferrable::on({std::make_shared<DefaultDeferrable>(), std::make_shared<DefaultDeferrable>()});
    auto kids = dep->children_deferrables();
    ASSERT_EQ(kids.size(), 2u);
    for (const auto& k : kids) ASSERT_TRUE(k);
    // These copies hold the children too. Clearing them leaves the dependent as the only way to
    // reach the children before they are settled.
    kids.clear();
    dep->children_deferrables()[1]->succeed({Value("b")});
    dep->children_deferrables()[0]->succeed({Value("a")});
    EXPECT_EQ(dep->deferred_status(), "succeeded");
    EXPECT_EQ(dep->deferred_args(), (Args{Value::array({Value("a")}), Value::array({Value("b")})}));

    // Reached through the object itself once the answer of `on` is gone, with one unsettled
    // child let go: that child is left out, not handed out as a null.
    auto kept = std::make_shared<DefaultDeferrable>();
    std::weak_ptr<Deferrable> inner;
    {
        // The second child has no holder besides what `on` returns, so it goes at the end of this
        // scope, while the first lives on through kept.
        auto other = DependentDeferrable::on({kept, std::make_shared<DefaultDeferrable>()});
        inner = other->weak_from_this();
    }
    auto object = std::dynamic_pointer_cast<DependentDeferrable>(inner.lock());
    ASSERT_TRUE(object) << "the kept child's closures hold the dependent";
    EXPECT_EQ(object->children_deferrables(), (std::vector<std::shared_ptr<Deferrable>>{kept}));
}

// Children settled at the same moment from their own threads: the dependent settles exactly
// once, with every child's values, whichever report comes last.
TEST(BrambleDependentTest, ChildrenSettledOnSeveralThreadsSettleItOnce) {
    constexpr int kChildren = 6;
    constexpr int kRounds = 150;
    struct Case {
        const char* what;
        int failing;  // index of the child that fails, or -1
    };
    for (const Case& c : {Case{"all succeed", -1}, Case{"one fails", 2}}) {
        SCOPED_TRACE(c.what);
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::shared_ptr<Deferrable>> kids;
            for (int i = 0; i < kChildren; ++i) kids.push_back(std::make_shared<DefaultDeferrable>());
            auto dep = DependentDeferrable::on(kids);
            // The closures run on whichever child's thread settles the dependent, hence the
            // atomics.
            std::atomic<int> successes{0}, failures{0};
            dep->callback([&] { ++successes; });
            dep->callback([&] { ++successes; });
            dep->errback([&] { ++failures; });
            // Acts as a starting line: each thread counts itself in and waits until all six have,
            // which brings the settling calls as close together as possible.
            std::atomic<int> ready{0};
            std::vector<std::thread> threads;
            for (int i = 0; i < kChildren; ++i) {
                // The index is captured by value because the loop goes on changing its own i while
                // the threads start.
                threads.emplace_back([&, i] {
                    ++ready;
                    while (ready.load() < kChildren) std::this_thread::yield();
                    if (i == c.failing) kids[i]->fail({Value("e")});
                    else kids[i]->succeed({Value(i)});
                });
            }
            for (auto& t : threads) t.join();
            if (c.failing < 0) {
                // Two callbacks are registered, so settling once gives 2, while a lost last report
                // would leave 0.
                ASSERT_EQ(successes.load(), 2) << "round " << round;
                ASSERT_EQ(failures.load(), 0);
                ASSERT_EQ(dep->deferred_status(), "succeeded");
                ASSERT_EQ(dep->deferred_args()->size(), std::size_t(kChildren));
                for (int i = 0; i < kChildren; ++i) ASSERT_EQ(dep->deferred_args()->at(i), Value::array({Value(i)}));
            } else {
                ASSERT_EQ(successes.load(), 0) << "round " << round;
                ASSERT_EQ(failures.load(), 1);
                ASSERT_EQ(dep->deferred_status(), "failed");
                // Child 2 fails among five that succeed. Whether their reports come before or
                // after its own, the outcome must be its single value.
                ASSERT_EQ(dep->deferred_args(), Args{Value("e")});
            }
        }
    }
}

TEST_F(BrambleThreadAwareTest, DependentOverThreadAwareChildrenSettlesOnTheirQueue) {
    auto child = std::make_shared<ThreadAwareDeferrable>();
    std::shared_ptr<DependentDeferrable> dep;
    // Building it on the worker makes the closures it registers on the child belong to that queue.
    worker->sync([&] { dep = DependentDeferrable::on({child}); });
    dep->callback(note("dep", worker));  // plain dependent: runs where the outcome is set
    std::promise<void> gate;
    // Holds up the serial worker, so the child's closure queues behind this job. Without it the
    // worker could settle the dependent before the status is checked.
    worker->async([opened = gate.get_future().share()] { opened.wait(); });
    child->succeed({Value("x")});
    EXPECT_EQ(dep->deferred_status(), "unknown") << "the child's closure is a job on the worker queue";
    // Has to come before settle(worker), which would otherwise wait behind a job that cannot end.
    gate.set_value();
    settle(worker);
    EXPECT_EQ(dep->deferred_status(), "succeeded");
    EXPECT_EQ(seen(), (std::vector<std::string>{"dep [\"x\"]"}));
}

// ---- futures

struct Client : Bramble::Reactor::Future {};

TEST(BrambleFutureTest, AttachesClosuresToDeferrablesOnly) {
    Client c;
    std::vector<std::string> log;
    // Each run records the name and the number of values, so "failure2" means that the failure
    // closure ran with two.
    auto note = [&](std::string name) {
        return Block([&log, name](const Args& a) { log.push_back(name + std::to_string(a.size())); });
    };

    // Work yielding a deferrable, with a trailing closure only.
    auto d = std::make_shared<DefaultDeferrable>();
    // The closures follow the work in the order success, failure, trailing, and an empty Block
    // stands for one that is not given.
    Value got = c.future([&] { return d; }, Block(), Block(), note("trailing"));
    EXPECT_EQ(got.as_object(), d);
    EXPECT_TRUE(log.empty());
    d->succeed({Value(1)});
    EXPECT_EQ(log, (std::vector<std::string>{"trailing1"}));

    // Already succeeded, success closure: runs during the call.
    log.clear();
    EXPECT_EQ(c.future(d, note("success")).as_object(), d);
    EXPECT_EQ(log, (std::vector<std::string>{"success1"}));

    // Success and trailing: only success is registered.
    log.clear();
    auto e = std::make_shared<DefaultDeferrable>();
    c.future(e, note("success"), Block(), note("trailing"));
    e->succeed();
    EXPECT_EQ(log, (std::vector<std::string>{"success0"}));

    // Failure only: nothing is registered for success, trailing included.
    log.clear();
    auto f = std::make_shared<DefaultDeferrable>();
    // The trailing closure stands in for success only when neither of the other two is given, so a
    // failure closure alone is enough to switch it off.
    c.future(f, Block(), note("failure"), note("trailing"));
    f->succeed();
    EXPECT_TRUE(log.empty());
    auto g = std::make_shared<DefaultDeferrable>();
    // A fresh deferrable is needed because f already has its outcome. The same closures now meet a
    // failure, and only the failure closure runs.
    c.future(g, Block(), note("failure"), note("trailing"));
    g->fail({Value("x"), Value("y")});
    EXPECT_EQ(log, (std::vector<std::string>{"failure2"}));
}

TEST(BrambleFutureTest, PlainValuesPassThroughAndDeferrablesInsideValuesAreFound) {
    Client c;
    int calls = 0;
    Block count([&] { ++calls; });
    // The same counter is passed in all three closure positions, so calls staying at 0 shows that
    // none was used for this value or the two results below.
    EXPECT_EQ(c.future(Value(42), count, count, count), Value(42));
    platform::Closure work = [](const Args&) { return Value("made"); };
    // A closure inside a Value is run as work and its result is returned, not the closure itself.
    EXPECT_EQ(c.future(Value(work), count, count, count), Value("made"));
    EXPECT_EQ(c.future([] { return Value(); }, count, count, count), Value());
    EXPECT_EQ(calls, 0);
    auto d = std::make_shared<DefaultDeferrable>();
    EXPECT_EQ(c.future([&] { return Value(platform::ObjectRef(d)); }, Block(), Block(), count).as_object(), d)
        << "work yielding a deferrable inside a Value";
    d->succeed();
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace bramble_test
