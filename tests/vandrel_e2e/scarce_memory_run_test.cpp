// The agent's run inside the test program, against the stand-ins, so that its memory can run
// short at a chosen moment: an allocation that fails while one company is served is that
// company's failure, and every other company is still served.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>

#include "agent_fixture.h"
#include "models/company.h"
#include "platform/dispatch/process_wait.h"
#include "platform/foundation/files.h"
#include "platform/foundation/process.h"
#include "support/log_capture.h"
#include "support/scarce_memory.h"
#include "vandrel/korvane.h"
#include "vandrel/runner.h"

using nlohmann::json;
using platform::Value;

namespace e2e {

namespace {

// The agent's environment, given to this program for the length of the run.
class RunEnvironment {
public:
    explicit RunEnvironment(const std::vector<std::string>& variables) {
        for (const auto& variable : variables) {
            const auto equals = variable.find('=');
            names_.push_back(variable.substr(0, equals));
            ::setenv(names_.back().c_str(), variable.c_str() + equals + 1, 1);
        }
        // As the agent does: transfers keep moving while curl runs.
        platform::set_default_process_wait(platform::dispatch::main_loop_process_wait);
    }
    ~RunEnvironment() {
        platform::set_default_process_wait(nullptr);
        for (const auto& name : names_)
            if (name != "TESSALY_ROOT") ::unsetenv(name.c_str());
    }

private:
    std::vector<std::string> names_;
};

}  // namespace

class ScarceMemoryRun : public AgentTest {
protected:
    // The run's exit status, as the agent would end with it.
    int run(vandrel::Runner& runner) {
        int status = -1;
        try {
            runner.run(/*quit=*/true);
        } catch (const vandrel::ProcessExit& exit) {
            status = exit.status;
        }
        vandrel::Korvane::drain(10);
        models::Company::settle_saves();
        return status;
    }
};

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
    const std::string curl = std::string(std::getenv("TESSALY_BUILD_DIR") ? std::getenv("TESSALY_BUILD_DIR") : "build") +
                             "/Tessaly.app/Contents/Resources/curl";
    const std::string beta_record = company_folder("0000100002") + "/0000100002.plist";
    std::string beta_before;
    runner.gsx_runner = [&](std::vector<std::string> argv, const platform::ProcessOptions& options) {
        argv[0] = curl;  // this program is no bundle
        auto result = platform::run_process(argv, options);
        if (options.input && options.input->find("C02A2") != std::string::npos) {
            beta_before = *platform::files::read(beta_record);
            scarce.emplace(2 << 20);
        }
        return result;
    };
    const int status = run(runner);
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
