// The agent's run inside the test program, against the stand-ins, so that its memory can run
// short at a chosen moment: an allocation that fails while one company is served is that
// company's failure, and every other company is still served.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "agent_fixture.h"
#include "in_process_run.h"
#include "platform/foundation/files.h"
#include "support/log_capture.h"
#include "support/scarce_memory.h"
#include "vandrel/runner.h"

using nlohmann::json;
using platform::Value;

namespace e2e {

class ScarceMemoryRun : public AgentTest {};

TEST_F(ScarceMemoryRun, ACompanyWhoseRecordCannotBeHeldFailsAloneAndTheOthersArePosted) {
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "alpha"}, {"get", {"C02A1", "C02A2"}}},
                              {{"subdomain", "beta"}, {"get", {"C02B"}}},
                              {{"subdomain", "gamma"}, {"get", {"C02C"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    add_company("0000100002", "two@example.com", {{"beta", entry("beta", "KB")}},
                {{"Note", std::string(3 << 20, 'n')}});
    add_company("0000100003", "three@example.com", {{"gamma", entry("gamma", "KC")}});
    testsupport::LogCapture log("info");
    RunEnvironment environment(agent_env({}));

    // From the first company's last lookup on, no 2 MiB can be had: the second company's
    // record, read again before its lookups, cannot be held.
    std::optional<testsupport::ScarceMemory> scarce;
    vandrel::Runner runner;
    const std::string beta_record = company_folder("0000100002") + "/0000100002.plist";
    std::string beta_before;
    runner.gsx_runner = bundle_curl([&](const platform::ProcessOptions& options) {
        if (options.input && options.input->find("C02A2") != std::string::npos) {
            beta_before = *platform::files::read(beta_record);
            scarce.emplace(2 << 20);
        }
    });
    const int status = run_inside(runner);
    ASSERT_TRUE(scarce) << "the first company was never looked up";
    const std::size_t refused = scarce->refused();
    scarce.reset();

    EXPECT_EQ(status, 1);
    EXPECT_GT(refused, 0u);
    // Said once, with the company and the cause.
    std::size_t said = 0;
    for (const auto& line : log.lines())
        said += line.flag == platform::logging::kFlagWarn && line.message.starts_with("WARNING: Company 0000100002: ") &&
                line.message.ends_with(" failed: not enough memory (std::bad_alloc); the run goes on with the rest");
    EXPECT_EQ(said, 1u) << testing::PrintToString(log.messages());
    EXPECT_TRUE(log.has_containing("All companies processed, exiting"));
    // The companies before and after it were looked up and posted, and say so.
    std::vector<std::string> posted;
    for (const auto& post : with_method(dashboard_->requests(), "POST"))
        posted.push_back(post["params"]["apple_response"]["serial_number"]);
    std::sort(posted.begin(), posted.end());
    EXPECT_EQ(posted, (std::vector<std::string>{"C02A1", "C02A2", "C02C"}));
    for (const auto& [sold_to, name] : {std::pair{"0000100001", "alpha"}, std::pair{"0000100003", "gamma"}}) {
        EXPECT_FALSE(settings(sold_to, name).get("Diagnostics").get("LastSuccess").to_text().empty()) << name;
        EXPECT_EQ(settings(sold_to, name).get("finished"), Value(true)) << name;
    }
    // Its own record is as pass one left it: nothing half-written.
    EXPECT_EQ(*platform::files::read(beta_record), beta_before);
    EXPECT_EQ(settings("0000100002", "beta").get("serials"), Value::array({"C02B"}));
}

}  // namespace e2e
