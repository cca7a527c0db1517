#include "platform/dispatch/process_wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/dispatch/run_loop.h"
#include "support/wait.h"

using platform::dispatch::RunLoop;

namespace {

// Runs `sh -c script` with the main loop's wait; the loop meanwhile serves `during`.
platform::ProcessResult run_serving(const std::string& script) {
    platform::ProcessOptions options;
    options.wait = platform::dispatch::main_loop_process_wait();
    options.timeout = 20;
    return platform::run_process({"/bin/sh", "-c", script}, options);
}

}  // namespace

TEST(MainLoopProcessWait, TheLoopServesWorkAndTimersWhileAChildRuns) {
    auto& loop = RunLoop::main();
    int timers = 0, posted = 0;
    // A timer that keeps re-arming itself at once, as a transfer engine's may, and one later.
    std::function<void()> rearm = [&] {
        if (++timers < 50) loop.add_timer(platform::dispatch::now(), rearm);
    };
    loop.add_timer(platform::dispatch::now(), rearm);
    loop.post([&] { ++posted; });
    auto r = run_serving("sleep 0.3; echo done; exec 1>&-; sleep 0.2");
    EXPECT_TRUE(r.succeeded()) << r.start_error;
    EXPECT_EQ(r.output, "done\n");
    EXPECT_EQ(posted, 1);
    EXPECT_EQ(timers, 50);
}

TEST(MainLoopProcessWait, AStopMeantForAnEnclosingRunReachesIt) {
    auto& loop = RunLoop::main();
    bool inner_done = false;
    loop.post([&] {
        loop.stop();  // meant for the run below, asked while the child runs
    });
    loop.post([&] {
        auto r = run_serving("sleep 0.2; echo x");
        inner_done = r.succeeded();
    });
    // The first item stops this run... unless the child's wait swallowed the stop.
    auto result = loop.run_for(10);
    EXPECT_EQ(result, RunLoop::RunResult::Stopped);
    loop.run_for(1);
    EXPECT_TRUE(inner_done);
}

// A save's file work (write, fsync, rename) runs aside; the loop meanwhile keeps serving its
// transfers. Made slow here by a sleep, as a busy disk makes an fsync. What the loop serves
// may save too: its file work gets a thread of its own, and both ends are seen.
TEST(MainLoopProcessWait, TheLoopServesWorkWhileFileWorkGoesOnAside) {
    auto& loop = RunLoop::main();
    platform::set_default_process_wait([] { return platform::dispatch::main_loop_process_wait(); });
    std::atomic<bool> working{true}, served{false};
    bool served_during_work = false, nested_done = false;
    loop.post([&] {
        platform::do_aside_and_wait([&] { nested_done = true; });
        served_during_work = working;
        served = true;
    });
    // The work lasts until the loop has served the post, or at most a bound: a loop that is not
    // served while the work goes on fails below, in seconds.
    platform::AsideWork slow([&] {
        testsupport::eventually([&] { return served.load(); });
        working = false;
    });
    slow.wait();
    EXPECT_FALSE(working);
    EXPECT_TRUE(nested_done);
    EXPECT_TRUE(served_during_work);

    // What the work throws reaches the one who waits for it.
    platform::AsideWork failing([] { throw std::runtime_error("disk gone"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);
    platform::set_default_process_wait(nullptr);
}

TEST(MainLoopProcessWait, WorkWaitedForAtOnceGoesAsideOnlyWhileALoopIsServed) {
    auto& loop = RunLoop::main();
    for (bool serving : {true, false}) {
        SCOPED_TRACE(serving ? "with the loop's wait" : "without a wait");
        if (serving) platform::set_default_process_wait([] { return platform::dispatch::main_loop_process_wait(); });
        std::atomic<bool> working{true}, served{false};
        bool served_during_work = false;
        if (serving)
            loop.post([&] {
                served_during_work = working;
                served = true;
            });
        std::thread::id worker;
        platform::do_aside_and_wait([&] {
            worker = std::this_thread::get_id();
            if (serving) testsupport::eventually([&] { return served.load(); });
            working = false;
        });
        EXPECT_FALSE(working);
        EXPECT_EQ(served_during_work, serving);
        EXPECT_EQ(worker == std::this_thread::get_id(), !serving);
        EXPECT_THROW(platform::do_aside_and_wait([] { throw std::runtime_error("disk gone"); }), std::runtime_error);
        platform::set_default_process_wait(nullptr);
    }
}


// A wait step that fails (the display gone under a presenter's wait, memory that is not there)
// ends the child's wait by a throw. Nothing of that wait may stay behind: the loop's watches on
// the child's pipes point into the finished frame, and the child is ended and reaped.
TEST(MainLoopProcessWait, AWaitEndedByAThrowLeavesNoWatchAndNoChildBehind) {
    struct FailingOnce : platform::dispatch::RunLoopWaiter {
        int calls = 0;
        nfds_t watched = 0;
        int wait(pollfd* fds, nfds_t count, const timespec* timeout) override {
            watched = count;
            if (++calls == 1) throw std::runtime_error("display gone");
            return ::ppoll(fds, count, timeout, nullptr);
        }
    };
    auto& loop = RunLoop::main();
    auto waiter = std::make_shared<FailingOnce>();
    auto previous = loop.set_waiter(waiter);
    int child = 0;
    platform::ProcessOptions options;
    options.wait = platform::dispatch::main_loop_process_wait();
    options.timeout = 20;
    options.on_start = [&](int pid) { child = pid; };
    EXPECT_THROW(platform::run_process({"/bin/sh", "-c", "echo started; exec sleep 30"}, options), std::runtime_error);
    EXPECT_EQ(waiter->watched, 2u) << "the loop's own descriptor and the child's output";

    loop.run_until(platform::dispatch::now());
    EXPECT_EQ(waiter->watched, 1u) << "a watch of the finished wait is still there";
    loop.set_waiter(previous);
    ASSERT_GT(child, 0);
    EXPECT_EQ(::kill(child, 0), -1) << "the child still runs, or was never reaped";
    EXPECT_FALSE(platform::signal_child(child, 0)) << "the child is still counted as running";
}

// Work set aside may use what its owner's frame holds; it ends before that frame does, also when
// the wait that served the loop meanwhile failed, and when the owner unwinds without waiting.
TEST(MainLoopProcessWait, WorkSetAsideNeverOutlivesItsOwner) {
    platform::set_default_process_wait([] {
        return platform::ProcessWait([](pollfd*, std::size_t, int) -> int { throw std::runtime_error("loop failed"); });
    });
    for (bool waited : {true, false}) {
        SCOPED_TRACE(waited ? "the wait throws" : "the owner unwinds");
        std::atomic<bool> ended{false};
        try {
            platform::AsideWork work([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                ended = true;
            });
            if (waited) work.wait();
            throw std::logic_error("owner fails");
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), waited ? "loop failed" : "owner fails");
        }
        EXPECT_TRUE(ended) << "the work was still running when its owner's frame ended";
    }
    platform::set_default_process_wait(nullptr);
}
