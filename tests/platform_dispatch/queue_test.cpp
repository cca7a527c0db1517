/*
 * Checks the dispatch queues by what their items do: order on a serial queue, overlap on
 * concurrent ones, sync, delays, failures and reserved work. Items on the main queue run only
 * while the test's own thread turns the main loop, so those tests pump it with run_main_until or
 * spin, while work on other queues is awaited through a Countdown, a future or an empty sync. Most
 * closures capture locals of the test by reference, so a test has to see its items finish before
 * it returns. Delay tests put a ManualClock in place, and time then moves only through advance().
 */
#include "platform/dispatch/queue.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"

namespace dispatch_test {
namespace {

using QueueTest = MainLoopTest;

// Waits (real time, bounded) for a count reached on other threads.
class Countdown {
public:
    explicit Countdown(int n) : left_(n) {}
    void hit() {
        std::lock_guard lock(m_);
        // Notified with the mutex still held: the waiter needs that mutex to leave wait(), so it
        // cannot destroy this object on its stack while cv_ is being used here.
        if (--left_ <= 0) cv_.notify_all();
    }
    bool wait(double limit = 5.0) {
        std::unique_lock lock(m_);
        // The predicate is checked before sleeping, so hits that came before the wait count too.
        // The answer is false when the limit passes first.
        return cv_.wait_for(lock, std::chrono::duration<double>(limit), [&] { return left_ <= 0; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int left_;
};

TEST_F(QueueTest, SerialQueueRunsOneItemAtATimeInOrder) {
    auto q = make_serial_queue("serial.order");
    EXPECT_EQ(q->label(), "serial.order");
    EXPECT_EQ(q->kind(), Queue::Kind::Serial);
    // Has no lock of its own: the items are kept apart by the serial queue alone, and the mutex
    // inside `done` makes their writes visible to the test thread.
    std::vector<int> order;
    std::atomic<int> running{0}, most{0};
    constexpr int kItems = 500;
    Countdown done(kItems);
    for (int i = 0; i < kItems; ++i) {
        q->async([&, i] {
            int now_running = ++running;
            int seen = most.load();
            // Raises `most` to the highest overlap seen. A failed exchange reloads `seen`, so the
            // loop ends once `most` is at least this item's number: two items at once would make
            // `running` 2 and leave 2 here.
            while (now_running > seen && !most.compare_exchange_weak(seen, now_running)) {}
            order.push_back(i);
            --running;
            // Last in the item, because the test may read `order` and leave its frame as soon as
            // the final hit is counted.
            done.hit();
        });
    }
    ASSERT_TRUE(done.wait());
    EXPECT_EQ(most.load(), 1);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) EXPECT_EQ(order[i], i);
}

TEST_F(QueueTest, ConcurrentQueuesRunItemsAtTheSameTime) {
    for (auto q : {make_concurrent_queue("concurrent.together"), global_queue()}) {
        constexpr int kItems = 4;
        // Each item waits for all others to have started: only concurrent running finishes.
        std::mutex m;
        std::condition_variable cv;
        int started = 0;
        Countdown done(kItems);
        for (int i = 0; i < kItems; ++i) {
            q->async([&] {
                std::unique_lock lock(m);
                ++started;
                cv.notify_all();
                // Waiting gives up `m`, so the other items can enter and count themselves. An item
                // that sees fewer than four starts within five seconds makes no hit, and the
                // countdown then stays above zero.
                bool all = cv.wait_for(lock, std::chrono::seconds(5), [&] { return started == kItems; });
                lock.unlock();  // `m` is gone once the test saw the last hit
                if (all) done.hit();
            });
        }
        EXPECT_TRUE(done.wait(10)) << q->label();
    }
}

TEST_F(QueueTest, SerialSyncWaitsForEarlierItemsAndHoldsLaterOnes) {
    auto q = make_serial_queue("serial.sync");
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::vector<std::string> trace;
    q->async([&, gate] {
        gate.wait();
        trace.push_back("earlier");
    });
    // The gate is opened from another thread because this one goes on to block in sync(), which
    // cannot return before the gated item has ended.
    std::thread releaser([&] { release.set_value(); });
    q->sync([&] {
        trace.push_back("sync");
        // Queued before the nested sync but traced after it: the queue is held by the running
        // block, so this item has to wait until that block returns.
        q->async([&] { trace.push_back("later"); });
        // Inline because this thread holds the queue: waiting would never end.
        q->sync([&] { trace.push_back("nested sync"); });
    });
    // An empty sync serves as a barrier: it returns after "later", which was queued ahead of it,
    // so `trace` is complete and can be read without a lock.
    q->sync([] {});
    releaser.join();
    EXPECT_EQ(trace, (std::vector<std::string>{"earlier", "sync", "nested sync", "later"}));
}

TEST_F(QueueTest, SyncHandsExceptionsBackToTheCaller) {
    auto serial = make_serial_queue("serial.throws");
    for (auto q : {serial, make_concurrent_queue("concurrent.throws"), main_queue()}) {
        EXPECT_THROW(q->sync([] { throw std::runtime_error("back to caller"); }), std::runtime_error)
            << q->label();
    }
    bool after = false;
    serial->sync([&] { after = true; });  // the queue was released despite the exception
    EXPECT_TRUE(after);

    std::atomic<bool> caught{false};
    // Here the exception has to cross threads: it is thrown by the item on the main thread and
    // must come out of the sync() call blocked in this one.
    std::thread other([&] {
        try {
            main_queue()->sync([] { throw std::runtime_error("from main"); });
        } catch (const std::runtime_error& e) {
            caught = std::string(e.what()) == "from main";
        }
    });
    // The loop is turned before the join. Joining first would hang, as the other thread waits for
    // an item that only this thread can run.
    ASSERT_TRUE(run_main_until([&] { return caught.load(); }));
    other.join();
}

TEST_F(QueueTest, MainSyncFromAnotherThreadRunsOnTheMainThread) {
    std::atomic<int> ran_on_main{0};
    std::atomic<int> finished{0};
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                main_queue()->sync([&] {
                    if (RunLoop::is_main_thread() && current_queue() == main_queue()) ++ran_on_main;
                });
            // Counted after a thread's last sync() has returned, so once all four are in, the
            // joins below no longer depend on the loop being turned.
            ++finished;
        });
    }
    ASSERT_TRUE(run_main_until([&] { return finished == kThreads; }));
    for (auto& t : threads) t.join();
    EXPECT_EQ(ran_on_main.load(), kThreads * 20);

    bool inline_ran = false;
    main_queue()->sync([&] { inline_ran = true; });  // on the main thread: no loop needed
    EXPECT_TRUE(inline_ran);
}

TEST_F(QueueTest, CurrentQueueAnswersTheQueueOfTheRunningItem) {
    auto serial = make_serial_queue("serial.current");
    auto concurrent = make_concurrent_queue("concurrent.current");
    EXPECT_EQ(current_queue(), main_queue());

    struct Case {
        QueuePtr queue;
        bool use_sync;
    };
    for (const auto& c : std::vector<Case>{{serial, false}, {serial, true}, {concurrent, false},
                                           {concurrent, true}, {global_queue(), false}}) {
        std::promise<QueuePtr> seen;
        auto work = [&] { seen.set_value(current_queue()); };
        if (c.use_sync) c.queue->sync(work);
        else c.queue->async(work);
        // Taking the future after the work may already have run is fine, since a promise keeps its
        // value until it is asked for.
        auto f = seen.get_future();
        ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(f.get(), c.queue) << c.queue->label() << (c.use_sync ? " sync" : " async");
    }
    EXPECT_EQ(current_queue(), main_queue());

    // Nested: a serial item syncing onto another queue sees that queue, then its own again.
    std::promise<std::vector<QueuePtr>> nested;
    serial->async([&] {
        std::vector<QueuePtr> v{current_queue()};
        // The serial item is blocked here until the inner one ends, so the push into its local `v`
        // needs no lock.
        concurrent->sync([&] { v.push_back(current_queue()); });
        v.push_back(current_queue());
        nested.set_value(v);
    });
    auto nf = nested.get_future();
    ASSERT_EQ(nf.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(nf.get(), (std::vector<QueuePtr>{serial, concurrent, serial}));

    QueuePtr in_main;
    main_queue()->async([&] { in_main = current_queue(); });
    ASSERT_TRUE(run_main_until([&] { return in_main != nullptr; }));
    EXPECT_EQ(in_main, main_queue());

    QueuePtr on_plain_thread;
    std::thread([&] { on_plain_thread = current_queue(); }).join();
    // A thread that runs no queue's item still gets an answer, the global queue, and not null.
    EXPECT_EQ(on_plain_thread, global_queue());
}

TEST_F(QueueTest, AfterWaitsForTheClock) {
    auto clk = std::make_shared<ManualClock>();
    ScopedClock scoped(clk);
    auto serial = make_serial_queue("serial.after");
    std::atomic<int> serial_runs{0};
    int main_runs = 0;
    serial->after(5, [&] { ++serial_runs; });
    main_queue()->after(5, [&] { ++main_runs; });
    // Stops just short of the deadline: 4.9 of 5 seconds. The later step of 0.2 brings the clock
    // to 5.1 and makes both items due.
    clk->advance(4.9);
    // Flushes the serial queue, as spin() does for the main one, so the zeros below mean that
    // nothing was queued, not that an item had yet to run.
    serial->sync([] {});
    spin();
    EXPECT_EQ(serial_runs.load(), 0);
    EXPECT_EQ(main_runs, 0);
    clk->advance(0.2);
    serial->sync([] {});  // the due item was queued before advance() returned
    spin();
    EXPECT_EQ(serial_runs.load(), 1);
    EXPECT_EQ(main_runs, 1);

    serial->after(-1, [&] { ++serial_runs; });  // already due
    main_queue()->after(0, [&] { ++main_runs; });
    // The clock is not advanced for this pair: a negative and a zero delay are due at the time
    // they are asked for.
    ASSERT_TRUE(run_main_until([&] { return serial_runs == 2 && main_runs == 2; }));
}

TEST_F(QueueTest, AfterOnMainRunsOnALaterTurnNotInsideTheCaller) {
    bool ran = false;
    main_queue()->async([&] {
        // Even with no delay the item must not run inside this call, which the check on the next
        // line would notice.
        main_queue()->after(0.0, [&] { ran = true; });
        EXPECT_FALSE(ran);
    });
    ASSERT_TRUE(run_main_until([&] { return ran; }));
}

TEST_F(QueueTest, ExceptionsInAsyncItemsAreLoggedAndTheQueueGoesOn) {
    for (auto q : {make_serial_queue("serial.boom"), make_concurrent_queue("concurrent.boom")}) {
        LogCapture log;
        // One count is for the destruction of the failed item and one for the item queued behind
        // it.
        Countdown done(2);
        // Signals when the failed item is destroyed, which happens after its barrier logged.
        std::shared_ptr<void> token(nullptr, [&](void*) { done.hit(); });
        q->async([token] { throw std::runtime_error("item failed"); });
        // Drops the test's own reference, so that the copy held by the item is the last one.
        // Otherwise the token would live until the end of the scope and the count would never be
        // reached.
        token.reset();
        q->async([&] { done.hit(); });
        ASSERT_TRUE(done.wait()) << q->label();
        EXPECT_NE(log.text().find("dispatch: work item on queue \"" + q->label() + "\": item failed"),
                  std::string::npos)
            << q->label();
    }
}

TEST_F(QueueTest, PostingFromManyThreadsLosesNothing) {
    auto serial = make_serial_queue("serial.stress");
    auto concurrent = make_concurrent_queue("concurrent.stress");
    constexpr int kThreads = 8, kEach = 300;
    std::atomic<int> serial_count{0}, concurrent_count{0}, main_count{0};
    int serial_plain = 0;  // touched only on the serial queue: a race here is a bug
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                serial->async([&] {
                    ++serial_plain;
                    // Raised after the plain counter, so once all items are counted here, their
                    // changes to `serial_plain` are done as well.
                    ++serial_count;
                });
                concurrent->async([&] { ++concurrent_count; });
                main_queue()->async([&] { ++main_count; });
                if (i % 50 == 0) serial->sync([&] { ++serial_plain; });
            }
        });
    }
    // Joining before the loop is turned works here because the threads only post to the main
    // queue; the one sync they make is on the serial queue.
    for (auto& t : threads) t.join();
    constexpr int kTotal = kThreads * kEach;
    ASSERT_TRUE(run_main_until([&] {
        return serial_count == kTotal && concurrent_count == kTotal && main_count == kTotal;
    }));
    // Read on the serial queue itself, where the counter is owned. The sum is 8 * 300 = 2400 async
    // items plus 8 * 6 = 48 syncs, made at i = 0, 50, 100, 150, 200 and 250, so 2448.
    serial->sync([&] { EXPECT_EQ(serial_plain, kTotal + kThreads * (kEach / 50)); });
}

// Reserved work is a main-queue item like any other: it runs on the main thread, as an item of
// the main queue, in the order it was handed over among the items queued around it, whichever
// thread handed it over, and it may be handed over again once it runs.
TEST_F(QueueTest, ReservedWorkRunsAsAMainQueueItemInTheOrderItWasHandedOver) {
    // An item that is its own object: post() hands over this very instance, so it has to stay
    // alive until its last run. Both instances live in the test's frame, which waits for all their
    // entries.
    struct Marked final : ReservedWork {
        std::vector<std::string>* order = nullptr;
        std::string name;
        int again = 0;  // more times it hands itself over as it runs
        bool on_main = false, main_current = false;

    private:
        void run() override {
            on_main = RunLoop::is_main_thread();
            main_current = current_queue()->is_main();
            order->push_back(name);
            if (again > 0) {
                // Lowered before the object posts itself again, so with `again` at 1 the second
                // run hands over nothing more. The plain item is queued first and therefore shows
                // up ahead of that second run.
                --again;
                main_queue()->async([this] { order->push_back(name + " queued after it"); });
                post();
            }
        }
    };
    std::vector<std::string> order;
    Marked here, there;
    here.order = there.order = &order;
    here.name = "reserved";
    there.name = "reserved from another thread";
    here.again = 1;
    main_queue()->async([&] { order.push_back("item 1"); });
    here.post();
    main_queue()->async([&] { order.push_back("item 2"); });
    // Joined at once, so that the hand-over from the other thread surely falls between item 2 and
    // item 3.
    std::thread([&] { there.post(); }).join();
    main_queue()->async([&] { order.push_back("item 3"); });
    // Seven entries: three plain items, the first run of each reserved object, the item queued
    // from `here`, and the second run of `here`.
    ASSERT_TRUE(run_main_until([&] { return order.size() == 7; }));
    EXPECT_EQ(order, (std::vector<std::string>{"item 1", "reserved", "item 2", "reserved from another thread", "item 3",
                                               "reserved queued after it", "reserved"}));
    EXPECT_TRUE(here.on_main && there.on_main);
    EXPECT_TRUE(here.main_current && there.main_current);
}

}  // namespace
}  // namespace dispatch_test
