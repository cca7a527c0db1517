// The company store against its floor, measured in the same run:
//
//   all      Companies::all over 1,000 company folders
//            vs. reading the same record files with libplist alone        (target <= 1.5)
//   update   one Company::update without new certificate files
//            vs. one bare `openssl pkcs12 -export` of the same files     (target <= 1.15)
//   durable  the same update vs. the export as a program that must not lose or tear the file
//            writes it: exported aside, synced, renamed, the folder synced  (no target: it shows
//            how much of the update's gap is the disk's two waits)
//
// Prints one line per comparison with the median times and their ratio. Runs in a throw-away
// support folder (TESSALY_ROOT); needs openssl on PATH.
#include <fcntl.h>
#include <plist/plist.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "logkit/log.h"
#include "models/companies.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/process.h"

using models::Companies;

using platform::Value;
namespace files = platform::files;

namespace {

constexpr int kCompanies = 1000;
constexpr const char* kFixed = "Vt7kLmZp4RwXa9c";

double seconds_of(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Runs the two sides alternately, so that drifts of the machine hit both alike.
std::pair<double, double> compare(int rounds, const std::function<void()>& ours, const std::function<void()>& floor) {
    std::vector<double> a, b;
    ours();
    floor();
    for (int i = 0; i < rounds; ++i) {
        a.push_back(seconds_of(ours));
        b.push_back(seconds_of(floor));
    }
    return {median(a), median(b)};
}

void report(const char* name, std::pair<double, double> times, double target) {
    double ratio = times.first / times.second;
    if (target <= 0) {
        std::fprintf(stderr, "%-7s ours %9.3f ms   floor %9.3f ms   ratio %.2f\n", name, times.first * 1e3,
                     times.second * 1e3, ratio);
        return;
    }
    std::fprintf(stderr, "%-7s ours %9.3f ms   floor %9.3f ms   ratio %.2f (target <= %.2f) %s\n", name,
                 times.first * 1e3, times.second * 1e3, ratio, target, ratio <= target ? "ok" : "MISSED");
}

bool sync_path(const std::string& path, int flags) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

Value sample_record(const std::string& sold_to) {
    Value companies = Value::dictionary();
    for (const char* sub : {"north", "south"}) {
        Value serials = Value::array();
        for (int i = 0; i < 25; ++i) serials.push("C02" + sold_to.substr(5) + sub + std::to_string(i));
        companies.set(sub, Value::dictionary({{"Subdomain", sub},
                                              {"APIKey", "0123456789abcdef0123456789abcdef"},
                                              {"Destination", "korvanemonitoring"},
                                              {"Disabled", false},
                                              {"serials", serials},
                                              {"serial_check_complete", true},
                                              {"zr_connection_failure", false},
                                              {"finished", true},
                                              {"Diagnostics", Value::dictionary({{"LastSuccess", "2026-01-02 03:04:05 +0100"},
                                                                                 {"LastRunTime", "2026-01-02 03:04:00 +0100"}})}}));
    }
    return Value::dictionary({{"SoldTo", sold_to},
                              {"ShipTo", sold_to},
                              {"AppleID", "gsx@example.com"},
                              {"Key", "secret"},
                              {"cert_file", "pfx"},
                              {"key_file", "pfx"},
                              {"companies", companies},
                              {"Diagnostics", Value::dictionary({{"LastSuccess", "2026-01-02 03:04:05 +0100"},
                                                                 {"LastRunTime", ""},
                                                                 {"LastFailure", ""}})}});
}

bool run(const std::vector<std::string>& argv, const std::string& dir = "") {
    platform::ProcessOptions options;
    options.capture_error = true;
    options.directory = dir;
    auto r = platform::run_process(argv, options);
    if (!r.succeeded()) std::fprintf(stderr, "%s failed: %s\n", argv[1].c_str(), r.error_output.c_str());
    return r.succeeded();
}

// The libplist floor: read each file and parse it, nothing more.
void bare_read(const std::vector<std::string>& paths) {
    std::string buffer;
    for (const auto& path : paths) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        buffer.clear();
        char chunk[65536];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) buffer.append(chunk, static_cast<std::size_t>(n));
        ::close(fd);
        plist_t root = nullptr;
        plist_from_xml(buffer.data(), static_cast<uint32_t>(buffer.size()), &root);
        if (root) plist_free(root);
    }
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/tessaly-store-bench-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    ::setenv("TESSALY_ROOT", root.c_str(), 1);
    Log::set_level("warn");

    // ---- all
    std::vector<std::string> paths;
    for (int i = 0; i < kCompanies; ++i) {
        char sold_to[16];
        std::snprintf(sold_to, sizeof sold_to, "%010d", 1000000 + i);
        std::string dir = Companies::COMPANIES_FOLDER() + "/" + sold_to;
        files::make_directories(dir);
        paths.push_back(dir + "/" + sold_to + ".plist");
        platform::plist::write_file(paths.back(), sample_record(sold_to));
    }
    std::size_t count = 0;
    report("all", compare(15, [&] { count = Companies().all().size(); }, [&] { bare_read(paths); }), 1.5);
    if (count != static_cast<std::size_t>(kCompanies)) std::fprintf(stderr, "all: read %zu records\n", count);

    // ---- update
    const std::string dir = Companies::COMPANIES_FOLDER() + "/0001000000";
    bool ok = run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "plain.key", "-out",
                   "cert.pem", "-subj", "/CN=bench", "-days", "2"},
                  dir) &&
              run({"openssl", "rsa", "-in", "plain.key", "-aes256", "-passout", std::string("pass:") + kFixed, "-out",
                   "raw.key"},
                  dir);
    if (!ok) return 1;
    auto company = Companies().find_by_sold_to("0001000000");
    // The save prints its export command; keep it off the report.
    std::fflush(stdout);
    int saved_stdout = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 1);
    const std::vector<std::string> bare{"openssl", "pkcs12", "-export", "-out", dir + "/bare.pfx", "-inkey",
                                        dir + "/raw.key", "-in", dir + "/cert.pem", "-passin",
                                        std::string("pass:") + kFixed, "-password", std::string("pass:") + kFixed};
    auto times = compare(
        30, [&] { company->update(); }, [&] { platform::run_process(bare); });
    std::vector<std::string> aside = bare;
    aside[4] = dir + "/.bare.pfx.tmp";
    auto durable = compare(
        30, [&] { company->update(); },
        [&] {
            platform::run_process(aside);
            sync_path(aside[4], O_RDONLY);
            ::rename(aside[4].c_str(), bare[4].c_str());
            sync_path(dir, O_RDONLY | O_DIRECTORY);
        });
    std::fflush(stdout);
    ::dup2(saved_stdout, 1);
    ::close(null);
    report("update", times, 1.15);
    report("durable", durable, 0);

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
