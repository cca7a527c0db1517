// The agent's transports when the services or the machine misbehave: redirects, a GSX that stops
// answering, a curl configuration file of the user, other users reading command lines, signals.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent_fixture.h"
#include "platform/foundation/files.h"
#include "support/wait.h"
#include "support/scratch_folder.h"

using nlohmann::json;
using namespace std::chrono_literals;

namespace e2e {

namespace {

using testsupport::eventually;

std::vector<json> for_dashboard(const std::vector<json>& requests, const std::string& subdomain) {
    std::vector<json> out;
    for (const auto& r : requests)
        if (r.value("subdomain", "") == subdomain) out.push_back(r);
    return out;
}

// Where `part` first occurs in the output; npos when it does not.
std::size_t first(const std::string& output, const std::string& part) { return output.find(part); }

// Polls until `done` holds or the time is up; answers whether it held.
// Whether the process has ended (it stays a zombie for the test to reap).
bool has_ended(pid_t pid) {
    // Zeroed first, because with WNOHANG waitid also returns 0 while the child still runs, and
    // only si_pid == 0 tells the two apart. WNOWAIT leaves the exit status for agent->wait() to
    // collect. A failing waitid counts as ended, so a poll on this cannot go on waiting for a
    // child that is gone.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

}  // namespace

// Adds a view of the curl processes running right now, so that a test can read their command lines
// in mid-call or check that none is left behind.
class TransportFaults : public AgentTest {
protected:
    // Every curl of this test names the GSX stand-in's address on its command line.
    std::vector<std::pair<pid_t, std::string>> curls() const { return standin::processes_with(gsx_->host()); }
};

TEST_F(TransportFaults, PostsAreNeverRedirectedAndFetchesOnlyWithinTheirOrigin) {
    const std::string base = dashboard_->reporting_fqdn();
    const std::string other_host = "http://localhost:" + std::to_string(dashboard_->port());
    dashboard_->set_config(
        {{"dashboards",
          {{{"subdomain", "postmoved"},
            {"get", {"C02PM"}},
            {"post", {{"kind", "redirect"}, {"status", 302}, {"location", base + "/taker/v2.5/applecare"}}}},
           {{"subdomain", "postaway"},
            {"get", {"C02PA"}},
            {"post", {{"kind", "redirect"}, {"status", 307}, {"location", other_host + "/taker/v2.5/applecare"}}}},
           {{"subdomain", "getsame"},
            {"get", {{"kind", "redirect"}, {"location", "/getsame-new/v2.5/applecare?api_key=KS"}}}},
           {{"subdomain", "getsame-new"}, {"get", {"C02MOVED"}}},
           {{"subdomain", "getaway"},
            {"get", {{"kind", "redirect"}, {"location", other_host + "/getaway-new/v2.5/applecare?api_key=KO"}}}},
           {{"subdomain", "getaway-new"}, {"get", {"C02STOLEN"}}},
           {{"subdomain", "taker"}, {"get", {"C02TAKER"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com",
                {{"postmoved", entry("postmoved", "KM")},
                 {"postaway", entry("postaway", "KP")},
                 {"getsame", entry("getsame", "KS")},
                 {"getaway", entry("getaway", "KO")}});

    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 1) << "two posts and a fetch failed\n" << result.err;
    const auto requests = dashboard_->requests();

    struct Case {
        std::string subdomain;
        std::string line;  // what the agent says about the redirect
    };
    // Both statuses matter: clients commonly turn a post answered with 302 into a GET, while 307
    // asks for the same post again, body included.
    for (const auto& c : std::vector<Case>{
             {"postmoved", "The post for postmoved was answered with a redirect (302) to \"" + base +
                               "/taker/v2.5/applecare\"; posts are never redirected, so the data was not posted"},
             {"postaway", "The post for postaway was answered with a redirect (307) to \"" + other_host +
                              "/taker/v2.5/applecare\"; posts are never redirected, so the data was not posted"}}) {
        // Exactly one post also shows that the agent did not try again after the redirect.
        EXPECT_EQ(with_method(for_dashboard(requests, c.subdomain), "POST").size(), 1u) << c.subdomain;
        EXPECT_EQ(lines_with(result.err, c.line).size(), 1u) << c.subdomain << "\n" << result.err;
        EXPECT_TRUE(lines_with(result.err, "Successfully posted serial number data for " + c.subdomain).empty());
    }
    // Neither the post's data nor its API key went where the redirects pointed.
    EXPECT_TRUE(for_dashboard(requests, "taker").empty()) << requests.size();

    // A fetch moved within its own scheme and host is followed; one moved to another host is not.
    EXPECT_EQ(for_dashboard(requests, "getsame-new").size(), 1u);
    EXPECT_TRUE(for_dashboard(requests, "getaway-new").empty());
    const auto lookups = operations(gsx_->requests(), "WarrantyStatus");
    std::vector<std::string> looked_up;
    for (const auto& l : lookups) looked_up.push_back(l["serialNumber"]);
    // Sorted because the order in which the subdomains are served is not what this test is about.
    std::sort(looked_up.begin(), looked_up.end());
    // C02PA and C02PM are here because a lookup comes before the post that fails. C02MOVED came by
    // the redirect that was followed; C02STOLEN and C02TAKER would mean that one of the others was
    // followed too.
    EXPECT_EQ(looked_up, (std::vector<std::string>{"C02MOVED", "C02PA", "C02PM"}));
    // The location carried api_key=KO; the log must show an ellipsis in place of the key.
    EXPECT_EQ(lines_with(result.err, "The serial list of getaway was redirected to \"" + other_host +
                                         "/getaway-new/v2.5/applecare?api_key=\u2026\"")
                  .size(),
              1u)
        << result.err;
    EXPECT_FALSE(settings("0000100001", "getaway").get("Diagnostics").get("LastFailure").to_text().empty());
}

// Two runs with the same setup, differing only in whether the test CA is known. Each line of the
// planted file would spoil one of them: "insecure" would let the first pass the handshake, and the
// header would show up in the requests of the second.
TEST_F(TransportFaults, CurlReadsNoConfigurationFileAndExplainsACertificateFailure) {
    // A user's curl configuration that would accept any server and mark every request.
    const std::string home = *tmp_ / "home";
    ASSERT_TRUE(platform::files::make_directories(home));
    std::ofstream(home + "/.curlrc") << "insecure\nheader = \"X-From-Curlrc: read\"\n";
    // curl also looks for its configuration under CURL_HOME and XDG_CONFIG_HOME. They are named
    // without a value so that neither leads it away from the file planted in HOME.
    const std::vector<std::string> user_env{"HOME=" + home, "CURL_HOME", "XDG_CONFIG_HOME"};
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02A"}}}}}});
    gsx_->set_config({{"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});

    // The stand-in's certificate is not trusted without the test CA: the handshake fails, and
    // the log says why in curl's own words.
    auto untrusted = run_agent({"--run", "--all"}, [&] {
        // A copy, so that the second run still gets the list without this change.
        auto env = user_env;
        env.push_back("CURL_CA_BUNDLE");
        return env;
    }());
    ASSERT_EQ(untrusted.exit_code, 1) << untrusted.err;
    EXPECT_EQ(lines_with(untrusted.err, "Certificate expired, GSX calls will fail").size(), 1u) << untrusted.err;
    // 60 is curl's exit code for a server certificate it could not verify.
    const auto reason = lines_with(untrusted.err, "curl failed with exit code 60: ");
    ASSERT_EQ(reason.size(), 1u) << untrusted.err;
    EXPECT_NE(reason[0].find("certificate"), std::string::npos) << reason[0];
    EXPECT_TRUE(gsx_->requests().empty()) << "no request passes an untrusted server's handshake";

    // Trusted, the calls go through, and none carries what the configuration file adds.
    auto trusted = run_agent({"--run", "--all"}, user_env);
    ASSERT_EQ(trusted.exit_code, 0) << trusted.err;
    const auto requests = gsx_->requests();
    // Checked before the loop, which would pass without testing anything if no request had
    // arrived.
    ASSERT_EQ(operations(requests, "WarrantyStatus").size(), 1u) << trusted.err;
    for (const auto& r : requests) EXPECT_FALSE(r["headers"].contains("X-From-Curlrc")) << r.dump();
}

// Samples the command lines of the running curls for as long as the agent lives. GSX holds each
// session and warranty answer for 700 ms, so that the polling has time to catch a curl at work.
TEST_F(TransportFaults, EnvelopesReachCurlOnStandardInputNotItsCommandLine) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {"C02SECRETSERIAL"}}}}}});
    gsx_->set_config({{"authenticate", {{"kind", "session"}, {"delay_ms", 700}}},
                      {"default_serial", {{"kind", "warranty"}, {"delay_ms", 700}}}});
    add_company("0000100001", "secret-id@example.com", {{"alpha", entry("alpha", "KA")}});

    auto agent = start_agent({"--run", "--all"});
    std::vector<std::string> seen;
    eventually(
        [&] {
            // A curl that lives through several polls is recorded several times; that does no
            // harm, since the checks below apply to each line by itself.
            for (const auto& [pid, line] : curls()) seen.push_back(line);
            return has_ended(agent->pid());
        },
        60s);
    // The exit status can still be read here because has_ended() does not reap the process.
    auto result = agent->wait(60s);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // With nothing seen, the loop below would prove nothing.
    ASSERT_FALSE(seen.empty()) << "no curl was seen running";
    for (const auto& line : seen) {
        for (const char* secret : {"C02SECRETSERIAL", "secret-id@example.com", "SESSION-", "Envelope"})
            EXPECT_EQ(line.find(secret), std::string::npos) << secret << " in: " << line;
        // No configuration file is read: -q comes first.
        EXPECT_NE(line.find("curl -q "), std::string::npos) << line;
    }
    // The lookup and the post did happen, so the data reached GSX by a way other than the command
    // line.
    EXPECT_EQ(operations(gsx_->requests(), "WarrantyStatus").size(), 1u);
    EXPECT_EQ(with_method(dashboard_->requests(), "POST").size(), 1u) << result.err;
}

// The first serial of alpha hangs. The test shows that this costs alpha its other serials but
// leaves beta, in another company, untouched.
TEST_F(TransportFaults, AGsxCallThatTimesOutEndsItsSubdomain) {
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "alpha"}, {"get", {"C02HANG", "C02NEXT1", "C02NEXT2"}}},
                              {{"subdomain", "beta"}, {"get", {"C02BETA"}}}}}});
    // An answer after 60 seconds lies far beyond both the limit of 2 given to the agent and the 30
    // seconds the test allows, so a run that waited for it would fail.
    gsx_->set_config({{"serials", {{"C02HANG", {{"kind", "warranty"}, {"delay_ms", 60000}}}}},
                      {"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
    add_company("0000100002", "two@example.com", {{"beta", entry("beta", "KB")}});

    const auto started = std::chrono::steady_clock::now();
    auto result = run_agent({"--run", "--all"}, {"TESSALY_GSX_TIME_LIMIT=2"});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(result.exit_code, 1) << result.err;
    EXPECT_LT(took, 30s) << "curl's own limit ends the call";

    std::vector<std::string> looked_up;
    for (const auto& l : operations(gsx_->requests(), "WarrantyStatus")) looked_up.push_back(l["serialNumber"]);
    // Compared unsorted: the hanging call comes first, then beta's. C02NEXT1 and C02NEXT2 were not
    // asked for; they are the "2 remaining serials" of the warning below, three listed less the
    // one that timed out.
    EXPECT_EQ(looked_up, (std::vector<std::string>{"C02HANG", "C02BETA"})) << result.err;
    EXPECT_EQ(lines_with(result.err, "WARNING: GSX did not answer in time for alpha; skipped its 2 remaining serials")
                  .size(),
              1u)
        << result.err;
    // 28 is curl's exit code for a timeout. A single line means the call was not repeated.
    EXPECT_EQ(lines_with(result.err, "curl failed with exit code 28: ").size(), 1u) << result.err;
    EXPECT_FALSE(settings("0000100001", "alpha").get("Diagnostics").get("LastFailure").to_text().empty());
    // The next subdomain is served as usual.
    const auto posts = with_method(dashboard_->requests(), "POST");
    // Only beta posts: alpha's one lookup brought no answer, so it had nothing to send.
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["subdomain"], "beta");
    EXPECT_TRUE(curls().empty());
}

// The agent must keep its dashboard transfers moving while it waits for a curl process. The post
// of C02ONE is answered after 300 ms and the lookup of C02TWO after 2500 ms, so the success line
// has to come first in the output. If waiting for curl held up the transfers, it would come after
// the lookup's end.
TEST_F(TransportFaults, PostsProgressWhileCurlRuns) {
    // The first serial's post is answered after a moment; the second lookup takes seconds.
    dashboard_->set_config({{"dashboards",
                             {{{"subdomain", "alpha"},
                               {"get", {"C02ONE", "C02TWO"}},
                               {"post", {{"kind", "json"}, {"json", {{"success", true}}}, {"delay_ms", 300}}}}}}});
    gsx_->set_config({{"serials", {{"C02TWO", {{"kind", "warranty"}, {"delay_ms", 2500}}}}},
                      {"default_serial", {{"kind", "warranty"}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});

    auto result = run_agent({"--run", "--all"});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const auto posted = first(result.err, "Successfully posted serial number data for alpha");
    const auto second_lookup_done = first(result.err, "Finished talking to GSX about C02TWO for alpha");
    // Both lines must exist before their positions are compared, since npos is the largest value
    // and would distort the comparison.
    ASSERT_NE(posted, std::string::npos) << result.err;
    ASSERT_NE(second_lookup_done, std::string::npos) << result.err;
    EXPECT_LT(posted, second_lookup_done) << "the first post completed only after the second lookup:\n" << result.err;
}

TEST_F(TransportFaults, ADashboardReplyCutShortIsLoggedWithTheTransferError) {
    dashboard_->set_config({{"dashboards", {{{"subdomain", "alpha"}, {"get", {{"kind", "truncated"}}}}}}});
    add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});

    auto result = run_agent({"--subdomain=alpha"});
    ASSERT_EQ(result.exit_code, 1) << result.err;
    const auto why = lines_with(result.err,
                                "Problem checking alpha with error 200, are the subdomain and API keys correct? (the "
                                "reply was not received whole: ");
    ASSERT_EQ(why.size(), 1u) << result.err;
    EXPECT_NE(why[0].find("bytes remaining"), std::string::npos) << why[0];
}

TEST_F(TransportFaults, SignalsEndTheRunItsCurlAndItsRunMarker) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        dashboard_->set_config({{"dashboards",
                                 {{{"subdomain", "alpha"},
                                   {"get", {"C02ONE", "C02HANG"}},
                                   {"post", {{"kind", "json"}, {"json", {{"success", true}}}, {"delay_ms", 2500}}}}}}});
        gsx_->set_config({{"serials", {{"C02HANG", {{"kind", "warranty"}, {"delay_ms", 60000}}}}},
                          {"default_serial", {{"kind", "warranty"}}}});
        // Added in the first round only; the later rounds run with the same company and its
        // record.
        if (sig == SIGTERM) add_company("0000100001", "one@example.com", {{"alpha", entry("alpha", "KA")}});
        const std::size_t posts_before = with_method(dashboard_->requests(), "POST").size();
        auto hang_lookups = [&] {
            std::size_t n = 0;
            // Adds 1 for each lookup of the hanging serial, as the comparison yields a bool.
            for (const auto& r : operations(gsx_->requests(), "WarrantyStatus")) n += r["serialNumber"] == "C02HANG";
            return n;
        };
        // Without this count, the second and third rounds would take an earlier round's hanging
        // lookup for their own and send the signal too soon.
        const std::size_t hangs_before = hang_lookups();

        auto agent = start_agent({"--run", "--all"});
        // Signalled while curl waits for the hanging lookup, with the first post under way (its
        // answer comes 2.5 seconds after it was sent: within the grace).
        ASSERT_TRUE(eventually(
            [&] { return hang_lookups() > hangs_before && !curls().empty(); },
            30s));
        // Taken before the signal, so that a later lookup would raise the number. In the first
        // round it is 2: C02ONE and C02HANG.
        const std::size_t hanging = operations(gsx_->requests(), "WarrantyStatus").size();
        agent->signal(sig);
        const auto signalled = std::chrono::steady_clock::now();
        auto result = agent->wait(20s);
        EXPECT_FALSE(result.timed_out);
        // That is 143 for SIGTERM, 130 for SIGINT and 129 for SIGHUP.
        EXPECT_EQ(result.exit_code, 128 + sig) << result.err;
        // Leaves room for the post's answer, at most 2.5 seconds away, but not for the hanging
        // lookup's 60 seconds: the run waits for the one and gives up the other.
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 8s);

        // Polled, since a curl that was told to end may take a moment to vanish from the process
        // list.
        EXPECT_TRUE(eventually([&] { return curls().empty(); }, 2s)) << "curl outlived the agent";
        EXPECT_FALSE(platform::files::exists(support_folder() + "/run.pid"));
        EXPECT_EQ(lines_with(result.err, "stopping the run").size(), 1u) << result.err;
        // The post under way was given its moment; nothing was looked up after the signal.
        EXPECT_EQ(with_method(dashboard_->requests(), "POST").size(), posts_before + 1) << result.err;
        // The success line comes from a run that was already stopping, which shows that the answer
        // was still handled and not just awaited.
        EXPECT_EQ(lines_with(result.err, "Successfully posted serial number data for alpha").size(), 1u) << result.err;
        EXPECT_EQ(operations(gsx_->requests(), "WarrantyStatus").size(), hanging);
        // This line would mean that the run had gone on to its ordinary end.
        EXPECT_TRUE(lines_with(result.err, "All companies processed, exiting").empty());
    }
    // The log file was flushed before the exit.
    std::string logged;
    // Reads whatever files the folder holds, so the check does not depend on how the log is named
    // or split.
    for (const auto& entry : std::filesystem::directory_iterator(support_folder() + "/log")) {
        std::ifstream f(entry.path());
        logged += std::string(std::istreambuf_iterator<char>(f), {});
    }
    // SIGHUP is the last round's signal, so its line occurs once, and finding it shows that the
    // final run's messages reached the disk.
    EXPECT_EQ(lines_with(logged, "WARNING: Received SIGHUP; stopping the run").size(), 1u);
}

}  // namespace e2e
