// A stop asked for while the agent waits for a dashboard's serial list, while it handles one,
// or while posts are under way: the run ends with 128 + the signal's number, leaves no run
// marker and every record whole, handles no reply that arrives after the stop, begins no
// request after it, and keeps the run lock until it has ended.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "in_process_run.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/process.h"
#include "support/log_capture.h"
#include "support/wait.h"
#include "vandrel/runner.h"
#include "vandrel/stop_signals.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace e2e {
namespace {

using testsupport::eventually;

// A list that the transfer layer decodes on a background thread (its body is over 256 KB).
json long_list() {
    json serials = json::array();
    for (int i = 0; i < 30000; ++i) serials.push_back("C02L" + std::to_string(100000 + i));
    return serials;
}

// The dashboard's answer to a post it takes.
json taken() { return {{"kind", "json"}, {"json", {{"success", true}}}}; }

// Whether the process has not ended yet (it is not reaped here).
bool still_running(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

class StopTest : public AgentTest {
protected:
    std::size_t gets() const { return with_method(dashboard_->requests(), "GET").size(); }
    std::size_t posts() const { return with_method(dashboard_->requests(), "POST").size(); }
};

TEST_F(StopTest, AStopWhileASerialListIsOnItsWayEndsTheRunAsDocumented) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::size_t dashboards;  // alpha0, alpha1, ... of one company
        json get;            // each dashboard's answer to the list request
        std::size_t signal_after_gets;  // the signal follows the request that makes this many
        std::chrono::milliseconds then;  // and this long after it
        int signal;
        json post = taken();  // the answer to each post
        std::size_t signal_after_posts = 0;  // when set, the signal follows this many posts instead
        // The only list arrives after the stop: nothing of it may be handled.
        bool list_after_stop = false;
        // A second run is started while the stopped one gives its posts their grace.
        bool second_run_in_grace = false;
    };
    const json late = {{"serials", {"C02ONE"}}, {"delay_ms", 3000}};
    const json fast = {{"serials", {"C02ONE", "C02TWO"}}, {"delay_ms", 40}};
    json held_post = taken();
    held_post["delay_ms"] = 8000;
    const std::vector<Case> cases = {
        {"a late reply, every company", {"--run", "--all"}, 2, late, 1, 700ms, SIGTERM},
        {"a late reply, one subdomain", {"--subdomain=alpha0"}, 1, late, 1, 700ms, SIGINT},
        {"a late long list, decoded aside", {"--run", "--all"}, 2,
         {{"serials", long_list()}, {"delay_ms", 1500}}, 1, 700ms, SIGTERM},
        // The stop arrives while one reply is handled or the next is under way: the next
        // subdomain's request must neither go out nor outlive the run.
        {"fast replies, every company", {"--run", "--all"}, 40, fast, 3, 0ms, SIGHUP},
        {"a fast reply, one subdomain", {"--subdomain=alpha0"}, 1, {{"serials", {"C02ONE"}}, {"delay_ms", 200}}, 1,
         100ms, SIGTERM},
        // The list arrives some 600 ms after the stop, while the agent would still be waiting.
        {"a list just after the stop", {"--run", "--all"}, 1, {{"serials", {"C02ONE"}}, {"delay_ms", 1100}}, 1, 500ms,
         SIGTERM, taken(), 0, /*list_after_stop=*/true},
        // The dashboard holds the post: the stopped run waits its grace for it.
        {"a second run during the grace", {"--run", "--all"}, 1, {"C02ONE"}, 0, 0ms, SIGTERM, held_post, 1, false,
         /*second_run_in_grace=*/true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json dashboards = json::array();
        json entries = json::object();
        for (std::size_t i = 0; i < c.dashboards; ++i) {
            const std::string name = "alpha" + std::to_string(i);
            dashboards.push_back({{"subdomain", name}, {"get", c.get}, {"post", c.post}});
            entries[name] = entry(name, "KA");
        }
        dashboard_->set_config({{"dashboards", dashboards}});
        gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
        const std::string sold_to = "00001000" + std::to_string(10 + (&c - cases.data()));
        add_company(sold_to, "one@example.com", entries);
        const std::string record_path = company_folder(sold_to) + "/" + sold_to + ".plist";
        const std::size_t gets_before = gets();
        const std::size_t posts_before = posts();

        auto agent = start_agent(c.arguments);
        if (c.signal_after_posts > 0)
            ASSERT_TRUE(eventually([&] { return posts() >= posts_before + c.signal_after_posts; }, 30s));
        else
            ASSERT_TRUE(eventually([&] { return gets() >= gets_before + c.signal_after_gets; }, 30s));
        std::this_thread::sleep_for(c.then);
        agent->signal(c.signal);
        if (c.second_run_in_grace) {
            // The stop has unwound the run by now; its posts are still under way.
            std::this_thread::sleep_for(200ms);
            const std::size_t gets_meanwhile = gets();
            auto second = run_agent({"--subdomain=alpha0"});
            ASSERT_TRUE(still_running(agent->pid())) << "the grace was over before the second run looked";
            EXPECT_EQ(second.exit_code, 0) << second.err;
            EXPECT_EQ(lines_with(second.err, "Another run is already going on").size(), 1u) << second.err;
            EXPECT_EQ(gets(), gets_meanwhile) << second.err;
        }
        auto result = agent->wait(30s);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 128 + c.signal) << result.err;
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
        EXPECT_EQ(lines_with(result.err, "stopping the run").size(), 1u) << result.err;
        EXPECT_FALSE(platform::files::exists(support_folder() + "/run.pid")) << result.err;
        EXPECT_TRUE(platform::plist::read_dictionary_file(record_path)) << "the record is not whole";
        // Nothing was looked up after the stop of a run still fetching lists.
        if (c.signal_after_posts == 0)
            EXPECT_TRUE(operations(gsx_->requests(), "WarrantyStatus").empty()) << result.err;
        if (c.list_after_stop) {
            // The run ended before the list came, without waiting for it.
            EXPECT_EQ(lines_with(result.err, "1 request was still under way when the agent stopped").size(), 1u)
                << result.err;
            EXPECT_TRUE(lines_with(result.err, "Processing API response data").empty()) << result.err;
            EXPECT_NE(settings(sold_to, "alpha0").get("serials"), platform::Value::array({"C02ONE"})) << result.err;
        }
        if (c.dashboards > c.signal_after_gets + 2)
            EXPECT_LT(gets(), gets_before + c.dashboards) << "the run went on fetching after the stop";
        // A company later in the folder is left to the next run, not half done.
        ::unlink(record_path.c_str());
        platform::files::remove_all(company_folder(sold_to));
    }
}

// The stop comes as the agent turns from a lookup's answer to its post: no post begins.
TEST_F(StopTest, APostWhoseLookupAnsweredJustBeforeTheStopIsNotSent) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02A1", "C02A2"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    testsupport::LogCapture log("info");
    RunEnvironment environment(agent_env({}));
    vandrel::Runner runner;
    runner.gsx_runner = bundle_curl();
    int status = -1;
    {
        // The line about the post comes between the two.
        StopAtLine stop("Updating ZR: C02A1");
        status = run_inside(runner);
    }

    EXPECT_EQ(status, 128 + SIGTERM) << log.dump();
    EXPECT_EQ(operations(gsx_->requests(), "WarrantyStatus").size(), 1u) << log.dump();
    EXPECT_EQ(posts(), 0u) << log.dump();
}

// The stop reached the process while curl answered the lookup, and the signal thread has not run
// since (both were resumed together, say): the signal waits, pending, and no post begins.
TEST_F(StopTest, AStopThatIsPendingIsSeenBeforeAPost) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02A1", "C02A2"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    testsupport::LogCapture log("info");
    RunEnvironment environment(agent_env({}));
    // Blocked here as in the agent, where only the signal thread takes it; sent to this thread,
    // so that no other thread of the test program takes it either.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &term, &before), 0);
    vandrel::Runner runner;
    runner.gsx_runner = bundle_curl([](const platform::ProcessOptions& options) {
        if (options.input && options.input->find("C02A1") != std::string::npos) ::pthread_kill(::pthread_self(), SIGTERM);
    });
    const int status = run_inside(runner);
    const timespec now{0, 0};
    const bool was_pending = ::sigtimedwait(&term, nullptr, &now) == SIGTERM;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);

    ASSERT_TRUE(was_pending);
    EXPECT_EQ(status, 128 + SIGTERM) << log.dump();
    EXPECT_EQ(operations(gsx_->requests(), "WarrantyStatus").size(), 1u) << log.dump();
    EXPECT_EQ(posts(), 0u) << log.dump();
    const auto messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.starts_with("WARNING: Received SIGTERM; stopping the run"); }),
              1)
        << log.dump();
    EXPECT_TRUE(platform::children_stopped());
}

}  // namespace
}  // namespace e2e
