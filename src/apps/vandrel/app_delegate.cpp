#include "vandrel/app_delegate.h"

#include <cstdio>
#include <memory>

#include "logkit/log.h"
#include "models/program_start.h"
#include "platform/foundation/paths.h"
#include "vandrel/command_line.h"
#include "vandrel/exit_status.h"
#include "vandrel/plist_converter.h"
#include "vandrel/runner.h"
#include "vandrel/support_access.h"

namespace vandrel {

using models::start_in_support_folder;

namespace {

// Gives up root when started with it (making the support folder when missing) and sets up the
// log: the first step of every command line that gets past its reading, and the only one before
// the support folder is used. Answers why this user cannot use the folder, when it cannot; the
// log then goes to the console only.
std::optional<std::string> set_up_logging() {
    platform::logging::RollingOptions options;
    options.max_files = AppDelegate::LOG_FILES_KEPT;
    options.max_file_size = AppDelegate::LOG_FILE_SIZE;
    options.rolling_frequency = AppDelegate::LOG_ROLLING_SECONDS;
    options.program = "vandrel";
    std::optional<std::string> problem;
    const std::string refused = start_in_support_folder(std::move(options), [&] {
        problem = support_folder_problem(platform::paths::support_folder());
        return !problem;
    });
    if (!refused.empty()) throw ProcessExit{exit_status::kSupportFolder};
    Log::set_level("info");
    return problem;
}

void print(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fflush(stream);
}

// Help, the version or a wrong command line: said, and the agent ends before anything is touched.
[[noreturn]] void answer_without_work(const CommandLine& line) {
    switch (line.ask) {
        case CommandLine::Ask::Help: print(stdout, help_text()); throw ProcessExit{exit_status::kDone};
        case CommandLine::Ask::Version: print(stdout, version_text()); throw ProcessExit{exit_status::kDone};
        default: break;
    }
    if (line.problem_on_stdout) print(stdout, line.problem + "\n");
    else print(stderr, "vandrel: " + line.problem + "\n");
    print(stderr, usage_text());
    throw ProcessExit{exit_status::kUsage};
}

}  // namespace

void AppDelegate::main(int /*argc*/, const std::vector<std::string>& arguments) {
    const CommandLine line = read_command_line(arguments);
    if (line.ask != CommandLine::Ask::Work) answer_without_work(line);

    if (auto problem = set_up_logging()) {
        Log::error(*problem);
        throw ProcessExit{exit_status::kSupportFolder};
    }

    // Before "--log" takes effect: the conversion runs at info.
    if (line.job == CommandLine::Job::Convert) {
        std::size_t not_converted = 0;
        PListConverter::convert(&not_converted);
        throw ProcessExit{not_converted > 0 ? exit_status::kFailed : exit_status::kDone};
    }
    if (line.debug) Log::set_level("debug");
    for (const auto& given : line.switches) {
        if (given.serial) {
            Log::info("Performing single serial number run on " + given.value);
        } else {
            subdomain = given.value;
            Log::debug("Using subdomain " + given.value);
        }
    }

    Runner runner;
    switch (line.job) {
        case CommandLine::Job::Run:
            Log::info("Found flag to run all companies");
            runner.run(true);
            break;
        case CommandLine::Job::Serial:
            Log::info("Single serial set to run");
            runner.single(true, true, line.serial, *line.subdomain);
            break;
        case CommandLine::Job::Subdomain:
            Log::info("Single company set to run");
            runner.single(true, false, std::nullopt, *line.subdomain);
            break;
        case CommandLine::Job::Convert:
        case CommandLine::Job::None: break;
    }
}

}  // namespace vandrel
