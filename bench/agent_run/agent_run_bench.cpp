// Whole-run figures of the agent:
//  1. one company, one subdomain, 200 serials: wall time of `vandrel --run --all` against a
//     loop that makes the same 200 GSX curl calls and 200 pfx exports (the work the agent
//     cannot avoid), and the agent's peak memory;
//  2. 50 companies x 20 subdomains of 10 serials: time per subdomain at 100 and at 1,000
//     subdomains, which should stay flat;
//  3. pass one over 10, 100 and 1,000 companies of one dashboard each (disabled, so pass two
//     leaves them): time per dashboard, which should stay within 10% as the companies grow.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "models/companies.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/process.h"
#include "standin_harness.h"

using nlohmann::json;
using platform::Value;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kBuild = TESSALY_BUILD_DIR;
const std::string kAgent = kBuild + "/Tessaly.app/Contents/Library/vandrel.app/Contents/MacOS/vandrel";

struct Setup {
    standin::TempDir tmp{"tessaly-bench"};
    std::string root = tmp.file("root");
    standin::TestPki pki = standin::TestPki::make(tmp.file("pki"));
    standin::DashboardStandin dashboard{tmp.path(), json{{"dashboards", json::array()}}};
    standin::GsxStandin gsx{tmp.path(), json{{"default_serial", {{"kind", "warranty"}}}}, pki};
    Setup() { setenv("TESSALY_ROOT", root.c_str(), 1); }

    void add_companies(int companies, int subdomains, int serials) {
        json dashboards = json::array();
        for (int c = 0; c < companies; ++c) {
            Value entries = Value::dictionary();
            for (int s = 0; s < subdomains; ++s) {
                std::string name = "d" + std::to_string(c) + "x" + std::to_string(s);
                json list = json::array();
                for (int k = 0; k < serials; ++k) list.push_back("C02" + name + "n" + std::to_string(k));
                dashboards.push_back({{"subdomain", name}, {"get", list}});
                entries.set(name, Value::dictionary({{"Subdomain", name},
                                                     {"APIKey", "K"},
                                                     {"Disabled", false},
                                                     {"ReportingFQDN", dashboard.reporting_fqdn(name)}}));
            }
            char sold_to[16];
            std::snprintf(sold_to, sizeof sold_to, "%010d", 1000 + c);
            Value record = Value::dictionary({{"SoldTo", sold_to},
                                              {"AppleID", "bench@example.com"},
                                              {"Key", ""},
                                              {"cert_file", pki.client_cert},
                                              {"key_file", pki.client_key},
                                              {"companies", entries}});
            Companies().create(record);
        }
        dashboard.set_config({{"dashboards", dashboards}});
    }

    // Companies of one disabled dashboard each (of none when `dashboards` is false). The first
    // is made through the store; the others get copies of its certificate files and a record
    // written directly, which is quicker.
    void add_single_dashboard_companies(int companies, bool dashboards_too = true) {
        setenv("TESSALY_ROOT", root.c_str(), 1);  // several setups may be alive at once
        json dashboards = json::array();
        std::string first_folder;
        for (int c = 0; c < companies; ++c) {
            char sold_to[16];
            std::snprintf(sold_to, sizeof sold_to, "%010d", 1000 + c);
            const std::string name = "p" + std::to_string(c);
            dashboards.push_back({{"subdomain", name}, {"get", {"C02" + name}}});
            Value record = Value::dictionary(
                {{"SoldTo", sold_to},
                 {"AppleID", "bench@example.com"},
                 {"Key", ""},
                 {"cert_file", pki.client_cert},
                 {"key_file", pki.client_key},
                 {"companies", Value::dictionary()}});
            if (dashboards_too)
                record.get("companies").set(name, Value::dictionary({{"Subdomain", name},
                                                                     {"APIKey", "K"},
                                                                     {"Disabled", true},
                                                                     {"ReportingFQDN", dashboard.reporting_fqdn(name)}}));
            if (c == 0) {
                Companies().create(record);
                first_folder = Companies::COMPANIES_FOLDER() + "/" + sold_to;
                continue;
            }
            const std::string folder = Companies::COMPANIES_FOLDER() + "/" + sold_to;
            platform::files::make_directories(folder);
            for (const char* file : {"cert.pem", "raw.key", "clientcert.pem", "clientcert.pfx"})
                platform::files::copy_file(first_folder + "/" + file, folder + "/" + file);
            record.set("cert_file", "pfx");
            record.set("key_file", "pfx");
            platform::plist::write_file(folder + "/" + sold_to + ".plist", record);
        }
        dashboard.set_config({{"dashboards", dashboards}});
    }

    // Wall seconds and peak resident kilobytes of one agent run; its processor seconds (its
    // own and those of the children it waited for: curl, openssl) into `cpu_seconds`.
    std::pair<double, long> run_agent(double* cpu_seconds = nullptr) {
        auto start = Clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            setenv("TESSALY_ROOT", root.c_str(), 1);
            setenv("TESSALY_GSX_HOST", gsx.host().c_str(), 1);
            setenv("CURL_CA_BUNDLE", pki.ca_cert.c_str(), 1);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execl(kAgent.c_str(), kAgent.c_str(), "--run", "--all", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::cerr << "agent run failed\n";
        auto to_seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
        if (cpu_seconds) *cpu_seconds = to_seconds(usage.ru_utime) + to_seconds(usage.ru_stime);
        return {seconds, usage.ru_maxrss};
    }
};

// Processor seconds of the children reaped so far.
double children_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto to_seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return to_seconds(usage.ru_utime) + to_seconds(usage.ru_stime);
}

// The unavoidable work of a 200-serial run: one curl call per serial, one pfx export per save.
// Its processor seconds (those of curl and openssl) into `cpu_seconds`.
double baseline(Setup& s, int serials, double* cpu_seconds = nullptr) {
    const std::string folder = s.root + "/Library/Application Support/Tessaly/companies/0000001000";
    const std::string envelope =
        "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:asp=\"http://gsxws.apple.com/elements/global\"> <soapenv:Header/> <soapenv:Body> <asp:WarrantyStatus> "
        "<WarrantyStatusRequest> <userSession> <userSessionId>none</userSessionId> </userSession> <unitDetail> "
        "<serialNumber>C02X</serialNumber> <shipTo>0000001000</shipTo> </unitDetail> </WarrantyStatusRequest> "
        "</asp:WarrantyStatus> </soapenv:Body> </soapenv:Envelope>";
    platform::ProcessOptions env;
    env.environment["CURL_CA_BUNDLE"] = s.pki.ca_cert;
    env.environment["PASS"] = "Vt7kLmZp4RwXa9c";
    const double cpu_before = children_cpu_seconds();
    auto start = Clock::now();
    for (int i = 0; i < serials; ++i) {
        platform::run_process({"curl", "-w", "%{http_code}", "-s", "-X", "POST", "-E",
                               folder + "/clientcert.pfx:Vt7kLmZp4RwXa9c", "--cert-type", "P12", "-H",
                               "Content-Type: text/xml; charset=utf-8", "-H", "SOAPAction:urn:warrantyStatus",
                               "--data", envelope, s.gsx.endpoint()},
                              env);
        platform::run_process({"openssl", "pkcs12", "-export", "-in", folder + "/cert.pem", "-inkey",
                               folder + "/raw.key", "-passin", "env:PASS", "-passout", "env:PASS", "-out",
                               folder + "/bench.pfx"},
                              env);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (cpu_seconds) *cpu_seconds = children_cpu_seconds() - cpu_before;
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    // --ratio: only the 200-serial comparison; --scale N...: only the scale runs, N companies
    // each; --pass-one N...: only the pass-one runs, N companies each.
    std::vector<int> scale = {5, 50};
    std::vector<int> pass_one = {10, 100, 1000};
    bool ratio = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto numbers = [&] {
            std::vector<int> out;
            while (i + 1 < argc && std::isdigit(static_cast<unsigned char>(argv[i + 1][0]))) out.push_back(std::atoi(argv[++i]));
            return out;
        };
        if (a == "--ratio") {
            scale.clear();
            pass_one.clear();
        }
        if (a == "--scale") {
            ratio = false;
            pass_one.clear();
            scale = numbers();
        }
        if (a == "--pass-one") {
            ratio = false;
            scale.clear();
            pass_one = numbers();
        }
    }
    if (ratio) {
        Setup s;
        s.add_companies(1, 1, 200);
        double agent_cpu = 0, base_cpu = 0;
        auto [agent_seconds, peak_kb] = s.run_agent(&agent_cpu);
        double base_seconds = baseline(s, 200, &base_cpu);
        std::printf("200 serials: agent %.2f s, curl+export loop %.2f s, ratio %.3f (target <= 1.08)\n", agent_seconds,
                    base_seconds, agent_seconds / base_seconds);
        // Processor time leaves out the waits on the disk (the syncs of each save) and on the
        // peers, and most of what other work on the machine does to the wall time.
        std::printf("200 serials, processor time with the children's: agent %.2f s, loop %.2f s, ratio %.3f\n",
                    agent_cpu, base_cpu, agent_cpu / base_cpu);
        std::printf("agent peak memory: %.1f MB (target < 30 MB)\n", peak_kb / 1024.0);
    }
    for (int companies : scale) {
        Setup s;
        s.add_companies(companies, 20, 10);
        s.gsx.set_config({{"default_serial", {{"kind", "warranty"}}}});
        auto [seconds, peak_kb] = s.run_agent();
        int subdomains = companies * 20;
        std::printf("%d subdomains x 10 serials: %.2f s, %.1f ms per subdomain, peak %.1f MB\n", subdomains, seconds,
                    seconds * 1000 / subdomains, peak_kb / 1024.0);
    }
    // What a run costs whatever its companies: start, permission steps, end. Taken off the
    // runs below, so that their time per dashboard is that of the dashboards alone.
    // Processor time as well as wall time: on a machine shared with other work the wall time
    // of a long run takes in whatever else ran meanwhile. The smaller runs are repeated, in
    // rounds that interleave the sizes, and their medians taken, so that a busy spell falls on
    // every size alike; a run without dashboards gives what a run costs whatever its
    // companies (start, permission steps, end), which is taken off the others.
    if (!pass_one.empty()) {
        auto repetitions = [](int companies) { return companies >= 1000 ? 1 : companies >= 100 ? 3 : 5; };
        std::vector<std::unique_ptr<Setup>> setups;
        setups.push_back(std::make_unique<Setup>());
        setups.back()->add_single_dashboard_companies(1, /*dashboards_too=*/false);
        int rounds = repetitions(1);
        for (int companies : pass_one) {
            setups.push_back(std::make_unique<Setup>());
            setups.back()->add_single_dashboard_companies(companies);
        }
        std::vector<std::vector<double>> wall(setups.size()), cpu(setups.size());
        std::vector<long> peak(setups.size(), 0);
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t i = 0; i < setups.size(); ++i) {
                if (i > 0 && round >= repetitions(pass_one[i - 1])) continue;
                double processor = 0;
                auto [seconds, peak_kb] = setups[i]->run_agent(&processor);
                wall[i].push_back(seconds);
                cpu[i].push_back(processor);
                peak[i] = std::max(peak[i], peak_kb);
            }
        }
        auto median = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double fixed_wall = median(wall[0]), fixed_cpu = median(cpu[0]);
        std::printf("pass one, a run without dashboards: %.3f s, %.3f s of processor (median of %zu)\n", fixed_wall,
                    fixed_cpu, wall[0].size());
        std::vector<std::pair<double, double>> per_dashboard;  // wall and processor milliseconds
        for (std::size_t i = 1; i < setups.size(); ++i) {
            const int companies = pass_one[i - 1];
            const double w = median(wall[i]), c = median(cpu[i]);
            per_dashboard.emplace_back((w - fixed_wall) * 1000 / companies, (c - fixed_cpu) * 1000 / companies);
            std::printf("pass one, %d companies of one dashboard: %.2f s, per dashboard %.2f ms (%.2f ms of "
                        "processor), peak %.1f MB (median of %zu)\n",
                        companies, w, per_dashboard.back().first, per_dashboard.back().second, peak[i] / 1024.0,
                        wall[i].size());
        }
        for (std::size_t i = 1; i < per_dashboard.size(); ++i)
            std::printf("ratio per dashboard, %d against %d companies: %.3f wall, %.3f processor (target within 10%% "
                        "of 1)\n",
                        pass_one[i], pass_one[0], per_dashboard[i].first / per_dashboard[0].first,
                        per_dashboard[i].second / per_dashboard[0].second);
    }
    return 0;
}
