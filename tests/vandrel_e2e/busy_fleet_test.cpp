// The agent among what a busy fleet brings: an administrator saving a company while a run
// goes on, two runs at once, subdomains that several companies list or that are no DNS label,
// dashboards with huge lists, and a GSX that answers no lookup at all.
#include <gtest/gtest.h>

#include <thread>

#include "agent_fixture.h"
#include "models/companies.h"
#include "models/file_lock.h"
#include "platform/foundation/files.h"

using models::Company;
using models::Companies;
using models::FileLock;

using nlohmann::json;
using platform::Value;
using namespace std::chrono_literals;

namespace e2e {

namespace {

// Gives `count` distinct serials numbered from 0: ("C02A", 3) gives C02A0, C02A1 and C02A2. Since
// none repeats, the tests can compare the number of serials stored, looked up or posted with
// `count` directly.
json serial_list(const std::string& prefix, std::size_t count) {
    json list = json::array();
    for (std::size_t i = 0; i < count; ++i) list.push_back(prefix + std::to_string(i));
    return list;
}

}  // namespace

class BusyFleet : public AgentTest {
protected:
    // The lock two runs compete for. A test that takes it on this path plays the part of a run
    // that is still going on.
    std::string run_lock() const { return support_folder() + "/run.lock"; }
};

// Two writers meet on one record: the run, which stores serials and diagnostics, and the store's
// update, which brings a new Apple ID and API key. The run goes on in a thread so that the edit
// can land between two of its lookups.
TEST_F(BusyFleet, AnEditSavedDuringPassTwoStaysAndLaterPostsUseIt) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", serial_list("C02A", 6)}}}}});
    // The delay of 400 ms on each lookup stretches pass two, so that lookups and posts are still
    // to come when the edit is saved.
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}, {"delay_ms", 400}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});

    standin::ProgramResult result;
    // run_agent returns only when the agent has ended, so it needs a thread of its own. That
    // thread writes `result`, which must not be read before the join.
    std::thread agent([&] { result = run_agent({"--run", "--all"}); });
    // The session and two lookups: pass two is under way.
    auto seen = gsx_->wait_for_requests(3, 60s);
    ASSERT_GE(seen.size(), 3u);

    // The administrator's save, as the status window makes it from the editor's record.
    auto company = Companies().find_by_sold_to(Value("0000100001"));
    ASSERT_TRUE(company);
    company->set("AppleID", "new@example.com");
    company->set("cert_file", "pfx");
    company->set("key_file", "pfx");
    // The key is changed in place, inside the nested entry of the company just read, so the update
    // carries it along with the top-level fields.
    company->to_h().get("companies").get("alpha").set("APIKey", "KNEW");
    // Starts false, so that a save that is refused and a save whose outcome is never told both
    // fail the test.
    bool saved = false;
    Companies().update(*company, Company::ChosenFiles{}, [&](const Company::Outcome& outcome) {
        saved = outcome.success();
        return Value();
    });
    // The record and the posts are looked at only after the agent has ended, when it can write no
    // more.
    agent.join();
    ASSERT_TRUE(saved);
    ASSERT_EQ(result.exit_code, 0) << result.err;

    Value record = this->record("0000100001");
    // The edit's values and the run's own must now stand side by side: the new Apple ID and key
    // beside six serials and a LastSuccess. If either side had written back its whole older copy,
    // one of the two groups would be lost.
    EXPECT_EQ(record.get("AppleID"), Value("new@example.com"));
    Value alpha = record.get("companies").get("alpha");
    EXPECT_EQ(alpha.get("APIKey"), Value("KNEW"));
    EXPECT_EQ(alpha.get("serials").size(), 6u);
    EXPECT_FALSE(alpha.get("Diagnostics").get("LastSuccess").to_text().empty());

    auto posts = with_method(dashboard_->requests(), "POST");
    ASSERT_EQ(posts.size(), 6u) << result.err;
    // Each comparison adds 0 or 1. How many posts go out before the save depends on timing, so
    // only a lower bound is asked for, while the last post must carry the new key. With the old
    // key kept in memory for the whole run, the count would be 0.
    std::size_t with_new_key = 0;
    for (const auto& p : posts) with_new_key += p["api_key"] == "KNEW";
    EXPECT_GE(with_new_key, 2u);
    EXPECT_EQ(posts.back()["api_key"], "KNEW");
}

// Shows first that the lock lets one of two simultaneous runs work, then, with the lock held by
// the test itself, that a late run leaves every trace of the first alone.
TEST_F(BusyFleet, OfTwoRunsAtOnceOneDoesTheWork) {
    // The list takes 1.5 seconds to arrive, which keeps the winning run busy while the other one
    // starts and finds the lock taken.
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "alpha"},
                               {"get", {{"kind", "serials"}, {"serials", serial_list("C02A", 3)}, {"delay_ms", 1500}}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});

    standin::ProgramResult first, second;
    std::thread a([&] { first = run_agent({"--run", "--all"}); });
    std::thread b([&] { second = run_agent({"--run", "--all"}); });
    a.join();
    b.join();
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(second.exit_code, 0) << second.err;
    // Either thread may win, so the two logs are joined and each message is counted over both: one
    // run gives way, one finishes. Both end with status 0, as giving way is no failure.
    const std::string both = first.err + second.err;
    EXPECT_EQ(lines_with(both, "Another run is already going on; this one ends without doing anything").size(), 1u)
        << both;
    EXPECT_EQ(lines_with(both, "All companies processed, exiting").size(), 1u);
    // One company with three serials costs one run 1 GET, 3 lookups and 3 posts. Had both runs
    // worked, these counts would be up to twice as high.
    EXPECT_EQ(with_method(dashboard_->requests(), "GET").size(), 1u);
    EXPECT_EQ(operations(gsx_->requests(), "WarrantyStatus").size(), 3u);
    EXPECT_EQ(with_method(dashboard_->requests(), "POST").size(), 3u);
    EXPECT_FALSE(platform::files::exists(support_folder() + "/run.pid"));

    // A run that finds the lock held touches nothing, the first run's marker included; the
    // lock goes with its holder.
    const std::string before = *platform::files::read(company_folder("0000100001") + "/0000100001.plist");
    // The finished run removed its marker, so one is put there by hand to see whether a run that
    // gives way would delete it.
    ASSERT_TRUE(platform::files::touch(support_folder() + "/run.pid"));
    auto lock = FileLock::acquire(run_lock(), 0ms);
    ASSERT_TRUE(lock.held()) << lock.error();
    // The full run and the run of a single subdomain both have to respect the lock.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--run", "--all"}, {"--subdomain=alpha"}}) {
        auto late = run_agent(args);
        EXPECT_EQ(late.exit_code, 0);
        EXPECT_EQ(lines_with(late.err, "Another run is already going on").size(), 1u) << late.err;
        EXPECT_TRUE(lines_with(late.err, "processed").empty()) << late.err;
    }
    EXPECT_TRUE(platform::files::exists(support_folder() + "/run.pid"));
    EXPECT_EQ(*platform::files::read(company_folder("0000100001") + "/0000100001.plist"), before);
    // Still the one GET of the first part: neither late run reached the dashboard.
    EXPECT_EQ(with_method(dashboard_->requests(), "GET").size(), 1u);
    // The marker file is still there at this point. The next run works all the same, which shows
    // that the lock decides and not the marker.
    lock.release();
    auto after = run_agent({"--run", "--all"});
    EXPECT_EQ(lines_with(after.err, "All companies processed, exiting").size(), 1u) << after.err;
}

// Three companies list what the store takes for one name, each with a key of its own. Each fetch
// has to use the key of the company it is made for, and its result, good or bad, has to land in
// that company's entry.
TEST_F(BusyFleet, ASubdomainListedTwiceIsFetchedIntoEachCompanysOwnEntry) {
    // "acme " is "acme" to the store; the second company's dashboard refuses its key.
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "acme"}, {"get", {"C02ACME"}}},
                              {{"subdomain", "acmeb"}, {"get", {{"kind", "status"}, {"status", 401}}}}}}});
    add_company("0000100001", "one@example.com", {{"acme", entry("acme", "KA", /*disabled=*/true)}});
    add_company("0000100002", "two@example.com", {{"acme ", entry("acmeb", "KB", /*disabled=*/true)}});
    add_company("0000100003", "three@example.com", {{"acme", entry("acme", "KC", /*disabled=*/true)}});

    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 1) << "the second company's fetch failed\n" << result.err;
    auto fetches = with_method(dashboard_->requests(), "GET");
    ASSERT_EQ(fetches.size(), 3u);
    // The keys also show the order of the fetches, which follows the Sold-To numbers.
    EXPECT_EQ(fetches[0]["api_key"], "KA");
    EXPECT_EQ(fetches[1]["api_key"], "KB");
    EXPECT_EQ(fetches[2]["api_key"], "KC");

    Value first = record("0000100001").get("companies");
    EXPECT_EQ(first.size(), 1u) << first.describe();  // nothing written into it for the others
    EXPECT_EQ(first.get("acme").get("serials"), Value::array({"C02ACME"}));
    EXPECT_FALSE(first.get("acme").get("zr_connection_failure").truthy());
    // The entry is read back under its exact name, space included: the run must mark the entry
    // that is there and not add one under the trimmed name.
    Value second = settings("0000100002", "acme ");
    EXPECT_TRUE(second.get("zr_connection_failure").truthy());
    EXPECT_FALSE(second.get("Diagnostics").get("LastFailure").to_text().empty());
    EXPECT_EQ(second.get("APIKey"), Value("KB"));
    EXPECT_EQ(settings("0000100003", "acme").get("serials"), Value::array({"C02ACME"}));
    // Three companies share the name, yet the warning comes once for the name and not once for
    // each company.
    EXPECT_EQ(lines_with(result.err, "WARNING: The subdomain acme is listed by more than one company").size(), 1u)
        << result.err;
}

// A name that is no DNS label must be refused before a request is built from it. The good name
// beside the bad ones shows that the refusal stops only the entries concerned.
TEST_F(BusyFleet, OnlyADnsLabelNamesADashboard) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "good-1"}, {"get", {"C02GOOD"}}}}}});
    json subdomains = {{"good-1", entry("good-1", "KG", /*disabled=*/true)}};
    // Each name breaks the rule in its own way: "#", "?" and "@" have a meaning in a URL and could
    // change the host or cut off the rest, a label may not begin with a hyphen, a dot makes two
    // labels, and 64 characters are one more than a label may have.
    const std::vector<std::string> bad = {"localhost#", "localhost?", "x@localhost#", "-dash", "a.b",
                                          std::string(64, 'a')};
    // Without a reporting address of their own, these would name the dashboard's host.
    for (const auto& name : bad)
        subdomains[name] = {{"Subdomain", name}, {"APIKey", "KX"}, {"Disabled", false}};
    add_company("0000100001", "one@example.com", subdomains);

    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 1) << "six dashboards were not served\n" << result.err;
    EXPECT_EQ(with_method(dashboard_->requests(), "GET").size(), 1u);
    // The good dashboard is disabled and the others are skipped, so no serial is left to look up
    // and no GSX session is opened.
    EXPECT_TRUE(operations(gsx_->requests(), "Authenticate").empty());
    auto skipped = lines_with(result.err, "WARNING: Skipping the subdomain ");
    EXPECT_EQ(skipped.size(), bad.size()) << result.err;
    for (const auto& line : skipped) EXPECT_NE(line.find(" of company 0000100001: "), std::string::npos) << line;
    for (const auto& name : bad) {
        Value s = settings("0000100001", name);
        // A skipped entry is left unmarked, unlike a failed fetch, which sets the connection
        // failure and a LastFailure: no connection was tried.
        EXPECT_FALSE(s.contains("zr_connection_failure")) << name;
        EXPECT_FALSE(s.contains("Diagnostics")) << name;
    }
    EXPECT_EQ(settings("0000100001", "good-1").get("serials"), Value::array({"C02GOOD"}));

    // Naming the subdomain on the command line is no way round the check, and the GET count below
    // stays at 1.
    auto single = run_agent({"--subdomain=localhost#"});
    EXPECT_EQ(single.exit_code, 1);
    EXPECT_EQ(lines_with(single.err, "WARNING: Skipping the subdomain \"localhost#\" of company 0000100001").size(), 1u)
        << single.err;
    EXPECT_EQ(with_method(dashboard_->requests(), "GET").size(), 1u);
}

// Tries both sides of the limit in one run: 50000 serials are taken whole, 50001 are refused
// whole.
TEST_F(BusyFleet, AListBeyondFiftyThousandSerialsIsAFailedFetch) {
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "big"}, {"get", serial_list("C02B", 50000)}},
                              {{"subdomain", "huge"}, {"get", serial_list("C02H", 50001)}}}}});
    add_company("0000100001", "one@example.com",
                {{"big", entry("big", "KB", /*disabled=*/true)}, {"huge", entry("huge", "KH", /*disabled=*/true)}});
    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 1) << result.err.substr(0, 4000);

    Value big = settings("0000100001", "big");
    EXPECT_EQ(big.get("serials").size(), 50000u);
    EXPECT_TRUE(big.get("serial_check_complete").truthy());
    Value huge = settings("0000100001", "huge");
    // Nothing is stored of the longer list, not even its first 50000 serials, since a shortened
    // list would look like a complete one.
    EXPECT_EQ(huge.get("serials").size(), 0u);
    EXPECT_TRUE(huge.get("zr_connection_failure").truthy());
    EXPECT_FALSE(huge.get("Diagnostics").get("LastFailure").to_text().empty());
    EXPECT_EQ(lines_with(result.err, "WARNING: The dashboard huge listed 50001 serials, more than the 50000 a run "
                                     "takes; the list is not taken and the fetch counts as failed")
                  .size(),
              1u)
        << result.err.substr(0, 4000);
}

// The session opens and the list arrives, but both lookups get status 503. A run that counted
// these steps alone would report success without having learned anything.
TEST_F(BusyFleet, ARunInWhichGsxAnsweredNoLookupIsNoSuccess) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02X1", "C02X2"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "status"}, {"status", 503}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 1) << result.err;

    EXPECT_EQ(operations(gsx_->requests(), "WarrantyStatus").size(), 2u);
    EXPECT_TRUE(with_method(dashboard_->requests(), "POST").empty());
    // This is the Diagnostics part of the subdomain's entry; the company has one of its own at the
    // top of its record. The failure must show in both, and neither may show a success.
    Value alpha = settings("0000100001", "alpha").get("Diagnostics");
    EXPECT_FALSE(alpha.get("LastFailure").to_text().empty());
    EXPECT_TRUE(alpha.get("LastSuccess").to_text().empty());
    Value company = record("0000100001").get("Diagnostics");
    EXPECT_TRUE(company.get("LastSuccess").to_text().empty());
    EXPECT_FALSE(company.get("LastFailure").to_text().empty());
    EXPECT_EQ(lines_with(result.err, "WARNING: GSX answered none of the 2 lookups for alpha; the subdomain counts as "
                                     "failed")
                  .size(),
              1u)
        << result.err;
}

}  // namespace e2e
