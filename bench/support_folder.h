// A support folder of its own (TESSALY_ROOT points there while it lives) with a number of
// company records as the agent leaves them: two dashboards each, with their serial lists and
// the diagnostics of a successful run. Removed when dropped.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "models/companies.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "platform/foundation/time_format.h"

using models::Companies;

namespace bench {

// Writes out the file system that holds `folder`, after a benchmark has made its files there:
// the kernel would otherwise write the new files back some thirty seconds later, in the middle
// of whatever is being timed then.
inline void write_out(const std::string& folder) {
    if (int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

class SupportFolder {
public:
    SupportFolder(int companies, const std::string& name) {
        std::string tmpl = "/tmp/" + name + "-XXXXXX";
        root_ = ::mkdtemp(tmpl.data());
        ::setenv("TESSALY_ROOT", root_.c_str(), 1);
        using platform::Value;
        const std::string stamp = platform::local_timestamp();
        for (int c = 0; c < companies; ++c) {
            char sold_to[16];
            std::snprintf(sold_to, sizeof sold_to, "%010d", 100000 + c);
            Value subdomains = Value::dictionary();
            for (int s = 0; s < 2; ++s) {
                const std::string dashboard = "dash" + std::to_string(c) + "x" + std::to_string(s);
                Value serials = Value::array();
                for (int k = 0; k < 10; ++k) serials.push(Value("C02" + std::to_string(c) + "N" + std::to_string(s * 10 + k)));
                subdomains.set(dashboard, Value::dictionary({{"Subdomain", dashboard},
                                                             {"APIKey", "0123456789abcdef"},
                                                             {"Disabled", false},
                                                             {"serials", serials},
                                                             {"Diagnostics", Value::dictionary({{"LastSuccess", stamp}})}}));
            }
            Value record = Value::dictionary({{"SoldTo", sold_to},
                                              {"ShipTo", sold_to},
                                              {"AppleID", "admin" + std::to_string(c) + "@example.com"},
                                              {"Key", ""},
                                              {"cert_file", "pfx"},
                                              {"key_file", "pfx"},
                                              {"companies", subdomains},
                                              {"Diagnostics", Value::dictionary({{"LastSuccess", stamp},
                                                                                 {"LastRunTime", stamp},
                                                                                 {"LastFailure", ""}})}});
            const std::string folder = Companies::COMPANIES_FOLDER() + "/" + sold_to;
            if (!platform::files::make_directories(folder) ||
                !platform::plist::write_file(folder + "/" + sold_to + ".plist", record)) {
                std::fprintf(stderr, "cannot write the companies under %s\n", root_.c_str());
                std::exit(1);
            }
            if (c == 0) first_ = folder + "/" + sold_to + ".plist";
        }
        write_out(root_);
    }
    ~SupportFolder() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    SupportFolder(const SupportFolder&) = delete;
    SupportFolder& operator=(const SupportFolder&) = delete;

    const std::string& root() const { return root_; }
    const std::string& first_record() const { return first_; }

private:
    std::string root_;
    std::string first_;
};

}  // namespace bench
