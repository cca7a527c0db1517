// The agent's run inside the test program, against the stand-ins, so that its memory can run
// short at a chosen moment: an allocation that fails while one company is served is that
// company's failure, and every other company is still served.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "in_process_run.h"
#include "platform/dispatch/queue.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "support/log_capture.h"
#include "support/scarce_memory.h"
#include "vandrel/korvane.h"
#include "vandrel/process_end.h"
#include "vandrel/runner.h"
#include "vandrel/stop_signals.h"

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

// A serial list whose reply cannot be held, while it is received or while it is decoded aside:
// that dashboard's fetch fails saying why, the other dashboard is served, and the run ends by
// itself with the failure.
TEST_F(ScarceMemoryRun, AListThatCannotBeTakenInFailsItsDashboardAloneAndTheRunEnds) {
    struct Case {
        const char* name;
        std::size_t limit;  // the smallest allocation refused
    };
    // A list of 30,000 serials comes as a body of 300,000 bytes, decoded aside (over 256 KiB):
    // received into a buffer that doubles to 512 KiB, decoded into 30,000 values of 24 bytes.
    const std::vector<Case> cases = {
        {"while it is received", 400 << 10},
        {"while it is decoded aside", 700 << 10},
    };
    json long_list = json::array();
    for (int i = 0; i < 30000; ++i) long_list.push_back("C" + std::to_string(100000 + i));
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "alpha"}, {"get", long_list}}, {{"subdomain", "beta"}, {"get", {"C02B"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    // Should the run never end by itself, a stop ends it, and the test says so.
    platform::dispatch::main_queue()->after(60, [] { vandrel::StopSignals::request(SIGTERM); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sold_to = "00001000" + std::to_string(10 + (&c - cases.data()));
        add_company(sold_to, "one@example.com", {{"alpha", entry("alpha", "KA")}, {"beta", entry("beta", "KB")}});
        const std::size_t posts_before = with_method(dashboard_->requests(), "POST").size();
        testsupport::LogCapture log("info");
        RunEnvironment environment(agent_env({}));
        vandrel::Runner runner;
        runner.gsx_runner = bundle_curl();
        std::optional<testsupport::ScarceMemory> scarce(std::in_place, c.limit);
        const int status = run_inside(runner);
        const std::size_t refused = scarce->refused();
        scarce.reset();

        EXPECT_EQ(status, 1) << log.dump();
        EXPECT_GT(refused, 0u);
        EXPECT_TRUE(log.has_containing("Problem checking alpha with error 200")) << log.dump();
        EXPECT_TRUE(log.has_containing("not enough memory (std::bad_alloc)")) << log.dump();
        EXPECT_TRUE(log.has_containing("All companies processed, exiting")) << log.dump();
        EXPECT_TRUE(settings(sold_to, "alpha").get("zr_connection_failure").truthy());
        EXPECT_FALSE(settings(sold_to, "alpha").get("Diagnostics").get("LastFailure").to_text().empty());
        const auto posts = with_method(dashboard_->requests(), "POST");
        ASSERT_EQ(posts.size(), posts_before + 1) << log.dump();
        EXPECT_EQ(posts.back()["params"]["apple_response"]["serial_number"], "C02B");
        EXPECT_FALSE(settings(sold_to, "beta").get("Diagnostics").get("LastSuccess").to_text().empty());
        platform::files::remove_all(company_folder(sold_to));
    }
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
    const auto [status, peak] = run_inside_held(agent_env({}));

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

// The way out of a run when no memory can be had at all: whatever of it fails (the posts' grace,
// the log), the run's marker goes and the status is the one the process owes.
TEST_F(ScarceMemoryRun, TheWayOutWithoutMemoryRemovesTheMarkerAndEndsWithItsStatus) {
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "alpha"},
                               {"get", {"C02A1", "C02A2"}},
                               {"post", {{"kind", "json"}, {"json", {{"success", true}}}, {"delay_ms", 1500}}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    const std::string marker = support_folder() + "/run.pid";
    struct Case {
        const char* what;
        bool stopped;  // by SIGTERM, once the first post is under way
        int status;    // the status the run ended with, before its way out
        int owed;
    };
    // A stop lasts for the rest of the process: the stopped run comes last.
    const std::vector<Case> cases = {
        {"a run that an unexpected error ended", false, 1, 1},
        {"a run stopped while its post is under way", true, 0, 128 + SIGTERM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunEnvironment environment(agent_env({}));
        int status = c.status;
        if (c.stopped) {
            vandrel::Runner runner;
            runner.gsx_runner = bundle_curl();
            {
                // Right after the post was handed over.
                StopAtLine stop("Done updating ZR: C02A1");
                status = run_to_its_end(runner);
            }
            ASSERT_EQ(vandrel::Korvane::requests_in_flight(), 1u) << "the post is no longer under way";
        } else {
            vandrel::StopSignals::make_run_marker();
        }
        ASSERT_TRUE(platform::files::exists(marker));

        std::optional<testsupport::ScarceMemory> scarce(std::in_place, 1);
        const vandrel::ProcessEnd end = vandrel::wind_up(status);
        const std::size_t refused = scarce->refused();
        scarce.reset();

        EXPECT_EQ(end.status, c.owed);
        EXPECT_FALSE(platform::files::exists(marker));
        // The posts' grace met the want of memory.
        if (c.stopped) EXPECT_GT(refused, 0u);
        // The post's own end, now that memory is back.
        vandrel::Korvane::drain(10);
    }
}

}  // namespace e2e
