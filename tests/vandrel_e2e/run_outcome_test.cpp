// What a run's records and exit status say about it: a failed run never looks like a good one.
// A company's last success moves only when the dashboard took a result GSX really answered; an
// entry that holds no settings stays as it was written; every entry the second pass is done
// with says "finished"; and the exit status tells a run that met failures from one that did not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "agent_fixture.h"
#include "platform/foundation/files.h"

using nlohmann::json;
using platform::Value;

namespace e2e {

class RunOutcome : public AgentTest {
protected:
    // Starts each case from no company at all.
    void remove_companies() {
        std::error_code ec;
        std::filesystem::remove_all(support_folder() + "/companies", ec);
    }
    std::string last(const std::string& sold_to, const char* key) {
        return record(sold_to).get("Diagnostics").get(key).to_text();
    }
};

// One good dashboard, one refusing the API key, one dropping its reply half-way, an entry that
// someone wrote by hand, and GSX refusing every lookup for want of a session.
TEST_F(RunOutcome, AFailedRunNeverLooksLikeAGoodOne) {
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "good"}, {"get", {"C02A", "C02B"}}},
                              {{"subdomain", "refused"}, {"get", {{"kind", "status"}, {"status", 401}}}},
                              {{"subdomain", "dropped"}, {"get", {{"kind", "truncated"}}}}}}});
    // In a 200 reply and in a 500 one, as a fault may come either way.
    for (const int status : {200, 500}) {
        SCOPED_TRACE("fault in an HTTP " + std::to_string(status) + " reply");
        remove_companies();
        gsx_->set_config({{"default_serial",
                           {{"kind", "fault"}, {"code", "ATH.LOG.20"}, {"string", "Your session has expired."}, {"http_status", status}}}});
        add_company("0000100001", "one@example.com",
                    {{"good", entry("good", "KG")},
                     {"refused", entry("refused", "KR")},
                     {"dropped", entry("dropped", "KD")},
                     {"beta", "x"}});
        const std::size_t posts_before = with_method(dashboard_->requests(), "POST").size();

        auto result = run_agent({"--run", "--all"});
        EXPECT_EQ(result.exit_code, 1) << result.err;

        // Nothing GSX refused reached the dashboard, and nothing counts as a success.
        EXPECT_EQ(with_method(dashboard_->requests(), "POST").size(), posts_before) << result.err;
        EXPECT_EQ(last("0000100001", "LastSuccess"), "") << "the status window's \"Last Successful Run\"";
        EXPECT_FALSE(last("0000100001", "LastFailure").empty());
        for (const char* name : {"good", "refused", "dropped"}) {
            const Value entry = settings("0000100001", name);
            EXPECT_FALSE(entry.get("Diagnostics").contains("LastSuccess")) << name;
            EXPECT_FALSE(entry.get("Diagnostics").get("LastFailure").to_text().empty()) << name;
            EXPECT_EQ(entry.get("finished"), Value(true)) << name;
        }
        EXPECT_EQ(settings("0000100001", "good").get("serials"), Value::array({"C02A", "C02B"}));
        // Written by someone else, left as they wrote it.
        EXPECT_EQ(settings("0000100001", "beta"), Value("x"));

        EXPECT_TRUE(settings("0000100001", "dropped").get("zr_connection_failure").truthy());

        // A fault in a 200 reply is told apart; one in a 500 reply is an HTTP error already.
        const std::string refused_lookup =
            status == 200 ? "WARNING: GSX refused the lookup of C02A for 0000100001 with ATH.LOG.20: the session or the "
                            "account is not authorised; the lookup failed"
                          : "WARNING: Received HTTP error while communicating with GSX regarding C02A. HTTP Status Code 500";
        for (const std::string& line : std::vector<std::string>{
                 refused_lookup, "WARNING: GSX answered none of the 2 lookups for good; the subdomain counts as failed",
                 "Problem checking refused with error 401",
                 "WARNING: Skipping the subdomain \"beta\" of company 0000100001: its settings are not a dictionary; "
                 "the entry is left as it is",
                 "failures of a company, dashboard, lookup, post or save in this run (see the lines above); the agent "
                 "ends with status 1"})
            EXPECT_EQ(lines_with(result.err, line).size(), 1u) << line << "\n" << result.err;
        EXPECT_TRUE(lines_with(result.err, "Successfully posted").empty());
    }
}

// The exit status, case by case: each one a statement about what the run did.
TEST_F(RunOutcome, TheExitStatusSaysWhetherTheRunDidItsWork) {
    struct Case {
        const char* what;
        json dashboard;  // the dashboard "acme"'s rule
        json gsx;
        int status;
        bool company_success;  // whether the company's LastSuccess moved
    };
    const json warranty = {{"default_serial", {{"kind", "warranty"}}}};
    const std::vector<Case> cases = {
        {"everything answered and taken", {{"get", {"C02A"}}}, warranty, 0, true},
        {"nothing to look up", {{"get", json::array()}}, warranty, 0, false},
        {"the dashboard refuses the key", {{"get", {{"kind", "status"}, {"status", 401}}}}, warranty, 1, false},
        {"GSX refuses the account",
         {{"get", {"C02A"}}},
         {{"authenticate", {{"kind", "fault"}, {"code", "ATH.LOG.14"}, {"http_status", 200}}}},
         1,
         false},
        {"a lookup GSX cannot answer",
         {{"get", {"C02A", "C02B"}}},
         {{"serials", {{"C02B", {{"kind", "status"}, {"status", 404}}}}}, {"default_serial", {{"kind", "warranty"}}}},
         1,
         true},
        {"the dashboard refuses every post",
         {{"get", {"C02A"}}, {"post", {{"kind", "status"}, {"status", 500}}}},
         warranty,
         1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remove_companies();
        json rule = c.dashboard;
        rule["subdomain"] = "acme";
        dashboard_->set_config({{"dashboards", {rule}}});
        gsx_->set_config(c.gsx);
        add_company("0000100001", "one@example.com", {{"acme", entry("acme", "K")}});

        auto result = run_agent({"--run", "--all"});
        EXPECT_EQ(result.exit_code, c.status) << result.err;
        EXPECT_EQ(lines_with(result.err, "the agent ends with status 1").size(), c.status == 1 ? 1u : 0u) << result.err;
        EXPECT_EQ(!last("0000100001", "LastSuccess").empty(), c.company_success) << result.err;
        EXPECT_EQ(settings("0000100001", "acme").get("finished"), Value(true)) << result.err;
    }

    // A company folder whose record does not read is a company that failed.
    remove_companies();
    dashboard_->set_config({{"dashboards", {{{"subdomain", "acme"}, {"get", json::array()}}}}});
    add_company("0000100001", "one@example.com", {{"acme", entry("acme", "K")}});
    std::filesystem::create_directories(company_folder("0000100002"));
    std::ofstream(company_folder("0000100002") + "/0000100002.plist") << "not a property list";
    auto damaged = run_agent({"--run", "--all"});
    EXPECT_EQ(damaged.exit_code, 1) << damaged.err;
    EXPECT_FALSE(lines_with(damaged.err, "WARNING: Failed to read company plist for " + company_folder("0000100002")).empty())
        << damaged.err;
}

// "finished" is written with the last save of each entry, also of the record's last entry,
// whose later saves used to be the only ones to carry it.
TEST_F(RunOutcome, EveryEntryTheSecondPassIsDoneWithSaysFinished) {
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "alpha"}, {"get", {"C02A", "C02B"}}},
                              {{"subdomain", "empty"}, {"get", json::array()}},
                              {{"subdomain", "off"}, {"get", json::array()}},
                              {{"subdomain", "harbor"}, {"get", {"C02H"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com",
                {{"alpha", entry("alpha", "K")},
                 {"empty", entry("empty", "K")},
                 {"off", entry("off", "K", /*disabled=*/true)},
                 {"harbor", entry("harbor", "K")}});
    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    for (const char* name : {"alpha", "empty", "harbor"})
        EXPECT_EQ(settings("0000100001", name).get("finished"), Value(true)) << name;
    EXPECT_FALSE(settings("0000100001", "off").contains("finished")) << "pass two never started on it";
    EXPECT_EQ(lines_with(result.err, "Successfully posted serial number data for").size(), 3u) << result.err;
    EXPECT_FALSE(last("0000100001", "LastSuccess").empty());
    EXPECT_FALSE(settings("0000100001", "harbor").get("Diagnostics").get("LastSuccess").to_text().empty());
}

// A fetch that fails and whose failure cannot be saved leaves the earlier run's list in the
// record, as if it had been fetched: pass two must not look it up, post it and call it a success.
TEST_F(RunOutcome, AFetchThatFailedIsFailedWhateverTheRecordStillHolds) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02A"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "K")}});
    ASSERT_EQ(run_agent({"--run", "--all"}).exit_code, 0);
    const std::string record_file = company_folder("0000100001") + "/0000100001.plist";
    const std::string before = platform::files::read(record_file).value();
    const std::size_t lookups = operations(gsx_->requests(), "WarrantyStatus").size();
    const std::size_t posts = with_method(dashboard_->requests(), "POST").size();

    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {{"kind", "status"}, {"status", 401}}}}}}});
    // Smaller than any record: every save fails.
    auto result = run_agent_with_file_size_limit({"--run", "--all"}, 256);

    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(lines_with(result.err, "Problem checking alpha with error 401").size(), 1u) << result.err;
    EXPECT_FALSE(lines_with(result.err, "Could not save company 0000100001: ").empty()) << result.err;
    EXPECT_EQ(operations(gsx_->requests(), "WarrantyStatus").size(), lookups) << result.err;
    EXPECT_EQ(with_method(dashboard_->requests(), "POST").size(), posts) << result.err;
    EXPECT_EQ(platform::files::read(record_file).value(), before);
}

// A run by hand for one dashboard or one serial ends the same way.
TEST_F(RunOutcome, SingleRunsEndWithTheStatusOfWhatTheyDid) {
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "acme"}, {"get", {"C02A"}}},
                              {{"subdomain", "refused"}, {"get", {{"kind", "status"}, {"status", 401}}}}}}});
    gsx_->set_config({{"serials", {{"C02GONE", {{"kind", "fault"}, {"code", "ATH.LOG.20"}, {"http_status", 200}}}}},
                      {"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"acme", entry("acme", "K")}, {"refused", entry("refused", "K")}});
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    for (const Case& c : std::vector<Case>{{{"--subdomain=acme"}, 0},
                                           {{"--subdomain=refused"}, 1},
                                           {{"--subdomain=acme", "--serial=C02A"}, 0},
                                           {{"--subdomain=acme", "--serial=C02GONE"}, 1}}) {
        auto result = run_agent(c.arguments);
        EXPECT_EQ(result.exit_code, c.status) << c.arguments.back() << "\n" << result.err;
    }
}

}  // namespace e2e
