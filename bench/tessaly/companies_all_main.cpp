// Reads every company of the support folder once and exits: what starting the application
// cannot do without.
#include "models/companies.h"

using models::Companies;

int main() {
    const auto companies = Companies().all();
    return companies.empty() ? 1 : 0;
}
