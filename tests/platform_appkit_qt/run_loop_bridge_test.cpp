// The run loop as master with Qt waiting for it. Every case runs under both of Qt's event
// dispatchers (see CMakeLists.txt): they block and deliver in different places.
#include "platform/appkit_qt/run_loop_bridge.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "qt_environment.h"
#include "support/pipe.h"

namespace {

using namespace platform::dispatch;
using platform::appkit_qt::RunLoopBridge;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// How often this thread has gone to sleep and been woken: each wait of a loop that returns
// counts once, whatever the machine's load.
long thread_wakeups() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Runs `fn` from Qt's event delivery, as a slot of a widget would.
void in_qt_slot(std::function<void()> fn) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

using testsupport::Pipe;

class RunLoopBridgeTest : public ::testing::Test {
protected:
    std::unique_ptr<RunLoopBridge> bridge = std::make_unique<RunLoopBridge>();
    RunLoop& loop = RunLoop::main();
    void TearDown() override {
        for (int i = 0; i < 3; ++i) loop.run_until(TimePoint::min());
        bridge.reset();
    }
};

TEST_F(RunLoopBridgeTest, AnotherThreadWakesTheLoop) {
    std::atomic<bool> ran{false};
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        loop.post([&] {
            ran = true;
            loop.stop();
        });
    });
    auto start = Clock::now();
    EXPECT_EQ(loop.run_until(deadline_in(5)), RunLoop::RunResult::Stopped);
    poster.join();
    EXPECT_TRUE(ran);
    EXPECT_LT(seconds_since(start), 1.0);
}

TEST_F(RunLoopBridgeTest, DeadlinesAndTimersAreKeptWhileQtWaits) {
    bool fired = false;
    loop.add_timer(deadline_in(0.05), [&] { fired = true; });
    auto start = Clock::now();
    EXPECT_EQ(loop.run_until(deadline_in(0.2)), RunLoop::RunResult::TimedOut);
    double took = seconds_since(start);
    EXPECT_TRUE(fired);
    EXPECT_GE(took, 0.2);
    EXPECT_LT(took, 0.6) << "the deadline was slept through";
}

// Qt delivers its events inside the loop's wait; whatever such a handler asks of the loop must
// take effect in that very wait, even where Qt's dispatcher goes on to block after delivering.
TEST_F(RunLoopBridgeTest, ChangesFromQtHandlersTakeEffectAtOnce) {
    struct Case {
        const char* what;
        std::function<void()> in_slot;
    };
    const std::vector<Case> cases = {
        {"stop", [this] { loop.stop(); }},
        {"timer", [this] { loop.add_timer(deadline_in(0.02), [this] { loop.stop(); }); }},
        {"posted work", [this] { loop.post([this] { loop.stop(); }); }},
    };
    for (const auto& c : cases) {
        in_qt_slot(c.in_slot);
        auto start = Clock::now();
        EXPECT_EQ(loop.run_until(deadline_in(5)), RunLoop::RunResult::Stopped) << c.what;
        EXPECT_LT(seconds_since(start), 1.0) << c.what << " was slept through";
    }
}

// A modal session inside a Qt handler: the nested run waits without a deadline and is
// stopped from another thread; the enclosing run must still end at its own deadline.
TEST_F(RunLoopBridgeTest, NestedRunInAQtHandlerLeavesTheOuterDeadlineAlone) {
    bool nested_done = false;
    in_qt_slot([&] {
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            loop.stop();
        });
        loop.run(kModalPanelRunLoopMode);
        stopper.join();
        nested_done = true;
    });
    // Turns a lost deadline into a failure rather than a hang.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 300 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        loop.wake();
    });
    auto start = Clock::now();
    EXPECT_EQ(loop.run_until(deadline_in(0.3)), RunLoop::RunResult::TimedOut);
    double took = seconds_since(start);
    finished = true;
    watchdog.join();
    EXPECT_TRUE(nested_done);
    EXPECT_GE(took, 0.3);
    EXPECT_LT(took, 0.8) << "the outer run woke late";
}

// While Qt runs a loop of its own (a dialog's exec), our loop cannot turn: its posted work,
// descriptors and timers are served from inside Qt's loop, without spinning on a descriptor
// that stays readable while its own handler is the one running Qt's loop.
TEST_F(RunLoopBridgeTest, QtsOwnLoopsServeTheRunLoopWithoutSpinning) {
    struct Case {
        const char* what;
        bool from_descriptor;  // Qt's loop runs in an fd handler (else in posted work)
    };
    for (const Case& c : {Case{"posted work", false}, Case{"fd handler", true}}) {
        Pipe trigger, data;
        std::atomic<bool> thread_work{false};
        bool data_read = false, timer_fired = false, exec_returned = false;
        double cpu_in_exec = 0;
        auto run_qt_loop = [&] {
            QEventLoop qt_loop;
            QTimer::singleShot(3000, &qt_loop, &QEventLoop::quit);  // a failure rather than a hang
            loop.add_timer(deadline_in(0.3), [&] {
                timer_fired = true;
                qt_loop.quit();
            });
            std::thread helper([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                loop.post([&] { thread_work = true; });
                data.put();
            });
            double cpu = thread_cpu_seconds();
            qt_loop.exec();
            cpu_in_exec = thread_cpu_seconds() - cpu;
            helper.join();
            exec_returned = true;
            loop.stop();
        };
        SourceId trigger_id = 0;
        if (c.from_descriptor) {
            // The handler leaves its descriptor readable while Qt's loop runs.
            trigger_id = loop.add_fd(trigger.r, POLLIN, [&](short) {
                if (!exec_returned) run_qt_loop();
                trigger.take_all();
            });
            trigger.put();
        } else {
            loop.post(run_qt_loop);
        }
        SourceId data_id = loop.add_fd(data.r, POLLIN, [&](short) {
            data.take_all();
            data_read = true;
        });
        EXPECT_EQ(loop.run_until(deadline_in(5)), RunLoop::RunResult::Stopped) << c.what;
        EXPECT_TRUE(thread_work) << c.what;
        EXPECT_TRUE(data_read) << c.what;
        EXPECT_TRUE(timer_fired) << c.what;
        EXPECT_LT(cpu_in_exec, 0.1) << c.what << ": Qt's loop spun on our descriptors";
        loop.remove_fd(data_id);
        if (trigger_id) loop.remove_fd(trigger_id);
    }
}

TEST_F(RunLoopBridgeTest, AnIdleLoopUsesNoProcessorTime) {
    Pipe quiet;
    SourceId id = loop.add_fd(quiet.r, POLLIN, [](short) {});
    loop.run_until(TimePoint::min());
    double cpu = thread_cpu_seconds();
    long wakeups = thread_wakeups();
    auto start = Clock::now();
    loop.run_until(deadline_in(0.5));
    EXPECT_GE(seconds_since(start), 0.5);
    // A loop that spins shows in its processor time; one that polls on a short timer sleeps
    // between turns and shows only in how often it wakes. The processor time alone, held to a
    // few percent, also counted the turns a loaded host ran others on this thread's time.
    EXPECT_LT(thread_cpu_seconds() - cpu, 0.25) << "the idle loop spun";
    EXPECT_LT(thread_wakeups() - wakeups, 20) << "the idle loop kept waking";
    loop.remove_fd(id);
}

// Qt's later deletes run once per turn of the outermost run, never under a nested run whose
// caller may still use the object.
TEST_F(RunLoopBridgeTest, LaterDeletesWaitForTheOutermostRun) {
    QPointer<QObject> object;
    bool alive_after_nested = false;
    loop.post([&] {
        object = new QObject;
        object->deleteLater();
        loop.run_until(deadline_in(0.05), kModalPanelRunLoopMode);
        alive_after_nested = !object.isNull();
    });
    EXPECT_TRUE(qt_test::run_main_until([&] { return object.isNull() && alive_after_nested; }, 2));
    EXPECT_TRUE(alive_after_nested);
}

// A handler removes its source, closes the descriptor and then runs a loop of Qt's own (a
// dialog): Qt must no longer watch the number, which the next pipe reuses, and the new
// source on it is served.
TEST_F(RunLoopBridgeTest, RemovedDescriptorsLeaveQtAndTheirNumbersCanBeReused) {
    qt_test::QtMessages messages;
    auto first = std::make_unique<Pipe>();
    int number = first->r;
    bool closed = false;
    SourceId id = 0;
    id = loop.add_fd(first->r, POLLIN, [&](short) {
        loop.remove_fd(id);
        first->close();
        closed = true;
        QEventLoop dialog;
        loop.add_timer(deadline_in(0.05), [&] { dialog.quit(); });
        dialog.exec();
    });
    first->put();
    EXPECT_TRUE(qt_test::run_main_until([&] { return closed; }, 2));

    Pipe second;
    ASSERT_EQ(second.r, number) << "the kernel gives the lowest free number";
    bool served = false;
    SourceId again = loop.add_fd(second.r, POLLIN, [&](short) {
        second.take_all();
        served = true;
    });
    second.put();
    EXPECT_TRUE(qt_test::run_main_until([&] { return served; }, 2));
    loop.remove_fd(again);
    for (const auto& line : messages.lines()) ADD_FAILURE() << "Qt said: " << line;
}

}  // namespace
