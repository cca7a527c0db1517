// The agent's run inside the test program, with memory that runs out on the agent's thread at
// one step of one request: while it is built, while its transfer's outcome is made, while its
// outcome is handed to the main queue (by the transfer, or from a decode aside). Every request
// that began ends exactly once, one that never began is counted no longer, and the run ends by
// itself, at once, with its status and without its marker.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "agent_fixture.h"
#include "in_process_run.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/files.h"
#include "support/log_capture.h"
#include "support/scarce_steps.h"
#include "vandrel/korvane.h"
#include "vandrel/runner.h"
#include "vandrel/stop_signals.h"

using nlohmann::json;
using platform::Value;
using platform::http::RequestStep;

namespace e2e {
namespace {

struct RunEnd {
    int status = -1;
    double seconds = 0;
    std::size_t in_flight = 0;  // requests still counted once the run was over
    std::size_t refused = 0;    // allocations refused
    std::vector<std::size_t> asked;  // allocations of each counted pass of the step
};

class RequestSteps : public AgentTest {
protected:
    // The dashboard alpha answers with `list`, and takes every post.
    void answer(const json& list) {
        dashboard_->set_config(
            {{"dashboards", {{{"subdomain", "alpha"}, {"get", list}, {"post", {{"kind", "json"}, {"json", {{"success", true}}}}}}}}});
        gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    }
    // One company with the dashboard alpha, answering with `list`.
    void serve(const std::string& sold_to, const json& list) {
        answer(list);
        add_company(sold_to, "one@example.com", {{"alpha", entry("alpha", "KA")}});
    }

    // Runs the agent inside this program with memory that runs out at the `pass`-th time it
    // takes `step`, after `spared` allocations (see ScarceAtStep). Should the run not end by
    // itself, a stop ends it after 20 seconds, and its status says so.
    RunEnd run_aimed(RequestStep step, int pass, std::size_t spared = 0) {
        RunEnvironment environment(agent_env({}));
        vandrel::Runner runner;
        runner.gsx_runner = bundle_curl();
        auto& loop = platform::dispatch::RunLoop::main();
        const auto stop = loop.add_timer(platform::dispatch::deadline_in(20),
                                         [] { vandrel::StopSignals::request(SIGTERM); });
        std::optional<testsupport::ScarceAtStep> scarce(std::in_place, step, pass, spared);
        RunEnd outcome;
        const auto started = std::chrono::steady_clock::now();
        try {
            runner.run(/*quit=*/true);
        } catch (const vandrel::ProcessExit& exit) {
            outcome.status = exit.status;
        }
        outcome.in_flight = vandrel::Korvane::requests_in_flight();
        outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        loop.cancel_timer(stop);
        outcome.refused = scarce->refused();
        for (int counted = 1; counted <= testsupport::ScarceAtStep::kCountedPasses; ++counted)
            outcome.asked.push_back(scarce->asked(counted));
        scarce.reset();
        vandrel::Korvane::drain(10);
        models::Company::settle_saves();
        return outcome;
    }

    std::vector<std::string> posted() const {
        std::vector<std::string> serials;
        for (const auto& post : with_method(dashboard_->requests(), "POST"))
            serials.push_back(post["params"]["apple_response"]["serial_number"]);
        return serials;
    }

    bool marker_left() const { return platform::files::exists(support_folder() + "/run.pid"); }
};

// A request that fails while it is built, at its first allocation, half-way or at its last
// (where it is handed to the transfer engine, which begins it), is its dashboard's failure
// alone: a list's fetch fails saying why, a post counts as not taken while the next serial's is
// posted, and nothing waits for either.
TEST_F(RequestSteps, ARequestThatFailsWhileItIsBuiltIsItsDashboardsFailureAndNothingWaitsForIt) {
    struct Case {
        const char* name;
        int pass;  // the run's first build is the list's, the second the first serial's post
    };
    const std::vector<Case> cases = {{"the list", 1}, {"a post", 2}};
    const std::string sold_to = "0000300010";
    // The program's first requests make what all later ones reuse: a run of a list and a post
    // makes it, before any build is counted.
    serve(sold_to, {"C02A0"});
    ASSERT_EQ(run_aimed(RequestStep::Build, 0).status, 0);
    answer({"C02A1", "C02A2"});
    // Each run begins with the record as it was made.
    const std::string record_path = company_folder(sold_to) + "/" + sold_to + ".plist";
    const std::string made = *platform::files::read(record_path);
    // How many allocations each build makes, on runs that refuse none, at the log level of the
    // runs below (a line whose level is off is not built). A build makes one more now and then
    // (a key the table had let go of is made again): the fewest, so that every run makes the last.
    std::vector<std::size_t> allocations;
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(platform::files::write_atomic(record_path, made));
        testsupport::LogCapture log("info");
        const RunEnd counted = run_aimed(RequestStep::Build, 0);
        ASSERT_EQ(counted.status, 0);
        if (allocations.empty()) allocations = counted.asked;
        for (std::size_t i = 0; i < allocations.size(); ++i) allocations[i] = std::min(allocations[i], counted.asked[i]);
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t made_in_build = allocations[c.pass - 1];
        ASSERT_GT(made_in_build, 2u);
        for (const std::size_t spared : {std::size_t(0), made_in_build / 2, made_in_build - 1}) {
            SCOPED_TRACE("refused from allocation " + std::to_string(spared + 1) + " of " +
                         std::to_string(made_in_build));
            ASSERT_TRUE(platform::files::write_atomic(record_path, made));
            const std::size_t posts_before = posted().size();
            testsupport::LogCapture log("info");
            const RunEnd r = run_aimed(RequestStep::Build, c.pass, spared);

            EXPECT_GT(r.refused, 0u);
            EXPECT_EQ(r.status, 1) << log.dump();
            EXPECT_EQ(r.in_flight, 0u) << "a request that never began is still counted";
            EXPECT_LT(r.seconds, 10.0) << "the run waited for a request that never began";
            EXPECT_FALSE(marker_left());
            EXPECT_TRUE(log.has_containing("not enough memory (std::bad_alloc)")) << log.dump();
            EXPECT_TRUE(log.has_containing("All companies processed, exiting")) << log.dump();
            std::vector<std::string> posts = posted();
            posts.erase(posts.begin(), posts.begin() + static_cast<long>(posts_before));
            if (c.pass == 1) {
                EXPECT_TRUE(settings(sold_to, "alpha").get("zr_connection_failure").truthy());
                EXPECT_FALSE(settings(sold_to, "alpha").get("Diagnostics").get("LastFailure").to_text().empty());
                EXPECT_TRUE(posts.empty());
            } else {
                // The second serial is looked up and posted all the same, and its post is the
                // subdomain's success.
                EXPECT_EQ(std::count(posts.begin(), posts.end(), "C02A2"), 1) << log.dump();
                EXPECT_FALSE(settings(sold_to, "alpha").get("Diagnostics").get("LastSuccess").to_text().empty());
                EXPECT_EQ(settings(sold_to, "alpha").get("finished"), Value(true));
            }
        }
    }
}

// A transfer whose outcome cannot be made once libcurl is done with it (no memory at all for
// the response or the error) ends as a failure all the same: the list's fetch fails, the post
// counts as not taken, and the run ends by itself.
TEST_F(RequestSteps, ATransferWhoseOutcomeCannotBeMadeEndsAsAFailure) {
    struct Case {
        const char* name;
        int pass;  // the list's transfer ends first, then the posts'
    };
    const std::vector<Case> cases = {{"the list", 1}, {"a post", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sold_to = "00003100" + std::to_string(10 + (&c - cases.data()));
        serve(sold_to, {"C02A1", "C02A2"});
        const std::size_t posts_before = posted().size();
        testsupport::LogCapture log("info");
        const RunEnd r = run_aimed(RequestStep::Outcome, c.pass);

        EXPECT_GT(r.refused, 0u);
        EXPECT_EQ(r.status, 1) << log.dump();
        EXPECT_LT(r.seconds, 10.0) << log.dump();
        EXPECT_EQ(r.in_flight, 0u);
        EXPECT_FALSE(marker_left());
        EXPECT_TRUE(log.has_containing("The transfer failed: not enough memory (std::bad_alloc)")) << log.dump();
        if (c.pass == 1) {
            EXPECT_TRUE(log.has_containing("Could not connect to Korvane Monitoring, no status code sent in return for alpha"))
                << log.dump();
            EXPECT_TRUE(settings(sold_to, "alpha").get("zr_connection_failure").truthy());
            EXPECT_EQ(posted().size(), posts_before);
        } else {
            EXPECT_TRUE(log.has_containing("Could not connect to Korvane Monitoring to post serial number data for alpha"))
                << log.dump();
            EXPECT_EQ(posted().size(), posts_before + 2) << "the dashboard got both posts";
            EXPECT_FALSE(settings(sold_to, "alpha").get("Diagnostics").get("LastSuccess").to_text().empty());
        }
        platform::files::remove_all(company_folder(sold_to));
    }
}

// An outcome handed to the main queue while no memory is left on the thread that hands it over
// (the transfer's own, or a pool thread that decoded a long reply aside) still arrives: the run
// ends by itself, having done all its work.
TEST_F(RequestSteps, AnOutcomeHandedOverWithoutMemoryStillArrives) {
    struct Case {
        const char* name;
        json list;
        int pass;  // the transfer hands its outcome over first; a decode aside, second
    };
    // Over 256 KiB, a reply is decoded aside.
    const json padded = {{"kind", "raw"},
                         {"content_type", "application/json"},
                         {"body", "[\"C02A1\"," + std::string(300 << 10, ' ') + "\"C02A2\"]"}};
    const std::vector<Case> cases = {
        {"by the transfer", {"C02A1", "C02A2"}, 1},
        {"from a decode aside", padded, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sold_to = "00003200" + std::to_string(10 + (&c - cases.data()));
        serve(sold_to, c.list);
        const std::size_t posts_before = posted().size();
        testsupport::LogCapture log("info");
        const RunEnd r = run_aimed(RequestStep::Handover, c.pass);

        EXPECT_EQ(r.status, 0) << log.dump();
        EXPECT_LT(r.seconds, 10.0) << log.dump();
        EXPECT_EQ(r.in_flight, 0u);
        EXPECT_FALSE(marker_left());
        EXPECT_EQ(settings(sold_to, "alpha").get("serials"), Value::array({"C02A1", "C02A2"}));
        EXPECT_EQ(posted().size(), posts_before + 2) << log.dump();
        EXPECT_FALSE(settings(sold_to, "alpha").get("Diagnostics").get("LastSuccess").to_text().empty());
        platform::files::remove_all(company_folder(sold_to));
    }
}

}  // namespace
}  // namespace e2e
