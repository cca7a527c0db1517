#include "agent_fixture.h"
#include "support/scratch_folder.h"

#include <sys/resource.h>

#include <cstdlib>

#include "models/companies.h"
#include "platform/foundation/json.h"
#include "platform/foundation/plist.h"

using models::Company;
using models::Companies;

namespace e2e {

using nlohmann::json;
using platform::Value;

void AgentTest::SetUp() {
    tmp_.emplace("e2e");
    root_ = *tmp_ / "root";
    setenv("TESSALY_ROOT", root_.c_str(), 1);
    pki_ = standin::TestPki::make(*tmp_ / "pki");
    dashboard_ = std::make_unique<standin::DashboardStandin>(tmp_->path(), json{{"dashboards", json::array()}});
    gsx_ = std::make_unique<standin::GsxStandin>(tmp_->path(), json::object(), *pki_);
}

void AgentTest::TearDown() {
    gsx_.reset();
    dashboard_.reset();
    unsetenv("TESSALY_ROOT");
}

json AgentTest::entry(const std::string& name, const std::string& api_key, bool disabled) const {
    return json{{"Subdomain", name},      {"APIKey", api_key},
                {"Destination", "korvanemonitoring"}, {"Disabled", disabled},
                {"ReportingFQDN", dashboard_->reporting_fqdn(name)}};
}

std::string AgentTest::add_company(const std::string& sold_to, const std::string& apple_id, const json& subdomains,
                                   const json& extra) {
    json record = {{"SoldTo", sold_to},
                   {"ShipTo", sold_to},
                   {"AppleID", apple_id},
                   {"Key", ""},
                   {"cert_file", pki_->client_cert},
                   {"key_file", pki_->client_key},
                   {"companies", subdomains},
                   {"Diagnostics", {{"LastSuccess", ""}, {"LastRunTime", ""}, {"LastFailure", ""}}}};
    // Fields in extra win over the defaults, and whole: passing a Diagnostics object with one date
    // replaces all three defaults instead of merging with them.
    for (auto it = extra.begin(); it != extra.end(); ++it) record[it.key()] = it.value();
    auto value = platform::json::parse(record.dump());
    EXPECT_TRUE(value);
    // Stays false unless a successful outcome arrives before create returns, so an outcome that is
    // not delivered in time fails the expectation as well.
    bool saved = false;
    Companies().create(*value, {pki_->client_cert, pki_->client_key, ""}, [&](const Company::Outcome& outcome) {
        saved = outcome.success();
        return Value();
    });
    EXPECT_TRUE(saved) << "could not create company " << sold_to;
    return sold_to;
}

std::string AgentTest::agent_path() {
    const char* build = std::getenv("TESSALY_BUILD_DIR");
    return std::string(build ? build : "build") + "/Tessaly.app/Contents/Library/vandrel.app/Contents/MacOS/vandrel";
}

std::vector<std::string> AgentTest::agent_env(const std::vector<std::string>& env) const {
    std::vector<std::string> all{"TESSALY_ROOT=" + root_, "TESSALY_GSX_HOST=" + gsx_->host(),
                                 "CURL_CA_BUNDLE=" + pki_->ca_cert};
    // The caller's settings are appended, so a name that is also set above appears twice in the
    // list, the caller's last.
    all.insert(all.end(), env.begin(), env.end());
    return all;
}

standin::ProgramResult AgentTest::run_agent(const std::vector<std::string>& arguments,
                                            const std::vector<std::string>& env) {
    std::vector<std::string> argv{agent_path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return standin::run_program(argv, agent_env(env), std::chrono::seconds(120));
}

// Resource limits are inherited by child processes, so the limit is lowered here for the agent to
// start with it. This process is bound by it as well until the old value is put back.
standin::ProgramResult AgentTest::run_agent_with_file_size_limit(const std::vector<std::string>& arguments,
                                                                std::uint64_t bytes) {
    struct rlimit saved;
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit lowered = saved;
    // The hard limit is left alone: an unprivileged process may raise its soft limit again up to
    // the hard one, which the restore relies on.
    lowered.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    auto result = run_agent(arguments);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    return result;
}

std::unique_ptr<standin::BackgroundProgram> AgentTest::start_agent(const std::vector<std::string>& arguments,
                                                                   const std::vector<std::string>& env) {
    std::vector<std::string> argv{agent_path()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Counts across all tests in the process, so two agents started by one test write to separate
    // files, such as agent-1.err and agent-2.err.
    static int started = 0;
    return std::make_unique<standin::BackgroundProgram>(argv, agent_env(env),
                                                        *tmp_ / ("agent-" + std::to_string(++started) + ".err"));
}

std::string AgentTest::support_folder() const { return root_ + "/Library/Application Support/Tessaly"; }

std::string AgentTest::company_folder(const std::string& sold_to) const {
    return support_folder() + "/companies/" + sold_to;
}

Value AgentTest::record(const std::string& sold_to) const {
    auto v = platform::plist::read_dictionary_file(company_folder(sold_to) + "/" + sold_to + ".plist");
    EXPECT_TRUE(v) << v.error();
    // An unreadable record fails the test but still yields an empty dictionary, so the caller can
    // go on with its lookups.
    return v ? *v : Value::dictionary();
}

Value AgentTest::settings(const std::string& sold_to, const std::string& subdomain) const {
    return record(sold_to).get("companies").get(subdomain);
}

// A request without an operation reads as an empty name and is left out, unless name is itself
// empty. The order of the requests is kept.
std::vector<json> operations(const std::vector<json>& requests, const std::string& name) {
    std::vector<json> out;
    for (const auto& r : requests)
        if (r.value("operation", "") == name) out.push_back(r);
    return out;
}

std::vector<json> with_method(const std::vector<json>& requests, const std::string& method) {
    std::vector<json> out;
    for (const auto& r : requests)
        if (r.value("method", "") == method) out.push_back(r);
    return out;
}

std::vector<std::string> lines_with(const std::string& output, const std::string& part) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        // A last line without a line break still counts: in "a\nb" the second search finds
        // nothing, end becomes 3, "b" is tested, and start moves to 4, which ends the loop.
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (line.find(part) != std::string::npos) out.push_back(line);
        start = end + 1;
    }
    return out;
}

}  // namespace e2e
