// The run loop's wait step seam: a waiter that stands in for another event system, which runs
// its own handlers in the middle of a wait.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "helpers.h"

namespace dispatch_test {
namespace {

// Waits in ppoll like the loop itself, after running what "the other system" has to do.
class ScriptedWaiter : public RunLoopWaiter {
public:
    std::function<void()> during_wait;  // run once, inside the next wait
    std::vector<bool> blocking;         // per wait: whether it was allowed to block
    std::vector<int> first_fds;
    std::vector<int> forgotten;

    int wait(pollfd* fds, nfds_t count, const timespec* timeout) override {
        blocking.push_back(timeout == nullptr || timeout->tv_sec > 0 || timeout->tv_nsec > 0);
        first_fds.push_back(fds[0].fd);
        if (auto f = std::exchange(during_wait, nullptr)) f();
        return ::ppoll(fds, count, timeout, nullptr);
    }
    void forget(int fd) override { forgotten.push_back(fd); }
};

class RunLoopWaiterTest : public MainLoopTest {
protected:
    std::shared_ptr<ScriptedWaiter> waiter = std::make_shared<ScriptedWaiter>();
    void SetUp() override { RunLoop::main().set_waiter(waiter); }
    void TearDown() override {
        RunLoop::main().set_waiter(nullptr);
        MainLoopTest::TearDown();
    }
    static double seconds_since(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

TEST_F(RunLoopWaiterTest, TurnsWaitThroughTheWaiterAndRemovedDescriptorsAreForgotten) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    int calls = 0;
    SourceId id = RunLoop::main().add_fd(fds[0], POLLIN, [&](short) {
        char c;
        while (::read(fds[0], &c, 1) > 0) ++calls;
    });
    ASSERT_EQ(::write(fds[1], "ab", 2), 2);
    RunLoop::main().run_until(TimePoint::min());
    EXPECT_EQ(calls, 2);
    ASSERT_FALSE(waiter->blocking.empty());
    EXPECT_FALSE(waiter->blocking.back()) << "a turn past its deadline must not block";
    EXPECT_NE(waiter->first_fds.back(), fds[0]) << "the loop's own wake-up descriptor comes first";

    EXPECT_TRUE(RunLoop::main().remove_fd(id));
    EXPECT_EQ(waiter->forgotten, std::vector<int>{fds[0]});
    ::close(fds[0]);
    ::close(fds[1]);
}

// The other system's handlers run inside the wait, on the loop's own thread: a stop, a timer
// or posted work made there must end the wait at once instead of being slept through.
TEST_F(RunLoopWaiterTest, ChangesMadeInsideTheWaitWakeIt) {
    struct Case {
        const char* what;
        std::function<void(bool& done)> change;
    };
    const std::vector<Case> cases = {
        {"stop", [](bool& done) { done = true, RunLoop::main().stop(); }},
        {"timer", [](bool& done) { RunLoop::main().add_timer(now(), [&done] { done = true, RunLoop::main().stop(); }); }},
        {"posted work", [](bool& done) { RunLoop::main().post([&done] { done = true, RunLoop::main().stop(); }); }},
    };
    for (const auto& c : cases) {
        bool done = false;
        waiter->during_wait = [&] { c.change(done); };
        auto start = std::chrono::steady_clock::now();
        auto result = RunLoop::main().run_until(deadline_in(5));
        EXPECT_EQ(result, RunLoop::RunResult::Stopped) << c.what;
        EXPECT_TRUE(done) << c.what;
        EXPECT_LT(seconds_since(start), 1.0) << c.what << " was slept through";
        spin();
    }
}

TEST_F(RunLoopWaiterTest, ServeReadyHandlesDueWorkAndLeavesAStopToItsRun) {
    std::vector<std::string> trace;
    // Inside the outer run's wait, the other system runs a loop of its own and serves ours.
    waiter->during_wait = [&] {
        RunLoop::main().post([&] { trace.push_back("posted"); });
        RunLoop::main().add_timer(now(), [&] { trace.push_back("timer"); });
        RunLoop::main().stop();
        RunLoop::main().serve_ready();
        trace.push_back("served");
    };
    auto start = std::chrono::steady_clock::now();
    auto result = RunLoop::main().run_until(deadline_in(5));
    EXPECT_EQ(result, RunLoop::RunResult::Stopped) << "the stop belongs to the outer run";
    EXPECT_LT(seconds_since(start), 1.0) << "the pending stop must still wake the outer wait";
    EXPECT_EQ(trace, (std::vector<std::string>{"timer", "posted", "served"}));
}

TEST_F(RunLoopWaiterTest, NextTimerWaitFollowsTheInnermostRunsMode) {
    EXPECT_FALSE(RunLoop::main().next_timer_wait().has_value());
    SourceId modal = RunLoop::main().add_timer(deadline_in(0.5), [] {}, kModalPanelRunLoopMode);
    EXPECT_FALSE(RunLoop::main().next_timer_wait().has_value()) << "a modal timer waits outside its mode";
    SourceId common = RunLoop::main().add_timer(deadline_in(10), [] {});
    auto wait = RunLoop::main().next_timer_wait();
    ASSERT_TRUE(wait.has_value());
    EXPECT_GT(*wait, std::chrono::seconds(9));

    std::optional<Duration> inside;
    RunLoop::main().post([&] {
        RunLoop::main().post([&] {
            inside = RunLoop::main().next_timer_wait();
            RunLoop::main().stop();
        });
        RunLoop::main().run_until(deadline_in(5), kModalPanelRunLoopMode);
    });
    RunLoop::main().run_until(TimePoint::min());
    ASSERT_TRUE(inside.has_value());
    EXPECT_LT(*inside, std::chrono::seconds(1)) << "the modal run serves its own timer";
    RunLoop::main().cancel_timer(modal);
    RunLoop::main().cancel_timer(common);
}

}  // namespace
}  // namespace dispatch_test
