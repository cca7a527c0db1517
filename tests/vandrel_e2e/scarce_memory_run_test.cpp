// The agent's run inside the test program, against the stand-ins, so that its memory can run
// short at a chosen moment: an allocation that fails while one company is served is that
// company's failure, and every other company is still served.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "models/company.h"
#include "platform/dispatch/process_wait.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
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

    // The GSX calls of `runner` through the built bundle's curl (this program is no bundle);
    // `after` sees each call's options once it has run.
    static void use_bundle_curl(vandrel::Runner& runner,
                                std::function<void(const platform::ProcessOptions&)> after = {}) {
        const char* build = std::getenv("TESSALY_BUILD_DIR");
        const std::string curl = std::string(build ? build : "build") + "/Tessaly.app/Contents/Resources/curl";
        runner.gsx_runner = [curl, after](std::vector<std::string> argv, const platform::ProcessOptions& options) {
            argv[0] = curl;
            auto result = platform::run_process(argv, options);
            if (after) after(options);
            return result;
        };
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
    const std::string beta_record = company_folder("0000100002") + "/0000100002.plist";
    std::string beta_before;
    use_bundle_curl(runner, [&](const platform::ProcessOptions& options) {
        if (options.input && options.input->find("C02A2") != std::string::npos) {
            beta_before = *platform::files::read(beta_record);
            scarce.emplace(2 << 20);
        }
    });
    const int status = run(runner);
    ASSERT_TRUE(scarce) << "the first company was never looked up";
    const std::size_t refused = scarce->refused();
    scarce.reset();

    EXPECT_EQ(status, 1);
    EXPECT_GT(refused, 0u);
    // Said once, with the company's folder and the cause: its record is read as its turn comes.
    std::size_t said = 0, cause = 0;
    for (const auto& line : log.lines()) {
        if (line.flag != platform::logging::kFlagWarn) continue;
        said += line.message == "WARNING: Failed to read company plist for " + company_folder("0000100002");
        cause += line.message == "WARNING: " + beta_record + ": not enough memory (std::bad_alloc)";
    }
    EXPECT_EQ(said, 1u) << testing::PrintToString(log.messages());
    EXPECT_EQ(cause, 1u);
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

// A run holds the bulk of one record at a time, however many companies hold as much: a record
// is read when its company's turn comes and let go of after, a save reads it again without
// the copy held beside it, and the last saves of subdomains looked up before, which come while
// the next company is served, hold their own records alone. Each record here holds its bulk
// in its dashboard's entry, which the run reads and saves at every step.
TEST_F(ScarceMemoryRun, ARunHoldsTheBulkOfOneRecordAtATime) {
    constexpr int kCompanies = 3;
    constexpr std::size_t kBulk = std::size_t(1) << 20;
    json dashboards = json::array();
    std::vector<std::string> sold_tos;
    for (int c = 0; c < kCompanies; ++c) {
        const std::string name = "bulk" + std::to_string(c);
        sold_tos.push_back(add_company("000020000" + std::to_string(c), name + "@example.com", {{name, entry(name, "K")}}));
        dashboards.push_back({{"subdomain", name}, {"get", {"C02" + name}}});
        Value bulky = record(sold_tos.back());
        bulky.get("companies").get(name).set("Notes", platform::Data(std::string(kBulk, 'n')));
        ASSERT_TRUE(platform::plist::write_file(company_folder(sold_tos.back()) + "/" + sold_tos.back() + ".plist", bulky));
    }
    dashboard_->set_config({{"dashboards", dashboards}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    RunEnvironment environment(agent_env({}));
    vandrel::Runner runner;
    use_bundle_curl(runner);

    std::optional<testsupport::HeldMemory> held(std::in_place);
    const int status = run(runner);
    const std::size_t peak = held->peak();
    held.reset();

    EXPECT_EQ(status, 0);
    EXPECT_EQ(with_method(dashboard_->requests(), "POST").size(), std::size_t(kCompanies));
    for (int c = 0; c < kCompanies; ++c) {
        const Value entry = settings(sold_tos[c], "bulk" + std::to_string(c));
        EXPECT_EQ(entry.get("finished"), Value(true)) << sold_tos[c];
        EXPECT_EQ(entry.get("Notes"), Value(platform::Data(std::string(kBulk, 'n')))) << sold_tos[c];
    }
    // One record's bulk, with the record's text while it is read or written: some four times
    // the bulk, where the records of all three together come to more.
    EXPECT_LT(peak, 5 * kBulk) << "the run held " << peak << " bytes at once";
}

}  // namespace e2e
