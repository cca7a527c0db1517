// Rewrites company records of the old one-dashboard form into the current form: the dashboard
// becomes an entry of "companies", and folder and record file are named by the Sold-To number.
#pragma once

#include <cstddef>

#include "models/company.h"

namespace vandrel {

using models::Company;

class PListConverter {
public:
    // Converts every old record (one whose folder is not named by a number), each as it is
    // read, and answers how many it took up: it holds one record at a time, and none when it
    // returns. A record that cannot be converted safely is left as it is, with a warning, and
    // the others are still converted. `not_converted`, when given, gets how many records could
    // not be converted or read.
    static std::size_t convert(std::size_t* not_converted = nullptr);
};

}  // namespace vandrel
