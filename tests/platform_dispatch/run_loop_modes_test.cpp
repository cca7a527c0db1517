// Run-loop modes: what a modal session's nested run serves and what waits for the default mode.
#include <algorithm>
#include <string>
#include <vector>

#include "helpers.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/dispatch/timer_source.h"

namespace dispatch_test {
namespace {

class RunLoopModesTest : public MainLoopTest {
protected:
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    ScopedClock scoped{clock};
    RunLoop& loop = RunLoop::main();
};

TEST_F(RunLoopModesTest, ModalRunServesCommonSourcesAndHoldsDefaultModeTimers) {
    std::vector<std::string> fired;
    loop.add_timer(now(), [&] { fired.push_back("default timer"); }, kDefaultRunLoopMode);
    loop.add_timer(now(), [&] { fired.push_back("common timer"); });
    auto source = TimerSource::start(main_queue(), now(), std::nullopt, [&] { fired.push_back("dispatch timer"); });

    std::vector<std::string> seen_inside;
    // The modal session: its run turns until the main queue's work stops it.
    main_queue()->async([&] { fired.push_back("main queue"); });
    // Ends the session once the dispatch timer's work (which takes a turn more) has run.
    int turns = 0;
    std::function<void()> finish = [&] {
        if (std::find(fired.begin(), fired.end(), "dispatch timer") == fired.end() && ++turns < 100) {
            main_queue()->async(finish);
            return;
        }
        seen_inside = fired;
        EXPECT_EQ(loop.current_mode(), std::string(kModalPanelRunLoopMode));
        loop.stop();
    };
    main_queue()->async(finish);
    loop.run_until(TimePoint::max(), kModalPanelRunLoopMode);
    EXPECT_EQ(loop.current_mode(), "");
    spin();

    EXPECT_EQ(std::count(seen_inside.begin(), seen_inside.end(), "default timer"), 0) << testing::PrintToString(seen_inside);
    EXPECT_EQ(std::count(seen_inside.begin(), seen_inside.end(), "common timer"), 1);
    EXPECT_EQ(std::count(seen_inside.begin(), seen_inside.end(), "dispatch timer"), 1);
    EXPECT_EQ(std::count(seen_inside.begin(), seen_inside.end(), "main queue"), 1);
    // Back in the default mode the held timer fires, once.
    EXPECT_EQ(std::count(fired.begin(), fired.end(), "default timer"), 1);
    EXPECT_EQ(loop.current_mode(), "");
}

TEST_F(RunLoopModesTest, ModeTimersFireInDeadlineOrderWithCommonOnes) {
    std::vector<int> order;
    auto t = now();
    loop.add_timer(t + to_duration(0.3), [&] { order.push_back(3); });
    loop.add_timer(t + to_duration(0.1), [&] { order.push_back(1); }, kDefaultRunLoopMode);
    loop.add_timer(t + to_duration(0.2), [&] { order.push_back(2); });
    auto cancelled = loop.add_timer(t + to_duration(0.15), [&] { order.push_back(99); }, kDefaultRunLoopMode);
    EXPECT_TRUE(loop.cancel_timer(cancelled));
    clock->advance(1.0);
    spin();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(RunLoopModesTest, EmptyModeIsRefused) {
    EXPECT_THROW(loop.run_until(TimePoint::min(), ""), std::invalid_argument);
    EXPECT_EQ(loop.depth(), 0);
}

}  // namespace
}  // namespace dispatch_test
