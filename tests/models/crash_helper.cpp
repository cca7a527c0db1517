// store_crash_helper save SOLD_TO CERT KEY PASS [STOP...]
// store_crash_helper create SOLD_TO CERT KEY PASS [STOP...]
// store_crash_helper open [STOP...]
//
// A program that crashes part of the way through the replacement of a company's files. "save"
// saves the company SOLD_TO (in the companies folder under TESSALY_ROOT) with the AppleID
// "new@example" and the certificate and key given, as an administrator's save does; "create"
// adds it so, as the administrator's "Add" does; "open" reads every company, as a run begins,
// which settles a save that an earlier crash cut short.
// Each STOP is "kill:STEP:INDEX", ending this process by SIGKILL before that step, or
// "fail:STEP:INDEX", failing that step with EIO (see platform/foundation/replacement_faults.h).
#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "models/companies.h"
#include "platform/foundation/files.h"
#include "platform/foundation/replacement_faults.h"

using models::Companies;
using models::Company;

namespace {

struct Stop {
    bool kill = false;
    std::string step;
    std::size_t index = 0;
};

bool parse_stop(const std::string& word, Stop& stop) {
    const auto first = word.find(':'), last = word.rfind(':');
    if (first == std::string::npos || first == last) return false;
    const std::string how = word.substr(0, first);
    if (how != "kill" && how != "fail") return false;
    stop.kill = how == "kill";
    stop.step = word.substr(first + 1, last - first - 1);
    stop.index = std::strtoul(word.c_str() + last + 1, nullptr, 10);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const bool create = !args.empty() && args[0] == "create" && args.size() >= 5;
    const bool save = create || (!args.empty() && args[0] == "save" && args.size() >= 5);
    if (!save && (args.empty() || args[0] != "open")) {
        std::cerr << "usage: store_crash_helper save|create SOLD_TO CERT KEY PASS [STOP...] | open [STOP...]\n";
        return 2;
    }
    std::vector<Stop> stops;
    for (std::size_t i = save ? 5 : 1; i < args.size(); ++i)
        if (!parse_stop(args[i], stops.emplace_back())) {
            std::cerr << "not a stop: " << args[i] << "\n";
            return 2;
        }
    platform::files::set_replacement_step_hook([stops](std::string_view step, std::size_t index) {
        for (const auto& stop : stops) {
            if (stop.step != step || stop.index != index) continue;
            if (stop.kill) ::raise(SIGKILL);
            return EIO;
        }
        return 0;
    });
    if (!save) {
        Companies().all();
        return 0;
    }
    bool saved = false;
    const auto keep = [&](const Company::Outcome& outcome) {
        saved = outcome.success();
        return platform::Value();
    };
    const Company::ChosenFiles chosen{args[2], args[3], args[4]};
    if (create) {
        const auto record = platform::Value::dictionary(
            {{"SoldTo", args[1]}, {"ShipTo", args[1]}, {"AppleID", "new@example"}, {"Key", ""},
             {"companies", platform::Value::dictionary()}});
        Companies().create(record, chosen, keep);
        return saved ? 0 : 1;
    }
    auto company = Companies().find_by_sold_to(platform::Value(args[1]));
    if (!company) return 3;
    company->set("AppleID", "new@example");
    company->update(chosen, keep);
    return saved ? 0 : 1;
}
