// store_save_helper SOLD_TO VERSION COUNT [CERT1 KEY1 CERT2 KEY2 PASS]
//
// Saves the company SOLD_TO (in the companies folder under TESSALY_ROOT) COUNT times, or until
// killed when COUNT is 0, each time as the record that `version_record` makes for VERSION.
// Given two certificate pairs, every save also brings new certificate files, alternating
// between the pairs. Exits with status 1 when a save reports a failure.
#include <cstdlib>
#include <iostream>
#include <string>

#include "models/company.h"
#include "save_helper_record.h"

using models::Company;

int main(int argc, char** argv) {
    if (argc != 4 && argc != 9) {
        std::cerr << "usage: store_save_helper SOLD_TO VERSION COUNT [CERT1 KEY1 CERT2 KEY2 PASS]\n";
        return 2;
    }
    const std::string sold_to = argv[1];
    const std::string version = argv[2];
    const long count = std::strtol(argv[3], nullptr, 10);
    const bool certificates = argc == 9;
    int failures = 0;
    for (long i = 0; count == 0 || i < count; ++i) {
        platform::Value dict = store_test::version_record(sold_to, version);
        const auto count_failure = [&](const Company::Outcome& outcome) {
            if (!outcome.success()) {
                ++failures;
                std::cerr << outcome.cause() << "\n";
            }
            return platform::Value();
        };
        Company company(dict);
        if (certificates) {
            const int pair = static_cast<int>(i % 2);
            company.update(Company::ChosenFiles{argv[4 + 2 * pair], argv[5 + 2 * pair], argv[8]}, count_failure);
        } else {
            company.update(count_failure);
        }
    }
    if (failures) std::cerr << failures << " saves failed\n";
    return failures ? 1 : 0;
}
