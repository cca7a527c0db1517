/*
 * Checks a queue that matches pushed items with pop callbacks, in order on both sides, whichever
 * arrives first. Pushes and callbacks are handled on the queue's serial work queue, so a test
 * submits its calls, waits with `settle_queue` and then looks at the size or at what the recorders
 * wrote.
 */
#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "bramble/reactor/queue.h"
#include "helpers.h"

namespace bramble_test {
namespace {

using Bramble::Reactor::Queue;

class BrambleWorkQueueTest : public ClockTest {
protected:
    std::shared_ptr<Queue> q = Queue::create();
    // Guards `got`, which callbacks fill on the work queue while the test reads it from its own
    // thread.
    std::mutex m;
    std::vector<std::string> got;

    // A pop callback that records its arguments and where it ran.
    Block recorder(const std::string& name) {
        return Block([this, name](const Args& a) {
            std::string line = name + ":";
            for (const auto& v : a) line += " " + v.to_text();
            // The mark makes the comparison of recorded lines fail if a callback ran elsewhere.
            if (dispatch::current_queue() != q->work_queue()) line += " (wrong queue)";
            std::lock_guard lock(m);
            got.push_back(line);
        });
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(m);
        return got;
    }
    void settle_queue() { settle(q->work_queue()); }
};

TEST_F(BrambleWorkQueueTest, PushedItemsArePoppedOldestFirst) {
    EXPECT_TRUE(q->empty());
    EXPECT_EQ(q->size(), 0u);
    q->push({Value("a"), Value("b"), Value("c")});
    settle_queue();
    EXPECT_FALSE(q->empty());
    EXPECT_EQ(q->size(), 3u);

    q->pop(recorder("first"));
    // Extra arguments follow the popped item, hence "b extra 7".
    q->pop(recorder("second"), {Value("extra"), Value(7)});
    settle_queue();
    EXPECT_EQ(seen(), (std::vector<std::string>{"first: a", "second: b extra 7"}));
    EXPECT_EQ(q->size(), 1u);
}

TEST_F(BrambleWorkQueueTest, WaitingPopsAreServedInOrderByLaterPushes) {
    q->pop(recorder("oldest"));
    q->pop(recorder("middle"));
    settle_queue();
    EXPECT_TRUE(seen().empty()) << "nothing to hand out yet";

    q->pop(recorder("newest"));
    q->push({});  // no items: serves nobody
    settle_queue();
    EXPECT_TRUE(seen().empty());

    // Three pops are waiting for four items: a and b go to the two oldest, c to the newest, and d
    // stays.
    q->push({Value("a"), Value("b")});
    q->push({Value("c"), Value("d")});
    settle_queue();
    EXPECT_EQ(seen(), (std::vector<std::string>{"oldest: a", "middle: b", "newest: c"}));
    EXPECT_EQ(q->size(), 1u) << "d is left over";
}

TEST_F(BrambleWorkQueueTest, CallbacksMayUseTheQueue) {
    std::promise<std::size_t> size_inside;
    q->pop([&](const Args& a) {
        // The item 1 is already taken out and 10 is still there, so the size is 1. It is read
        // before the push below, which adds 1 + 1 = 2 behind the 10.
        std::size_t n = q->size();
        q->push({Value(a.at(0).as_int() + 1)});
        size_inside.set_value(n);
    });
    q->push({Value(1), Value(10)});
    auto f = size_inside.get_future();
    // A limited wait turns a deadlock inside the callback into a failed test instead of a hang.
    ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(f.get(), 1u);
    // The promise was set after the inner push was submitted, so this wait covers that push too.
    settle_queue();
    EXPECT_EQ(q->size(), 2u);
    q->pop(recorder("next"));
    q->pop(recorder("then"));
    settle_queue();
    EXPECT_EQ(seen(), (std::vector<std::string>{"next: 10", "then: 2"}));
}

TEST_F(BrambleWorkQueueTest, AFailingCallbackDoesNotCostTheOthersTheirItems) {
    q->pop([] { throw std::runtime_error("pop callback broke"); });
    q->pop(recorder("survivor"));
    // Capturing must start before the push, because that is what makes the failing callback run.
    LogCapture log;
    q->push({Value("a"), Value("b")});
    settle_queue();
    // The item "a" went to the callback that threw and is not handed out again.
    EXPECT_EQ(seen(), (std::vector<std::string>{"survivor: b"}));
    EXPECT_EQ(count_of(log.text(), "pop callback broke"), 1);
}

TEST_F(BrambleWorkQueueTest, PopWithoutACallbackIsRefused) {
    EXPECT_THROW(q->pop(Block()), std::invalid_argument);
}

TEST_F(BrambleWorkQueueTest, PendingWorkHoldsTheQueueUnlessWeakCallbacksAreOn) {
    struct Case {
        Value flag;
        bool released;
    };
    const Case cases[] = {{Value(), false}, {Value(true), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flag.describe());
        Bramble::set_use_weak_callbacks(c.flag);
        auto queue = Queue::create();
        // Kept separately so the test can still wait on the work queue after giving up its
        // reference to `queue`.
        auto work = queue->work_queue();
        std::promise<void> gate;
        auto opened = gate.get_future().share();
        work->async([opened] { opened.wait(); });  // holds the push back
        queue->push({Value(1)});
        std::weak_ptr<Queue> watch = queue;
        queue.reset();
        // The push is still stuck behind the gate. With the flag unset it keeps the queue alive;
        // with the flag on the queue is gone at once.
        EXPECT_EQ(watch.expired(), c.released);
        gate.set_value();
        settle(work);
        // Once the pending push has run, nothing holds the queue in either case.
        EXPECT_TRUE(watch.expired());
    }
}

}  // namespace
}  // namespace bramble_test
