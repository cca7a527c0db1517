// The agent's entry: reads the command line, sets up logging and starts the requested job.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vandrel {

class AppDelegate {
public:
    static constexpr std::size_t LOG_FILES_KEPT = 7;
    static constexpr std::size_t LOG_FILE_SIZE = 20000000;
    static constexpr double LOG_ROLLING_SECONDS = 60 * 60 * 24;

    std::optional<std::string> subdomain;

    // `argc` is not read; `arguments` holds every argument, the program path first. Ends by
    // returning, or by throwing ProcessExit when a job has run or the arguments end the run.
    void main(int argc, const std::vector<std::string>& arguments);
};

}  // namespace vandrel
