// tessaly-demo: sets up a throw-away support folder with two companies, starts the dashboard
// and GSX stand-ins on 127.0.0.1, runs the agent's full run against them and prints what
// happened. Everything stays in the folder given (default build/demo) for a look afterwards.
// The folder is emptied first, so a folder given is taken only when it is new, empty or an
// earlier demo's (it holds the marker below): a mistyped path never loses anyone's files.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include <unistd.h>

#include "models/companies.h"
#include "platform/foundation/json.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/plist.h"
#include "standin_harness.h"

using models::Company;
using models::Companies;

using nlohmann::json;
using platform::Value;
namespace fs = std::filesystem;

namespace {

struct Dashboard {
    std::string name, api_key;
    json reply;
    bool disabled = false;
};

struct DemoCompany {
    std::string sold_to, apple_id;
    std::vector<Dashboard> dashboards;
};

// Nine serials in three lists, one of them on a disabled dashboard; the fourth dashboard has an
// object in place of a list. W80OLD000001 must stay the same here and in the GSX config in main,
// which answers that serial with a fault.
const std::vector<DemoCompany> kCompanies = {
    {"0000100001", "it@northwind.example",
     {{"northwind", "NW-KEY", json{"C02NW0000001", "C02NW0000002", "C02NW0000003", "C02NW0000004"}},
      {"northwind-lab", "NWL-KEY", json{"C02NWL000001", "C02NWL000002"}, true}}},
    {"0000100002", "admin@harbor.example",
     {{"harbor", "HB-KEY", json{"C02HB0000001", "C02HB0000002", "W80OLD000001"}},
      {"harbor-archive", "HBA-KEY", json{{"kind", "maintenance"}}}}},
};

// The run meets one failure on purpose: harbor-archive's dashboard is under maintenance, so its
// list cannot be fetched and the agent ends with status 1. Any other status is a surprise, worth
// the agent's whole output.
constexpr int kExpectedStatus = 1;

// Text already at or over the width comes back whole, so a long name shifts its row instead of
// being cut. "harbor-archive" has 14 characters and gets 2 spaces at width 16.
std::string pad(std::string s, std::size_t width) {
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// Returns the exit status, so that main can report and leave in one statement.
int fail(const std::string& what) {
    std::cerr << "demo: " << what << "\n";
    return 1;
}

constexpr const char* kUsage =
    "Usage: tessaly-demo [FOLDER]\n"
    "Runs the agent against local stand-ins of the dashboard and GSX services, in FOLDER\n"
    "(default: the build's demo folder), which is emptied first: it must be new, empty or\n"
    "an earlier demo's.\n";

// Left in the folder, so that the next demo may empty it.
constexpr const char* kMarker = ".tessaly-demo";

// Decides whether main may delete the folder. symlink_status looks at the path itself, so a
// symbolic link is refused even when it leads to a folder. The default folder needs no marker, but
// it must still be a real directory. If looking for the marker or listing the folder fails, both
// tests yield false and the folder is kept.
bool may_empty(const fs::path& folder, bool is_default) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec))) return true;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return false;
    return is_default || fs::exists(folder / kMarker, ec) || fs::is_empty(folder, ec);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string build_dir = TESSALY_BUILD_DIR;
    // An empty string stands for the default folder from here on, whether the argument was left
    // out or given as "".
    const std::string given = argc > 1 ? argv[1] : "";
    if (given == "-h" || given == "--help") {
        std::cout << kUsage;
        return 0;
    }
    // A leading dash is refused so that a mistyped option does not become a folder name. A folder
    // really called "-x" can be given as "./-x".
    if (argc > 2 || given.starts_with("-")) {
        std::cerr << kUsage;
        return 2;
    }
    // Made absolute because paths built from it go to the agent, a separate process, through its
    // environment and into the company records.
    const std::string base = fs::absolute(given.empty() ? build_dir + "/demo" : given).string();
    try {
        if (!may_empty(base, given.empty()))
            return fail(base + " is not a folder an earlier demo made, and the demo empties its folder; "
                               "give a new or empty folder");
        fs::remove_all(base);
        fs::create_directories(base);
        // Written before anything else goes into the folder, so a demo that stops halfway still
        // leaves a folder the next one may empty.
        std::ofstream(fs::path(base) / kMarker) << "made by tessaly-demo; emptied by the next demo\n";
        const std::string root = base + "/root";
        fs::create_directories(root);
        // For the calls made in this process, replacing a value inherited from the shell. The
        // agent gets the same root through its own environment list further down.
        setenv("TESSALY_ROOT", root.c_str(), 1);
        // Run as root, the agent keeps root's rights in a tree of its own only where nobody else
        // could change that tree; say so now rather than after a run that stopped at once.
        if (::geteuid() == 0) {
            if (auto refused = platform::paths::refuse_unsafe_root())
                return fail(*refused + ". Run the demo as an ordinary user, or give it a FOLDER below folders only "
                                       "root may change (such as one under /root)");
        }

        auto pki = standin::TestPki::make(base + "/pki");
        json dashboards = json::array();
        for (const auto& c : kCompanies)
            for (const auto& d : c.dashboards) dashboards.push_back({{"subdomain", d.name}, {"get", d.reply}});
        standin::DashboardStandin dashboard(base, {{"dashboards", dashboards}});
        // One serial gets a fault sent with HTTP status 200 instead of the usual 500, so the agent
        // meets an error it can tell only from the body. Serials not listed get the sample
        // warranty.
        standin::GsxStandin gsx(base,
                                {{"serials", {{"W80OLD000001", {{"kind", "fault"}, {"code", "RPR.COM.512"},
                                                                {"http_status", 200}}}}},
                                 {"default_serial", {{"kind", "warranty"}}}},
                                pki);

        std::cout << "Tessaly demo: the update agent against local stand-ins\n"
                  << "  dashboard stand-in   " << dashboard.reporting_fqdn() << "\n"
                  << "  GSX stand-in         https://" << gsx.host() << " (client certificate required)\n"
                  << "  support folder       " << root << "/Library/Application Support/Tessaly\n\n";

        for (const auto& c : kCompanies) {
            Value subdomains = Value::dictionary();
            for (const auto& d : c.dashboards) {
                subdomains.set(d.name, Value::dictionary({{"Subdomain", d.name},
                                                          {"APIKey", d.api_key},
                                                          {"Destination", "korvanemonitoring"},
                                                          {"Disabled", d.disabled},
                                                          {"ReportingFQDN", dashboard.reporting_fqdn(d.name)}}));
            }
            // Both companies share the one client certificate and key from the test PKI; SoldTo
            // also serves as ShipTo.
            Value record = Value::dictionary(
                {{"SoldTo", c.sold_to},
                 {"ShipTo", c.sold_to},
                 {"AppleID", c.apple_id},
                 {"Key", ""},
                 {"cert_file", pki.client_cert},
                 {"key_file", pki.client_key},
                 {"companies", subdomains},
                 {"Diagnostics", Value::dictionary({{"LastSuccess", ""}, {"LastRunTime", ""}, {"LastFailure", ""}})}});
            // Starts as false, so a create that never calls back counts as a failure. The callback
            // writes to this local and the result is tested right after create.
            bool saved = false;
            Companies().create(record, {pki.client_cert, pki.client_key, ""}, [&](const Company::Outcome& o) {
                saved = o.success();
                return Value();
            });
            if (!saved) return fail("could not create company " + c.sold_to);
        }
        std::cout << "Created " << kCompanies.size() << " companies (certificates made with openssl).\n";

        const std::string agent = build_dir + "/Tessaly.app/Contents/Library/vandrel.app/Contents/MacOS/vandrel";
        auto started = std::chrono::steady_clock::now();
        auto run = standin::run_program({agent, "--run", "--all"},
                                        {"TESSALY_ROOT=" + root, "TESSALY_GSX_HOST=" + gsx.host(),
                                         "CURL_CA_BUNDLE=" + pki.ca_cert},
                                        std::chrono::seconds(300));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char timing[64];
        std::snprintf(timing, sizeof timing, "%.1f s", seconds);
        std::cout << "Ran: vandrel --run --all   (exit status " << run.exit_code
                  << (run.exit_code == kExpectedStatus ? ": a dashboard failed, harbor-archive's under maintenance" : "")
                  << ", " << timing << ")\n\n";
        // Status 1 is a run that did its work and met a failure; any other but 0 did none.
        if (run.exit_code != 0 && run.exit_code != kExpectedStatus) {
            std::cout << "The agent's output:\n" << run.err;
            return 1;
        }

        // Which serial belongs to which dashboard, to count lookups per dashboard.
        std::map<std::string, std::string> owner;
        std::map<std::string, int> lookups, posts;
        // A dashboard whose reply is an object has no serials to add, so harbor-archive never
        // appears as an owner.
        for (const auto& c : kCompanies)
            for (const auto& d : c.dashboards)
                if (d.reply.is_array())
                    for (const auto& s : d.reply) owner[s.get<std::string>()] = d.name;
        // These count requests as received, whatever the answer was: the failed fetch from
        // harbor-archive is among the fetches, and a refused Authenticate would be among the
        // sessions.
        int sessions = 0, total_lookups = 0, total_posts = 0, fetches = 0;
        for (const auto& r : gsx.requests()) {
            if (r.value("operation", "") == "Authenticate") ++sessions;
            if (r.value("operation", "") == "WarrantyStatus") {
                ++total_lookups;
                // A serial missing from owner yields an empty name, so its lookup is in the total
                // but on no dashboard's row.
                ++lookups[owner[r.value("serialNumber", "")]];
            }
        }
        for (const auto& r : dashboard.requests()) {
            if (r.value("method", "") == "GET") ++fetches;
            if (r.value("method", "") == "POST") {
                ++total_posts;
                ++posts[r.value("subdomain", "")];
            }
        }

        for (const auto& c : kCompanies) {
            const std::string file = root + "/Library/Application Support/Tessaly/companies/" + c.sold_to + "/" +
                                     c.sold_to + ".plist";
            // Read back from disk after the run, so the report shows what was stored and not the
            // values set above.
            auto record = platform::plist::read_dictionary_file(file);
            if (!record) return fail(record.error());
            Value diag = record->get("Diagnostics");
            std::cout << "Company " << c.sold_to << " (" << c.apple_id << ")   last success "
                      << diag.get("LastSuccess").to_text() << "\n";
            for (const auto& d : c.dashboards) {
                Value s = record->get("companies").get(d.name);
                std::string outcome;
                // The order matters: a disabled dashboard is reported as such even if it also
                // carries a failure mark, and counts are shown only when neither applies.
                if (s.get("Disabled").truthy())
                    outcome = "disabled: serials stored, no lookups";
                else if (s.get("zr_connection_failure").truthy())
                    outcome = "fetch failed, recorded as failure " + s.get("Diagnostics").get("LastFailure").to_text();
                else
                    outcome = std::to_string(lookups[d.name]) + " lookups, " + std::to_string(posts[d.name]) +
                              " results posted, success " + s.get("Diagnostics").get("LastSuccess").to_text();
                // Without a stored list, as after a failed fetch, the row shows 0 serials.
                const Value serials = s.get("serials");
                const std::size_t listed = serials.is_array() ? serials.size() : 0;
                std::cout << "  " << pad(d.name, 16) << pad(std::to_string(listed) + " serials", 12)
                          << outcome << "\n";
            }
        }
        std::cout << "\nGSX: " << sessions << " sessions, " << total_lookups << " warranty lookups.  Dashboard: "
                  << fetches << " serial-list fetches, " << total_posts << " results posted.\n";
        std::cout << "Agent log: " << root << "/Library/Application Support/Tessaly/log/\n";
        std::cout << "Records:   " << root << "/Library/Application Support/Tessaly/companies/\n";
        // Only status 0 gets here, as other surprises returned earlier. The maintenance failure
        // was then not reported, so the demo itself fails, but after the summary.
        if (run.exit_code != kExpectedStatus) {
            std::cout << "\nThe agent's output:\n" << run.err;
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
