// Keeping the status window fresh: a record changed by another process, a company folder
// removed or made by hand, and the minute refresh when no folder says anything; and "Update
// Now", which runs the agent and holds the window until it has ended.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "bramble/reactor/reactor.h"
#include "platform/dispatch/clock.h"
#include "platform/foundation/process.h"

namespace app_test {
namespace {

class StatusWatchingTest : public AppTest {
protected:
    // Writes a changed copy of a record aside and lets another process move it into place, as
    // the agent's saves arrive.
    void change_elsewhere(const std::string& sold_to, const std::string& apple_id) {
        Value record = record_on_disk(sold_to);
        ASSERT_TRUE(record.is_dictionary());
        record.set("AppleID", apple_id);
        const std::string aside = root + "/" + sold_to + ".plist";
        ASSERT_TRUE(platform::plist::write_file(aside, record));
        ASSERT_TRUE(platform::run_process({"mv", aside, record_path(sold_to)}).succeeded());
    }
    bool shows(const std::string& apple_id) const {
        for (const auto& row : rows())
            if (row.starts_with(apple_id + "|")) return true;
        return false;
    }
};

TEST_F(StatusWatchingTest, ChangesOnDiskRefreshTheTableWithoutTheTimer) {
    make_company("0000100001", "a@example.com");
    make_company("0000100002", "b@example.com");
    launch();

    change_elsewhere("0000100002", "agent@example.com");
    EXPECT_TRUE(run_until([&] { return shows("agent@example.com"); })) << "a record written in a company folder";

    std::error_code ec;
    std::filesystem::remove_all(companies_folder() + "/0000100001", ec);
    EXPECT_TRUE(run_until([&] { return rows().size() == 1; })) << "a company folder removed by hand";

    make_company("0000100003", "c@example.com");
    EXPECT_TRUE(run_until([&] { return shows("c@example.com"); })) << "a company folder made after watching began";
}

TEST_F(StatusWatchingTest, TheMinuteTimerRefreshesWhenNoFolderSaysAnything) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    make_company("0000100001", "a@example.com");
    launch();
    for (const auto& watcher : controller->watchers()) watcher->stopWatching();

    change_elsewhere("0000100001", "quiet@example.com");
    spin();
    EXPECT_FALSE(shows("quiet@example.com"));
    clock->advance(59);
    spin();
    EXPECT_FALSE(shows("quiet@example.com"));
    clock->advance(1);
    EXPECT_TRUE(run_until([&] { return shows("quiet@example.com"); }));
}

// Records the run button's enabled state at each change, and whether the agent had ended then.
class EnabledRecorder : public runtime::Peer {
public:
    explicit EnabledRecorder(std::string ended_marker) : ended_marker_(std::move(ended_marker)) {}
    std::vector<std::pair<bool, bool>> seen;
    void changed(runtime::Object& object, std::string_view what) override {
        if (what == "enabled")
            seen.emplace_back(static_cast<NSButton&>(object).isEnabled(), platform::files::exists(ended_marker_));
    }

private:
    std::string ended_marker_;
};

TEST_F(StatusWatchingTest, UpdateNowRunsTheAgentAndHoldsTheButtonUntilItEnds) {
    const std::string agent = platform::paths::vandrel_executable();
    ASSERT_TRUE(platform::files::make_directories(platform::files::dirname(agent)));
    {
        std::ofstream script(agent);
        script << "#!/bin/sh\n"
                  "printf '%s\\n' \"$@\" > \"$TESSALY_ROOT/agent-arguments\"\n"
                  "sleep 0.3\n"
                  ": > \"$TESSALY_ROOT/agent-ended\"\n"
                  "exit 3\n";
    }
    ASSERT_EQ(::chmod(agent.c_str(), 0755), 0);
    launch();
    unlock();
    auto run_button = button("run_button");
    auto recorder = std::make_shared<EnabledRecorder>(root + "/agent-ended");
    run_button->set_peer(recorder);

    click(run_button);
    EXPECT_EQ(platform::files::read(root + "/agent-arguments").value(), "--run\n--all\n");
    // Disabled after the launch and before the agent ended; enabled again once it had.
    EXPECT_EQ(recorder->seen, (std::vector<std::pair<bool, bool>>{{false, false}, {true, true}}));
    EXPECT_TRUE(run_button->isEnabled()) << "whatever the agent's exit status";
    run_button->set_peer(nullptr);
}

TEST_F(StatusWatchingTest, AnAgentThatCannotStartIsLoggedAndTheWindowGoesOn) {
    launch();
    unlock();
    click(button("run_button"));
    EXPECT_TRUE(button("run_button")->isEnabled());
    EXPECT_TRUE(log->has_containing("Update Now: the update agent could not be started: launch path not accessible: " +
                                    platform::paths::vandrel_executable()));
    bool error_level = false;
    for (const auto& line : log->lines())
        error_level |= line.flag == platform::logging::kFlagError && line.message.starts_with("Update Now:");
    EXPECT_TRUE(error_level);
    EXPECT_FALSE(NSApp()->is_terminated());
}

}  // namespace
}  // namespace app_test
