// Keeping the status window fresh: a record changed by another process, a company folder
// removed or made by hand, the minute refresh when no folder says anything, and many saves
// taken together; and "Update Now", which runs the agent with the window drawn and following
// its saves, but taking no input until it has ended, save the request to stop it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "bramble/reactor/reactor.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/directory_watch_faults.h"
#include "platform/foundation/process.h"

namespace app_test {
namespace {

class StatusWatchingTest : public AppTest {};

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

// Any member may put folders in the companies folder: only the folder of each company the
// table lists takes one of the user's few inotify watches, which their other programs share.
TEST_F(StatusWatchingTest, OnlyTheFoldersOfListedCompaniesAreWatched) {
    make_company("0000100001", "a@example.com");
    make_company("0000100002", "b@example.com");
    const std::string companies = companies_folder();
    for (int i = 0; i < 100; ++i) {
        const std::string n = std::to_string(i);
        for (const std::string& planted : {"notes-" + n, ".drop-" + n, "00009" + std::string(5 - n.size(), '0') + n})
            std::filesystem::create_directories(companies + "/" + planted + "/inside");
    }
    // A record naming another company's number is no company of its folder.
    std::filesystem::create_directories(companies + "/0000100009");
    std::filesystem::copy_file(record_path("0000100001"), record_path("0000100009"));
    launch();
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(controller->watched_folders(), 3u) << "the companies folder and the two companies'";

    change_elsewhere("0000100002", "agent@example.com");
    EXPECT_TRUE(run_until([&] { return shows("agent@example.com"); })) << "a company folder is still watched";
    controller->restart_watching();
    EXPECT_EQ(controller->watched_folders(), 3u) << "after a restart";
}

// Without /proc a folder of the support folder could only be watched by a path, which a link
// above its last name could lead elsewhere: nothing is watched, the person is told once, and
// the minute timer keeps the table fresh.
TEST_F(StatusWatchingTest, WithoutProcNothingIsWatchedAndTheTimerRefreshes) {
    struct Restore {
        ~Restore() { platform::dispatch::set_descriptor_folder_for_tests(""); }
    } restore;
    platform::dispatch::set_descriptor_folder_for_tests(root + "/no-proc");
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    make_company("0000100001", "a@example.com");
    launch();
    controller->restart_watching();
    EXPECT_EQ(controller->watched_folders(), 0u);
    std::size_t warned = 0;
    for (const auto& line : log->lines())
        warned += line.flag == platform::logging::kFlagWarn &&
                  line.message.find("are not watched for changes: /proc is not mounted") != std::string::npos;
    EXPECT_EQ(warned, 1u) << log->dump();

    change_elsewhere("0000100001", "quiet@example.com");
    clock->advance(60);
    EXPECT_TRUE(run_until([&] { return shows("quiet@example.com"); }));
}

// Turns the main loop for `seconds` of real time, whatever happens.
void turn_for(double seconds) { AppTest::run_until([] { return false; }, seconds); }

// The agent saves many times a second during a run; the table is read again at most once in
// half a second, and the side files of a save (which come and go before its rename) wake
// nothing.
TEST_F(StatusWatchingTest, ChangesAreTakenTogetherAndSideFilesWakeNothing) {
    auto clock = std::make_shared<platform::dispatch::ManualClock>();
    platform::dispatch::ScopedClock scoped(clock);
    const std::vector<std::string> sold_tos{"0000100001", "0000100002", "0000100003"};
    for (const auto& sold_to : sold_tos) make_company(sold_to, "first@example.com");
    launch();
    ASSERT_EQ(controller->refresh_count(), 0u);

    for (int i = 0; i < 9; ++i) change_elsewhere(sold_tos[i % 3], "save" + std::to_string(i) + "@example.com");
    turn_for(0.3);
    EXPECT_EQ(controller->refresh_count(), 0u) << "refreshed within half a second of the last reading";
    clock->advance(0.5);
    ASSERT_TRUE(run_until([&] { return controller->refresh_count() == 1; }));
    turn_for(0.2);
    EXPECT_EQ(controller->refresh_count(), 1u) << "one refresh for all the saves";
    for (const char* shown : {"save6@example.com", "save7@example.com", "save8@example.com"}) EXPECT_TRUE(shows(shown));

    // Side files come, are written, renamed among themselves and go, in the companies folder
    // and in a company folder.
    for (const std::string& target : {record_path(sold_tos[0]), companies_folder() + "/clientcert.pfx"}) {
        const std::string side = platform::files::side_file_name(target);
        const std::string other = platform::files::side_file_name(target);
        std::ofstream(side) << "x";
        ASSERT_EQ(::rename(side.c_str(), other.c_str()), 0);
        ASSERT_EQ(::unlink(other.c_str()), 0);
    }
    turn_for(0.3);
    clock->advance(1);
    turn_for(0.2);
    EXPECT_EQ(controller->refresh_count(), 1u) << "a side file woke the table";

    // Due at once: the last refresh is more than half a second ago.
    change_elsewhere(sold_tos[1], "later@example.com");
    EXPECT_TRUE(run_until([&] { return shows("later@example.com"); }));
    EXPECT_EQ(controller->refresh_count(), 2u);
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

TEST_F(StatusWatchingTest, UpdateNowRunsTheAgentWithTheWindowLiveButTakingNoInput) {
    make_company("0000100001", "a@example.com");
    // The stand-in agent saves a record, as the real one does, and runs until the test has
    // seen what it needs (at most five seconds).
    Value saved = record_on_disk("0000100001");
    saved.set("AppleID", "agent@example.com");
    ASSERT_TRUE(platform::plist::write_file(root + "/agent-save.plist", saved));
    const std::string agent = platform::paths::vandrel_executable();
    ASSERT_TRUE(platform::files::make_directories(platform::files::dirname(agent)));
    {
        std::ofstream script(agent);
        script << "#!/bin/sh\n"
                  "printf '%s\\n' \"$@\" > \"$TESSALY_ROOT/agent-arguments\"\n"
                  "mv \"$TESSALY_ROOT/agent-save.plist\" '" << record_path("0000100001") << "'\n"
                  "i=0\n"
                  "while [ ! -e \"$TESSALY_ROOT/release\" ] && [ $i -lt 250 ]; do sleep 0.02; i=$((i+1)); done\n"
                  ": > \"$TESSALY_ROOT/agent-ended\"\n"
                  "exit 3\n";
    }
    ASSERT_EQ(::chmod(agent.c_str(), 0755), 0);
    launch();
    unlock();
    auto run_button = button("run_button");
    auto recorder = std::make_shared<EnabledRecorder>(root + "/agent-ended");
    run_button->set_peer(recorder);

    struct During {
        bool seen = false, agent_running = false, busy = false, plus_taken = true;
        std::string status;
    } during;
    every_few_ms([&] {
        // The table follows the agent's saves while it runs.
        if (!shows("agent@example.com")) return false;
        during.seen = true;
        during.agent_running = !platform::files::exists(root + "/agent-ended");
        during.busy = NSApp()->is_busy();
        during.plus_taken = NSApp()->send_input(controller->window(), [&] { button("add_button")->performClick(Value()); });
        auto status = element<NSTextField>("run_status");
        during.status = status->isHidden() ? "(hidden)" : status->stringValue();
        std::ofstream(root + "/release") << "";
        return true;
    });

    click(run_button);
    EXPECT_EQ(platform::files::read(root + "/agent-arguments").value(), "--run\n--all\n");
    ASSERT_TRUE(during.seen) << "the agent's save never reached the table";
    EXPECT_TRUE(during.agent_running) << "the window was live only after the agent had ended";
    EXPECT_TRUE(during.busy);
    EXPECT_FALSE(during.plus_taken) << "a click on \"+\" reached the window during the run";
    EXPECT_EQ(during.status, tessaly::WindowController::RUN_GOING_ON) << "beside the button";
    EXPECT_TRUE(element<NSTextField>("run_status")->isHidden()) << "once the run is over";
    EXPECT_TRUE(editor->sessions.empty()) << "the click was kept and carried out after the run";
    // Disabled after the launch and before the agent ended; enabled again once it had.
    EXPECT_EQ(recorder->seen, (std::vector<std::pair<bool, bool>>{{false, false}, {true, true}}));
    EXPECT_TRUE(run_button->isEnabled()) << "whatever the agent's exit status";
    EXPECT_FALSE(NSApp()->is_busy());
    EXPECT_TRUE(NSApp()->send_input(controller->window(), [] {})) << "the window takes input again";
    run_button->set_peer(nullptr);
}

// Escape (or Ctrl+.) and Quit stop a run as the service manager does, with SIGTERM to the
// agent, which ends in its own way; the window says so meanwhile, and is read again after.
// Quit then quits, once the run is over.
TEST_F(StatusWatchingTest, EscapeOrQuitStopsTheAgentWithSigterm) {
    make_company("0000100001", "a@example.com");
    install_agent("trap ': > \"$TESSALY_ROOT/agent-stopped\"; exit 143' TERM\n"
                  ": > \"$TESSALY_ROOT/agent-started\"\n"
                  "i=0\n"
                  "while [ $i -lt 250 ]; do sleep 0.02; i=$((i+1)); done\n"
                  ": > \"$TESSALY_ROOT/agent-ended\"\n");
    launch();
    unlock();
    struct Case {
        const char* what;
        std::function<void()> stop;
        bool quits;
    };
    const Case cases[] = {
        {"Escape", [] { EXPECT_TRUE(NSApp()->stop_busy_wait()); }, false},
        {"Quit", [] { NSApp()->terminate(); }, true},
    };
    for (const auto& c : cases) {
        for (const char* marker : {"agent-started", "agent-stopped", "agent-ended"}) std::filesystem::remove(root + "/" + marker);
        std::string stopping;
        bool quit_under_the_agent = true;
        every_few_ms([&] {
            if (!platform::files::exists(root + "/agent-started")) return false;
            c.stop();
            quit_under_the_agent = NSApp()->is_terminated();
            stopping = element<NSTextField>("run_status")->stringValue();
            change_elsewhere("0000100001", std::string("after-") + c.what + "@example.com");
            return true;
        });
        const auto start = std::chrono::steady_clock::now();
        click(button("run_button"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.what << ": the run went on to its end";
        EXPECT_TRUE(platform::files::exists(root + "/agent-stopped")) << c.what << ": no SIGTERM";
        EXPECT_FALSE(platform::files::exists(root + "/agent-ended")) << c.what;
        EXPECT_EQ(stopping, tessaly::WindowController::RUN_STOPPING) << c.what;
        EXPECT_TRUE(element<NSTextField>("run_status")->isHidden()) << c.what;
        EXPECT_TRUE(button("run_button")->isEnabled()) << c.what;
        EXPECT_TRUE(shows(std::string("after-") + c.what + "@example.com")) << c.what << ": the table is read again after the run";
        EXPECT_FALSE(quit_under_the_agent) << c.what;
        EXPECT_FALSE(NSApp()->is_terminated()) << c.what << ": before the stopped run's turn is over";
        spin();
        EXPECT_EQ(NSApp()->is_terminated(), c.quits) << c.what;
        EXPECT_TRUE(log->has_containing("Update Now: stopping the update agent, as asked")) << c.what;
    }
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
