/*
 * Drives the main thread's run loop through posted work, descriptor watches, timers, stops and
 * nested runs. Handlers of the main loop run on the thread that turns it, inside run_until or the
 * helpers, so most state they share with a test is plain locals. That loop is shared by the tests
 * of the process: a watch whose handler refers to a test's locals has to be gone before the test
 * ends. Timer order is checked under a ManualClock, where nothing becomes due until advance() is
 * called, and runs that wait for a stop carry a deadline so that they end in any case.
 */
#include "platform/dispatch/run_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "support/pipe.h"
#include "platform/dispatch/queue.h"

namespace dispatch_test {
namespace {

using RunLoopTest = MainLoopTest;

using testsupport::Pipe;

TEST_F(RunLoopTest, MainQueueKeepsOrderOfEachPoster) {
    std::vector<int> seen;
    std::mutex m;
    constexpr int kPerThread = 200;
    std::vector<std::thread> posters;
    for (int t = 1; t <= 3; ++t) {
        // Each value carries its poster and its place: t * 1000 + i makes 2005 the item 5 of
        // poster 2. This works while kPerThread stays at or below 1000.
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                main_queue()->async([&, v = t * 1000 + i] {
                    std::lock_guard lock(m);
                    seen.push_back(v);
                });
        });
    }
    // The test thread is poster 0, with plain values from 0 to 199, and it posts while the other
    // three do.
    for (int i = 0; i < kPerThread; ++i) main_queue()->async([&, i] { seen.push_back(i); });
    for (auto& p : posters) p.join();
    ASSERT_TRUE(run_main_until([&] {
        std::lock_guard lock(m);
        return seen.size() == 4 * kPerThread;
    }));
    // Starting at -1 makes 0 the first value accepted from a poster. How the posters interleave is
    // left open; a gap, a repeat or a swap within one poster's items fails.
    std::vector<int> last(4, -1);
    for (int v : seen) {
        int who = v / 1000, i = v % 1000;
        EXPECT_EQ(i, last[who] + 1) << "poster " << who << " out of order";
        last[who] = i;
    }
}

TEST_F(RunLoopTest, NestedRunUntilServesLaterMainQueueItems) {
    std::vector<std::string> trace;
    main_queue()->async([&] {
        trace.push_back("outer begins");
        // A local of the running item, used by the item posted next. That is sound only because
        // the outer item does not return until the flag is set.
        bool inner_done = false;
        main_queue()->async([&] {
            trace.push_back("posted from outer");
            // Two runs are active here: the one that serves the outer item and the one the outer
            // item started while it waits.
            EXPECT_EQ(RunLoop::main().depth(), 2);
            inner_done = true;
        });
        // The agent's wait: one deadline, polled until the flag is set.
        auto deadline = deadline_in(0.002);
        while (!inner_done) RunLoop::current().run_until(deadline);
        trace.push_back("outer ends");
    });
    // Queued before the loop turns at all, so it stands ahead of anything the first item posts
    // while running.
    main_queue()->async([&] { trace.push_back("second"); });
    ASSERT_TRUE(run_main_until([&] { return trace.size() == 4; }));
    // FIFO holds across the nested run: the item queued before the outer one's post runs first.
    EXPECT_EQ(trace, (std::vector<std::string>{"outer begins", "second", "posted from outer",
                                               "outer ends"}));
}

TEST_F(RunLoopTest, PassedDeadlineMakesOneTurnAndReturns) {
    // Under a manual clock a call that blocked would never come back, so returning at all
    // shows the turn did not wait.
    ScopedClock scoped(std::make_shared<ManualClock>());
    auto deadline = deadline_in(-1);
    int ran = 0;
    main_queue()->async([&] { ++ran; });
    EXPECT_EQ(RunLoop::main().run_until(deadline), RunLoop::RunResult::TimedOut);
    EXPECT_EQ(ran, 1);
    // With nothing left to do, further runs to the same passed deadline have to return as well;
    // one that waited would hang the test.
    for (int i = 0; i < 100; ++i) RunLoop::main().run_until(deadline);
}

TEST_F(RunLoopTest, WaitEndsWhenAnotherThreadMovesTimeAndPosts) {
    auto clk = std::make_shared<ManualClock>();
    ScopedClock scoped(clk);
    auto deadline = deadline_in(0.3);
    std::atomic<bool> answered{false};
    std::thread helper([&] {
        // Time goes past the deadline first, 0.5 against 0.3, and the post follows. A run may
        // therefore end by its deadline before the item is there, so a single run_until need not
        // be enough.
        clk->advance(0.5);
        main_queue()->async([&] { answered = true; });
    });
    // A wait that missed the post would block for good: bounded, in real time.
    testsupport::eventually([&] { return answered.load(); }, std::chrono::seconds(10),
                            [&] { RunLoop::main().run_until(deadline); });
    helper.join();
    EXPECT_TRUE(answered) << "the wait did not end on the post of another thread";
}

TEST_F(RunLoopTest, RunUntilWaitsForAFutureDeadline) {
    auto deadline = deadline_in(0.003);
    EXPECT_EQ(RunLoop::main().run_until(deadline), RunLoop::RunResult::TimedOut);
    // No manual clock is set here, so the run really waits; it must not come back even slightly
    // early.
    EXPECT_GE(now(), deadline);
    auto date = platform::Date::now();
    // The same wait with its deadline given as a Date, measured against the Date clock.
    RunLoop::main().run_until(date.plus(0.002));
    EXPECT_GE(platform::Date::now().seconds, date.seconds + 0.002);
}

// The runs below would last for good if a stop were lost: each is bounded, and a run that
// reaches its bound instead of a stop fails the test in seconds.
constexpr double kStopBound = 10;

TEST_F(RunLoopTest, StopEndsRunFromAnotherThread) {
    std::thread stopper([] { RunLoop::main().stop(); });
    // A stop that comes first ends the next run at once.
    EXPECT_EQ(RunLoop::main().run_until(deadline_in(kStopBound)), RunLoop::RunResult::Stopped);
    stopper.join();
}

TEST_F(RunLoopTest, StopEndsOnlyTheInnermostRun) {
    bool outer_went_on = false;
    main_queue()->async([&] {
        main_queue()->async([] { RunLoop::main().stop(); });
        EXPECT_EQ(RunLoop::main().run_until(deadline_in(kStopBound)), RunLoop::RunResult::Stopped);
        // Posted after the nested run has returned, so only the outer run can serve it. Had the
        // first stop ended both runs, the flag would stay false.
        main_queue()->async([&] {
            outer_went_on = true;
            RunLoop::main().stop();
        });
    });
    EXPECT_EQ(RunLoop::main().run_until(deadline_in(kStopBound)), RunLoop::RunResult::Stopped);
    EXPECT_TRUE(outer_went_on);
}

TEST_F(RunLoopTest, RunUntilDoneEndsOnceControlComesBackToItAndPassesOnAStopMeantForAnother) {
    // A condition met inside a run nested in this one ends this one when that run returns.
    bool done = false;
    std::vector<std::string> order;
    main_queue()->async([&] {
        main_queue()->async([&] {
            done = true;
            order.push_back("condition met");
            RunLoop::main().stop();  // ends the nested run
        });
        // Ended by the stop above, not by its 60 seconds. The stop is used up by this run, so the
        // enclosing one goes on to test its condition.
        RunLoop::main().run_until(deadline_in(60));
        order.push_back("nested run returned");
    });
    // The result is Done and not Stopped, and the order checked below shows that the condition
    // ended this run only after the nested one had returned.
    EXPECT_EQ(RunLoop::main().run_until_done([&] { return done; }, kModalPanelRunLoopMode), RunLoop::RunResult::Done);
    EXPECT_EQ(order, (std::vector<std::string>{"condition met", "nested run returned"}));

    // With a condition that never holds, a stop is what ends the run, and the result says so.
    main_queue()->async([&] { RunLoop::main().stop(); });
    EXPECT_EQ(RunLoop::main().run_until_done([] { return false; }), RunLoop::RunResult::Stopped);
    // A stop made when the condition already holds is left for the next run.
    bool other = false;
    main_queue()->async([&] {
        other = true;
        RunLoop::main().stop();
    });
    // The same item meets the condition and asks for a stop. Done wins, and the stop stays pending
    // until the next run takes it, long before that run's 60 seconds are over.
    EXPECT_EQ(RunLoop::main().run_until_done([&] { return other; }), RunLoop::RunResult::Done);
    EXPECT_EQ(RunLoop::main().run_until(deadline_in(60)), RunLoop::RunResult::Stopped) << "the stop waited for this run";
}

TEST_F(RunLoopTest, FdSourceDeliversUntilRemoved) {
    Pipe p;
    int calls = 0, bytes = 0;
    SourceId id = RunLoop::main().add_fd(p.r, POLLIN, [&](short rev) {
        EXPECT_TRUE(rev & POLLIN);
        ++calls;
        // Emptying the pipe ends its readiness. poll() reports a descriptor for as long as data is
        // left, so an undrained pipe would bring more calls on later turns.
        bytes += p.take_all();
    });
    std::thread writer([&] { p.put(); });
    writer.join();
    ASSERT_TRUE(run_main_until([&] { return calls == 1; }));
    EXPECT_EQ(bytes, 1);

    // The first removal finds the watch and the second does not, so the result tells whether the
    // id was still in use.
    EXPECT_TRUE(RunLoop::main().remove_fd(id));
    EXPECT_FALSE(RunLoop::main().remove_fd(id));
    p.put();
    spin();
    EXPECT_EQ(calls, 1);
}

TEST_F(RunLoopTest, FdSourceMayRemoveItselfAndOthers) {
    Pipe a, b;
    // Declared ahead of both handlers, which capture by reference: the first one needs `idb`, and
    // that is assigned only when the second watch is added.
    SourceId ida = 0, idb = 0;
    int a_calls = 0, b_calls = 0;
    ida = RunLoop::main().add_fd(a.r, POLLIN, [&](short) {
        ++a_calls;
        RunLoop::main().remove_fd(ida);
        RunLoop::main().remove_fd(idb);  // ready in the same turn: must not be called
    });
    idb = RunLoop::main().add_fd(b.r, POLLIN, [&](short) { ++b_calls; });
    // Both pipes are made readable before the loop turns, so one poll finds both ready. The test
    // counts on `a`, which was added first, being served first.
    a.put();
    b.put();
    spin();
    EXPECT_EQ(a_calls, 1);  // still readable, but gone
    EXPECT_EQ(b_calls, 0);
}

TEST_F(RunLoopTest, ModifyChangesTheEventsWaitedFor) {
    Pipe p;
    int writable = 0;
    SourceId id = RunLoop::main().add_fd(p.w, POLLOUT, [&](short rev) {
        if (rev & POLLOUT) ++writable;
    });
    // An empty pipe is writable at once and stays so, so the number of turns matters: exactly one
    // turn gives exactly one call.
    spin(1);
    EXPECT_EQ(writable, 1);
    // Asking for no events silences the watch but keeps it: the id stays valid, and the next
    // change brings it back without a new add_fd.
    EXPECT_TRUE(RunLoop::main().modify_fd(id, 0));
    spin();
    EXPECT_EQ(writable, 1);
    EXPECT_TRUE(RunLoop::main().modify_fd(id, POLLOUT));
    spin(1);
    EXPECT_EQ(writable, 2);
    RunLoop::main().remove_fd(id);
    EXPECT_FALSE(RunLoop::main().modify_fd(id, POLLIN));
}

TEST_F(RunLoopTest, BusyFdSourceSitsOutNestedRuns) {
    Pipe p;
    int depth_seen = 0, calls = 0;
    SourceId id = RunLoop::main().add_fd(p.r, POLLIN, [&](short) {
        ++calls;
        // Would reach 2 if the nested run below called this handler again, and `calls` would go up
        // with it.
        depth_seen = std::max(depth_seen, RunLoop::main().depth());
        // Still readable: a nested run must not call this handler again.
        RunLoop::main().run_until(TimePoint::min());
        // Drained only after the nested run, so that the pipe is still readable while that run
        // polls.
        p.take_all();
    });
    p.put();
    spin(1);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(depth_seen, 1);
    RunLoop::main().remove_fd(id);
}

TEST_F(RunLoopTest, ClosedDescriptorIsDroppedAndLogged) {
    LogCapture log;  // first: its descriptors must not take the closed one's number
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[1]);
    int calls = 0;
    SourceId id = RunLoop::main().add_fd(fds[0], POLLIN, [&](short) { ++calls; });
    ::close(fds[0]);
    // poll() flags a closed number as POLLNVAL whichever events were asked for, and does so on
    // each call. The handler hears of it once, then the watch is dropped, and the loop does not
    // keep waking for it.
    spin();
    EXPECT_EQ(calls, 1);
    EXPECT_NE(log.text().find("invalid descriptor"), std::string::npos);
    // The loop has already taken the watch out, so there is nothing left to remove and no cleanup
    // is needed.
    EXPECT_FALSE(RunLoop::main().remove_fd(id));
}

TEST_F(RunLoopTest, TimersFireInDeadlineOrderAndCancelledOnesNever) {
    auto clk = std::make_shared<ManualClock>();
    ScopedClock scoped(clk);
    std::vector<int> fired;
    auto& loop = RunLoop::main();
    loop.add_timer(deadline_in(2), [&] { fired.push_back(2); });
    loop.add_timer(deadline_in(1), [&] { fired.push_back(1); });
    loop.add_timer(deadline_in(1), [&] { fired.push_back(11); });  // same time: added later
    SourceId third = loop.add_timer(deadline_in(3), [&] { fired.push_back(3); });
    spin();
    EXPECT_TRUE(fired.empty());
    // Now at 1.5: both timers set for 1 are due, while those for 2 and 3 are not.
    clk->advance(1.5);
    spin(1);
    EXPECT_EQ(fired, (std::vector<int>{1, 11}));
    clk->advance(10);  // the third is due now, and cancelled before the loop turns
    // Being due does not count as fired: at 11.5 the timer can still be cancelled, and the call
    // says so. A second cancel finds nothing.
    EXPECT_TRUE(loop.cancel_timer(third));
    EXPECT_FALSE(loop.cancel_timer(third));
    spin();
    EXPECT_EQ(fired, (std::vector<int>{1, 11, 2}));
}

TEST_F(RunLoopTest, TimerCancelledByAnEarlierTimerOfTheSameTurnStaysSilent) {
    auto clk = std::make_shared<ManualClock>();
    ScopedClock scoped(clk);
    bool second = false;
    SourceId later = 0;
    // Reads `later` when it fires, by which time the next line has set it. With equal deadlines
    // the timer added first fires first, so it can cancel the other within the same turn.
    RunLoop::main().add_timer(deadline_in(1), [&] { RunLoop::main().cancel_timer(later); });
    later = RunLoop::main().add_timer(deadline_in(1), [&] { second = true; });
    clk->advance(1);
    spin();
    EXPECT_FALSE(second);
}

TEST_F(RunLoopTest, ExceptionsInHandlersAreLoggedAndTheLoopGoesOn) {
    Pipe p;
    int after = 0;
    SourceId id = RunLoop::main().add_fd(p.r, POLLIN, [&](short) {
        // Drained before the throw; otherwise the pipe would stay readable and the handler would
        // throw again on each further turn.
        p.take_all();
        throw std::runtime_error("fd boom");
    });
    RunLoop::main().add_timer(deadline_in(0), [] { throw std::runtime_error("timer boom"); });
    // Not a std::exception, so there is no what() to log; the text looked for below is "unknown
    // exception".
    RunLoop::main().post([] { throw 42; });
    main_queue()->async([] { throw std::logic_error("item boom"); });
    main_queue()->async([&] { ++after; });
    p.put();
    // Starting the capture this late loses nothing, because none of the handlers run before
    // spin().
    LogCapture log;
    spin();
    auto text = log.text();
    // Queued behind the item that throws, so it shows that one failed item does not hold up the
    // next.
    EXPECT_EQ(after, 1);
    for (const char* what : {"fd boom", "timer boom", "unknown exception", "item boom"})
        EXPECT_NE(text.find(what), std::string::npos) << what;
    EXPECT_NE(text.find("queue \"main\""), std::string::npos);
    // A handler that threw keeps its watch, so it is taken out here before `p` and the other
    // locals go.
    RunLoop::main().remove_fd(id);
}

TEST_F(RunLoopTest, OtherThreadsHaveTheirOwnLoop) {
    EXPECT_TRUE(RunLoop::is_main_thread());
    EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
    std::thread other([] {
        EXPECT_FALSE(RunLoop::is_main_thread());
        auto& loop = RunLoop::current();
        EXPECT_NE(&loop, &RunLoop::main());
        EXPECT_FALSE(loop.is_main());
        bool fired = false;
        loop.add_timer(deadline_in(0), [&] { fired = true; });
        // run() is given no deadline, so this stop is what lets it return. The timer is already
        // due and is expected to have fired by then.
        loop.post([&] { loop.stop(); });
        loop.run();
        EXPECT_TRUE(fired);
        // The main loop may be turned only by the main thread: the call throws rather than run its
        // handlers here.
        EXPECT_THROW(RunLoop::main().run_until(TimePoint::min()), std::logic_error);
    });
    other.join();
}

}  // namespace
}  // namespace dispatch_test
