// Logs asynchronously and then ends in the way the first argument names, so a test can check
// that no message is lost at exit and that exit does not hang:
//   exit_helper <folder> return|exit|busy <count>
// "busy" keeps a second thread logging while the main thread returns.
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/logging/file_logger.h"
#include "platform/logging/logging.h"

using platform::logging::Logging;

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::string folder = argv[1], mode = argv[2];
    int count = std::atoi(argv[3]);
    Logging::add_logger(std::make_shared<platform::logging::FileLogger>(
        platform::logging::RollingOptions{folder, 5, 20'000'000, 86'400, "helper"}));
    if (mode == "busy") {
        std::thread([] {
            for (long i = 0;; ++i) Logging::log(true, 7, 4, 0, "", "", 0, 0, "busy " + std::to_string(i));
        }).detach();
    }
    for (int i = 0; i < count; ++i) Logging::log(true, 7, 4, 0, "", "", 0, 0, "message " + std::to_string(i));
    if (mode == "exit") std::exit(0);
    return 0;
}
