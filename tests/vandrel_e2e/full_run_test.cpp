// The agent's full run against the stand-ins: pass one fetches every subdomain's serials,
// pass two looks the serials of enabled subdomains up at GSX and posts the results.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "agent_fixture.h"
#include "platform/foundation/files.h"
#include "support/scratch_folder.h"

using nlohmann::json;
using platform::Value;

namespace e2e {

class FullRun : public AgentTest {};

TEST_F(FullRun, FetchesLooksUpPostsAndRecordsDiagnostics) {
    // Each subdomain takes a different path: alpha has serials to look up, beta has one but its
    // entry is disabled below, gamma's list is empty, delta is refused with 401 and epsilon is
    // under maintenance.
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "alpha"}, {"get", {"C02ALPHA1", "C02ALPHA2", "OLDMAC"}}},
                              {{"subdomain", "beta"}, {"get", {"C02BETA1"}}},
                              {{"subdomain", "gamma"}, {"get", json::array()}},
                              {{"subdomain", "delta"}, {"get", {{"kind", "status"}, {"status", 401}}}},
                              {{"subdomain", "epsilon"}, {"get", {{"kind", "maintenance"}}}}}}});
    // OLDMAC gets a fault inside an HTTP 200 reply, so the agent has to read the body to notice
    // it; the other serials fall back to default_serial.
    gsx_->set_config({{"serials", {{"OLDMAC", {{"kind", "fault"}, {"code", "RPR.COM.512"}, {"http_status", 200}}}}},
                      {"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com",
                {{"alpha", entry("alpha", "KA")},
                 {"beta", entry("beta", "KB", /*disabled=*/true)},
                 {"gamma", entry("gamma", "KG")},
                 {"delta", entry("delta", "KD")}});
    // A second company holds only the failing epsilon, so its outcome is recorded apart from that
    // of the first company.
    add_company("0000100002", "two@example.com", {{"epsilon", entry("epsilon", "KE")}});

    auto result = run_agent({"--run", "--all"});
    // Two dashboards could not be fetched: the run did its work, but not all of it.
    ASSERT_EQ(result.exit_code, 1) << result.err;

    // GSX: one session, for the only enabled subdomain with serials; every lookup carries the
    // session and the company's Sold-To number as ship-to.
    auto gsx_requests = gsx_->requests();
    auto auths = operations(gsx_requests, "Authenticate");
    // ASSERT rather than EXPECT, because auths[0] is read next and a failed EXPECT would go on to
    // index an empty vector. Of five subdomains, beta is disabled, gamma has no serials and delta
    // and epsilon were not fetched, which leaves one session.
    ASSERT_EQ(auths.size(), 1u) << result.err;
    EXPECT_EQ(auths[0]["userId"], "one@example.com");
    EXPECT_EQ(auths[0]["serviceAccountNo"], "0000100001");
    auto lookups = operations(gsx_requests, "WarrantyStatus");
    // These are alpha's three serials; a lookup of beta's C02BETA1 would make it four.
    ASSERT_EQ(lookups.size(), 3u);
    for (const auto& l : lookups) {
        EXPECT_EQ(l["shipTo"], "0000100001");
        EXPECT_EQ(l["userSessionId"], auths[0]["issued_session_id"]);
    }

    // Dashboard: five fetches, then one post per alpha serial (the obsolete one included),
    // drained before the agent ended.
    auto posts = std::vector<json>();
    // The dashboard's record holds the fetches as well, so the posts are picked out by method.
    for (const auto& r : dashboard_->requests())
        if (r["method"] == "POST") posts.push_back(r);
    ASSERT_EQ(posts.size(), 3u) << result.err;
    for (const auto& p : posts) {
        EXPECT_EQ(p["subdomain"], "alpha");
        EXPECT_EQ(p["api_key"], "KA");
    }
    // Posts run concurrently; they may arrive in any order.
    std::map<std::string, json> by_serial;
    // Indexing by serial makes the checks independent of arrival order. A serial that was never
    // posted yields a null entry, which fails the comparison with "obsolete" below.
    for (const auto& p : posts) by_serial[p["params"]["apple_response"]["serial_number"]] = p["params"]["apple_response"];
    EXPECT_EQ(by_serial["OLDMAC"]["error"], "obsolete");
    EXPECT_FALSE(by_serial["C02ALPHA1"]["warranty_status"].get<std::string>().empty());
    // count() does not insert, unlike the indexing above, so it really tells whether C02ALPHA2 was
    // posted.
    EXPECT_TRUE(by_serial.count("C02ALPHA2"));
    EXPECT_EQ(lines_with(result.err, "Successfully posted serial number data for alpha").size(), 3u);

    // Records.
    Value alpha = settings("0000100001", "alpha");
    // The stored list is the one that was fetched: OLDMAC stays in it although its lookup ended in
    // a fault.
    EXPECT_EQ(alpha.get("serials").size(), 3u);
    EXPECT_FALSE(alpha.get("Diagnostics").get("LastSuccess").to_text().empty());
    EXPECT_FALSE(alpha.get("Diagnostics").get("LastRunTime").to_text().empty());
    Value beta = settings("0000100001", "beta");
    EXPECT_EQ(beta.get("serials").size(), 1u);  // fetched in pass one although disabled
    // Holds both when Diagnostics is absent and when it lacks LastRunTime; contains() is asked
    // first so that get() is only used on a key that exists.
    EXPECT_FALSE(beta.contains("Diagnostics") && beta.get("Diagnostics").contains("LastRunTime"));
    Value gamma = settings("0000100001", "gamma");
    // An empty list is still a successful fetch, so gamma gets LastSuccess without any lookup or
    // post.
    EXPECT_FALSE(gamma.get("Diagnostics").get("LastSuccess").to_text().empty());
    Value delta = settings("0000100001", "delta");
    EXPECT_TRUE(delta.get("zr_connection_failure").truthy());
    EXPECT_FALSE(delta.get("Diagnostics").get("LastFailure").to_text().empty());
    EXPECT_FALSE(delta.get("Diagnostics").contains("LastSuccess"));  // a failed fetch is no success
    // Success and failure do not exclude each other at company level: in this one run alpha and
    // gamma succeed while delta fails, so both times are expected.
    Value one = record("0000100001").get("Diagnostics");
    EXPECT_FALSE(one.get("LastSuccess").to_text().empty());
    EXPECT_FALSE(one.get("LastFailure").to_text().empty());
    Value epsilon = settings("0000100002", "epsilon");
    EXPECT_TRUE(epsilon.get("zr_connection_failure").truthy());
    EXPECT_EQ(lines_with(result.err, "The Dashboard is undergoing maintenance, please check back later.").size(), 1u);
    EXPECT_EQ(lines_with(result.err, "Problem checking delta with error 401").size(), 1u);

    EXPECT_FALSE(platform::files::exists(support_folder() + "/run.pid"));
    EXPECT_EQ(lines_with(result.err, "All companies processed, exiting").size(), 1u);
    // The record keeps what the agent does not know.
    EXPECT_EQ(record("0000100002").get("ShipTo"), Value("0000100002"));
}

TEST_F(FullRun, GsxFailuresAreRecordedAsFailures) {
    struct Case {
        std::string name;
        json gsx_config;
        std::string line;
    };
    // All four make Authenticate fail, each in another layer: a fault in a 200 reply, a session
    // meant for Sold-To 9999999999 while the company logs in as 0000100001, a plain text body, and
    // a bare HTTP 503.
    const std::vector<Case> cases = {
        {"fault in a 200 reply",
         {{"authenticate", {{"kind", "fault"}, {"code", "AUTH.UPL.002"}, {"string", "Invalid"}, {"http_status", 200}}}},
         "WARNING: Received an error from GSX: AUTH.UPL.002: Invalid Sold To for 0000100001 / one@example.com"},
        {"fault in a 500 reply", {{"authenticate", {{"kind", "session"}, {"sold_to", "9999999999"}}}},
         "WARNING: Received HTTP error while requesting GSX Data for 0000100001 / one@example.com: HTTP Status Code 500"},
        {"unavailable", {{"authenticate", {{"kind", "raw"}, {"body", "Service Unavailable"}}}},
         "NOTICE: GSX is reporting it is unavailable while trying 0000100001 / one@example.com"},
        {"server error", {{"authenticate", {{"kind", "status"}, {"status", 503}}}},
         "HTTP Status Code 503"},
    };
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02X"}}}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    // The company and its record are shared by the cases, but result.err belongs to a single run,
    // so the counts of one hold for every case.
    for (const auto& c : cases) {
        gsx_->set_config(c.gsx_config);
        auto result = run_agent({"--run", "--all"});
        ASSERT_EQ(result.exit_code, 1) << c.name;
        EXPECT_EQ(lines_with(result.err, c.line).size(), 1u) << c.name << "\n" << result.err;
        EXPECT_EQ(lines_with(result.err, "Failure to talk to GSX. Skipping alpha").size(), 1u) << c.name;
        // Without a session the subdomain is skipped as a whole, so no lookup may reach GSX.
        EXPECT_TRUE(operations(gsx_->requests(), "WarrantyStatus").empty()) << c.name;
        EXPECT_FALSE(settings("0000100001", "alpha").get("Diagnostics").get("LastFailure").to_text().empty());
    }
}

TEST_F(FullRun, UnreachableGsxMeansTheCertificateLine) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02X"}}}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    gsx_.reset();  // nothing listens there any more
    gsx_ = nullptr;
    std::vector<std::string> argv{agent_path(), "--run", "--all"};
    // The program is started directly here, with an environment that names the GSX address
    // explicitly.
    auto result = standin::run_program(argv, {"TESSALY_ROOT=" + root_, "TESSALY_GSX_HOST=127.0.0.1:9",
                                              "CURL_CA_BUNDLE=" + pki_->ca_cert});
    ASSERT_EQ(result.exit_code, 1);
    // No certificate has expired in this test: the agent prints this line when the connection
    // itself fails and there is no HTTP reply to report.
    EXPECT_EQ(lines_with(result.err, "Certificate expired, GSX calls will fail").size(), 1u) << result.err;
    gsx_ = std::make_unique<standin::GsxStandin>(tmp_->path(), json::object(), *pki_);
}

TEST_F(FullRun, HostileSerialsAndAccountValuesStayLiteral) {
    // The quote would end a quoted shell argument, $(touch ...) would then create the file pwned,
    // and <&> would break XML that is not escaped. The / binds tighter than +, so the path is
    // joined before the text is put together.
    const std::string evil = "'$(touch " + *tmp_ / "pwned" + ")'<&>";
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {evil, 12345}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    // The apostrophe puts the same strain on the account name, which travels in the Authenticate
    // request.
    add_company("0000100001", "o'brien@example.com", {{"alpha", entry("alpha", "KA")}});

    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The file can only come into being if a shell has interpreted the serial, so its absence
    // shows that the text was passed on as data.
    EXPECT_FALSE(platform::files::exists(*tmp_ / "pwned"));
    auto auths = operations(gsx_->requests(), "Authenticate");
    ASSERT_EQ(auths.size(), 1u) << result.err;
    EXPECT_EQ(auths[0]["userId"], "o'brien@example.com");
    auto lookups = operations(gsx_->requests(), "WarrantyStatus");
    ASSERT_EQ(lookups.size(), 2u);
    // Fixed indexes work because lookups are expected in the order of the fetched list, unlike the
    // concurrent posts.
    EXPECT_EQ(lookups[0]["serialNumber"], evil);
    EXPECT_EQ(lookups[1]["serialNumber"], "12345");  // a number in the list travels as its text
}

TEST_F(FullRun, SlowRepliesAreAwaitedAndSharedSubdomainsAreFetchedForEachCompany) {
    // The list arrives well after the first 0.3 s wait; the posts after the run has finished.
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "slow"},
                               {"get", {{"kind", "serials"}, {"serials", {"C02SLOW"}}, {"delay_ms", 900}}},
                               {"post", {{"kind", "json"}, {"json", {{"ok", true}}}, {"delay_ms", 700}}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    // Both companies list the same subdomain, and only the keys K1 and K2 tell their requests
    // apart.
    add_company("0000100001", "one@example.com", {{"slow", entry("slow", "K1")}});
    add_company("0000100002", "two@example.com", {{"slow", entry("slow", "K2")}});

    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // Each company's entry is fetched and posted with that company's own key.
    EXPECT_EQ(settings("0000100001", "slow").get("serials"), Value::array({"C02SLOW"}));
    EXPECT_EQ(settings("0000100002", "slow").get("serials"), Value::array({"C02SLOW"}));
    std::vector<std::string> keys;
    for (const auto& r : dashboard_->requests())
        if (r["method"] == "POST") keys.push_back(r["api_key"]);
    // Comparing whole vectors checks number and order too: one post per company, the first
    // company's before the second's.
    EXPECT_EQ(keys, (std::vector<std::string>{"K1", "K2"}));
    // Each post is answered after 700 ms, so two success lines mean that the agent waited for the
    // replies before it ended.
    EXPECT_EQ(lines_with(result.err, "Successfully posted serial number data for slow").size(), 2u) << result.err;
    // One warning names both companies; it is not repeated for each of them.
    EXPECT_EQ(lines_with(result.err, "WARNING: The subdomain slow is listed by more than one company (0000100001 and "
                                     "0000100002); each company's entry is fetched with its own settings")
                  .size(),
              1u)
        << result.err;
}

TEST_F(FullRun, RepliesThatAreNotListsAreFailedFetches) {
    // Three ways to get no list: a reply of another shape, a body that does not parse, and a
    // connection closed without a reply.
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "obj"}, {"get", {{"kind", "not_list"}}}},
                              {{"subdomain", "bad"}, {"get", {{"kind", "bad_json"}}}},
                              {{"subdomain", "gone"}, {"get", {{"kind", "close"}}}}}}});
    add_company("0000100001", "one@example.com",
                {{"obj", entry("obj", "K")}, {"bad", entry("bad", "K")}, {"gone", entry("gone", "K")}});
    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 1) << result.err;
    for (const char* name : {"obj", "bad", "gone"}) {
        Value s = settings("0000100001", name);
        EXPECT_TRUE(s.get("zr_connection_failure").truthy()) << name;
        EXPECT_FALSE(s.get("Diagnostics").get("LastFailure").to_text().empty()) << name;
    }
    // A failed fetch leaves no serials to look up, so no GSX session is opened at all.
    EXPECT_TRUE(operations(gsx_->requests(), "Authenticate").empty());
    // A closed connection has no HTTP status to quote, hence a message of its own instead of an
    // error number.
    EXPECT_EQ(lines_with(result.err, "Could not connect to Korvane Monitoring, no status code sent in return for gone")
                  .size(),
              1u)
        << result.err;
}

TEST_F(FullRun, LookupOutcomesDecideWhatIsPosted) {
    // One serial for each outcome: GOOD, UNKNOWNSERIAL and ODD lead to a post, EMPTY and BROKEN do
    // not, so five lookups give three posts.
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"GOOD", "UNKNOWNSERIAL", "ODD", "EMPTY", "BROKEN"}}}}}});
    gsx_->set_config({{"serials",
                       {{"GOOD", {{"kind", "warranty"}}},
                        {"ODD", {{"kind", "fault"}, {"code", "XYZ.999"}, {"string", "odd"}, {"http_status", 200}}},
                        {"EMPTY", {{"kind", "no_detail"}}},
                        {"BROKEN", {{"kind", "status"}, {"status", 404}, {"body", "nope"}}}}}});
    // Serials the stand-in does not know get RPR.CIN.002 in an HTTP 500 reply.
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    auto result = run_agent({"--run", "--all"});
    // Two lookups gave nothing to post: they failed.
    ASSERT_EQ(result.exit_code, 1) << result.err;

    std::map<std::string, json> posted;
    for (const auto& r : dashboard_->requests())
        if (r["method"] == "POST") posted[r["params"]["apple_response"]["serial_number"]] = r["params"]["apple_response"];
    EXPECT_EQ(posted.size(), 3u) << result.err;
    EXPECT_EQ(posted["GOOD"].size(), 19u);  // serial number, 17 coverage fields, consumer law info
    // Whole objects are compared, so an additional field in the post would fail the test as well
    // as a missing one.
    EXPECT_EQ(posted["UNKNOWNSERIAL"], json({{"serial_number", "UNKNOWNSERIAL"}, {"error", "invalid_serial"}}));
    // A fault code the agent does not know still leads to a post, but one that carries the serial
    // number alone; the fault's text goes to the output.
    EXPECT_EQ(posted["ODD"], json({{"serial_number", "ODD"}}));
    EXPECT_EQ(lines_with(result.err, "Unknown error returned for serial: ODD - odd").size(), 1u);
    // EMPTY does get a reply, but one without the detail the conversion needs, so it fails later
    // than BROKEN, whose 404 is reported by the two lines below.
    EXPECT_EQ(lines_with(result.err, "WARNING: Failed to process EMPTY during conversion").size(), 1u);
    EXPECT_EQ(lines_with(result.err, "Invalid info recieved for BROKEN, not sending it to ZR").size(), 1u);
    EXPECT_EQ(lines_with(result.err, "HTTP Status Code 404").size(), 1u);
    // Results the dashboard took are successes of the subdomain and of its company.
    EXPECT_FALSE(settings("0000100001", "alpha").get("Diagnostics").get("LastSuccess").to_text().empty());
    EXPECT_FALSE(record("0000100001").get("Diagnostics").get("LastSuccess").to_text().empty());
}

// What someone else wrote where settings belong is skipped with a warning and left as written;
// the run serves the rest and ends with the failure.
TEST_F(FullRun, DamagedEntriesAndRecordsAreSkippedAndLeftAsTheyAre) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "good"}, {"get", {"C02GOOD"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    // The damage sits at two levels: here a single entry is a string, while in the second company
    // the whole "companies" value is one.
    add_company("0000100001", "one@example.com", {{"broken", "not a dictionary"}, {"good", entry("good", "K")}});
    add_company("0000100002", "two@example.com", json::object(), {{"companies", "not a dictionary either"}});
    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ(settings("0000100001", "broken"), Value("not a dictionary"));
    // The good entry shares its company with the broken one, which shows that only the damaged
    // entry is skipped and not the company.
    EXPECT_EQ(settings("0000100001", "good").get("serials"), Value::array({"C02GOOD"}));
    EXPECT_EQ(record("0000100002").get("companies"), Value("not a dictionary either"));
    EXPECT_EQ(lines_with(result.err, "WARNING: Skipping the subdomain \"broken\" of company 0000100001: its settings "
                                     "are not a dictionary; the entry is left as it is")
                  .size(),
              1u)
        << result.err;
    EXPECT_EQ(lines_with(result.err, "WARNING: Skipping company 0000100002: its \"companies\" is not a dictionary of "
                                     "subdomains")
                  .size(),
              1u)
        << result.err;
    EXPECT_EQ(lines_with(result.err, "All companies processed, exiting").size(), 1u);
}

// Also the first thing a run does: what a killed removal left aside (a removed company's key
// among it) goes, though no company is left.
TEST_F(FullRun, NoCompaniesLeavesNoMarker) {
    const std::string left = support_folder() + "/companies/.removed-4242.1";
    // No company has been added, so the parent folders may not exist yet; create_directories makes
    // them along the way.
    std::filesystem::create_directories(left);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // agent starts.
    std::ofstream(left + "/raw.key") << "a removed company's key";
    auto result = run_agent({"--run", "--all", "--log"});
    // Having nothing to check is not a failure.
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_EQ(lines_with(result.err, "No companies to check").size(), 1u) << result.err;
    EXPECT_FALSE(platform::files::exists(support_folder() + "/run.pid")) << "the run has ended";
    EXPECT_FALSE(platform::files::exists(left)) << result.err;
}

TEST_F(FullRun, PermissionsKeepSecretsFromOtherUsers) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", json::array()}}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    // The mask 07777 drops the file type bits and keeps the permissions with setuid, setgid and
    // sticky. EXPECT is used because ASSERT needs a function that returns void.
    auto mode_of = [](const std::string& path) {
        struct stat st;
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    };
    // The record holds the key pass phrase and the API keys from the moment it is made.
    EXPECT_EQ(mode_of(company_folder("0000100001") + "/0000100001.plist") & 0007, 0u);

    // The run has to come first, since the modes below are those of the files as the agent leaves
    // them.
    ASSERT_EQ(run_agent({"--run", "--all"}).exit_code, 0);
    struct Case {
        std::string path;
        unsigned mode;
    };
    const std::string folder = company_folder("0000100001");
    // Modes must match exactly. 02770 is the setgid bit plus full access for owner and group; on
    // Linux, setgid makes new files take the folder's group. 0660 lets the same two read and
    // write, and neither gives other users anything.
    for (const auto& c : std::vector<Case>{{folder, 02770},
                                           {support_folder(), 02770},
                                           {support_folder() + "/companies", 02770},
                                           {folder + "/0000100001.plist", 0660},
                                           {folder + "/cert.pem", 0660},
                                           {folder + "/raw.key", 0660},
                                           {folder + "/clientcert.pfx", 0660},
                                           {folder + "/clientcert.pem", 0660},
                                           {support_folder() + "/log", 02770}})
        EXPECT_EQ(mode_of(c.path), c.mode) << c.path;
    // The log carries request addresses with API keys.
    std::size_t logs = 0;
    // Inside the loop, entry is the directory item and hides the helper entry() used above.
    for (const auto& entry : std::filesystem::directory_iterator(support_folder() + "/log")) {
        ++logs;
        EXPECT_EQ(mode_of(entry.path().string()), 0660u) << entry.path();
    }
    // Without this, an empty log folder would pass, because the loop would have checked nothing.
    EXPECT_GT(logs, 0u);
}

}  // namespace e2e
