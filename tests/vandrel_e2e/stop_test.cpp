// A stop asked for while the agent waits for a dashboard's serial list, or while it handles
// one: the run ends with 128 + the signal's number, leaves no run marker and every record
// whole, whatever reply arrives after the stop.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "agent_fixture.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "support/wait.h"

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

class StopTest : public AgentTest {
protected:
    std::size_t gets() const { return with_method(dashboard_->requests(), "GET").size(); }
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
    };
    const json late = {{"serials", {"C02ONE"}}, {"delay_ms", 3000}};
    const json fast = {{"serials", {"C02ONE", "C02TWO"}}, {"delay_ms", 40}};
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json dashboards = json::array();
        json entries = json::object();
        for (std::size_t i = 0; i < c.dashboards; ++i) {
            const std::string name = "alpha" + std::to_string(i);
            dashboards.push_back({{"subdomain", name}, {"get", c.get}, {"post", {{"kind", "json"}, {"json", {{"success", true}}}}}});
            entries[name] = entry(name, "KA");
        }
        dashboard_->set_config({{"dashboards", dashboards}});
        gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
        const std::string sold_to = "00001000" + std::to_string(10 + (&c - cases.data()));
        add_company(sold_to, "one@example.com", entries);
        const std::string record_path = company_folder(sold_to) + "/" + sold_to + ".plist";
        const std::size_t gets_before = gets();

        auto agent = start_agent(c.arguments);
        ASSERT_TRUE(eventually([&] { return gets() >= gets_before + c.signal_after_gets; }, 30s));
        std::this_thread::sleep_for(c.then);
        agent->signal(c.signal);
        auto result = agent->wait(30s);
        EXPECT_FALSE(result.timed_out);
        EXPECT_EQ(result.exit_code, 128 + c.signal) << result.err;
        EXPECT_EQ(result.err.find("Sanitizer"), std::string::npos) << result.err;
        EXPECT_EQ(lines_with(result.err, "stopping the run").size(), 1u) << result.err;
        EXPECT_FALSE(platform::files::exists(support_folder() + "/run.pid")) << result.err;
        EXPECT_TRUE(platform::plist::read_dictionary_file(record_path)) << "the record is not whole";
        // Nothing was looked up after the stop of a run still fetching lists.
        EXPECT_TRUE(operations(gsx_->requests(), "WarrantyStatus").empty()) << result.err;
        if (c.dashboards > c.signal_after_gets + 2)
            EXPECT_LT(gets(), gets_before + c.dashboards) << "the run went on fetching after the stop";
        // A company later in the folder is left to the next run, not half done.
        ::unlink(record_path.c_str());
        platform::files::remove_all(company_folder(sold_to));
    }
}

}  // namespace
}  // namespace e2e
