/*
 * Turns the command line into one run of the agent. Logging is set up first, then the switches are
 * read, and at most one Runner call follows: all companies, one serial or one subdomain. Early
 * ends are thrown as ProcessExit with a status, so the code after them does not run. Without a
 * matching combination of switches, main just returns.
 */
#include "vandrel/app_delegate.h"

#include <cstdio>
#include <memory>

#include "logger/log.h"
#include "models/program_start.h"
#include "platform/foundation/paths.h"
#include "vandrel/plist_converter.h"
#include "vandrel/runner.h"

namespace vandrel {

namespace {

bool has_argument(const std::vector<std::string>& arguments, const std::string& option) {
    for (const auto& a : arguments)
        if (a == option) return true;
    return false;
}

// Ends the process (status 3) when it may not work in the support folder.
void set_up_logging() {
    platform::logging::RollingOptions options;
    options.folder = platform::paths::log_folder() + "/";
    options.max_files = AppDelegate::LOG_FILES_KEPT;
    options.max_file_size = AppDelegate::LOG_FILE_SIZE;
    options.rolling_frequency = AppDelegate::LOG_ROLLING_SECONDS;
    options.program = "vandrel";
    if (!start_in_support_folder(std::move(options)).empty()) throw ProcessExit{3};
    // Sets the starting level, so this must run before main looks at "--log", which changes it to
    // debug.
    Log::set_level("info");
}

}  // namespace

std::optional<std::string> switch_value(const std::string& argument) {
    std::optional<std::string> value;
    std::size_t start = argument.find('=');
    // Walks the pieces between "=" signs and keeps the last one that is not empty: "--serial=a=b"
    // gives "b", "--serial=a=" gives "a", and "--serial=" gives no value.
    while (start != std::string::npos) {
        std::size_t end = argument.find('=', start + 1);
        std::string piece = argument.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        if (!piece.empty()) value = piece;
        start = end;
    }
    return value;
}

void AppDelegate::main(int /*argc*/, const std::vector<std::string>& arguments) {
    set_up_logging();

    // Conversion excludes everything else: it ends the process before any other switch is read.
    if (has_argument(arguments, "--convert_plists")) {
        PListConverter::convert();
        throw ProcessExit{0};
    }
    const bool all_given = has_argument(arguments, "--all");
    const bool run_given = has_argument(arguments, "--run");
    if (has_argument(arguments, "--log")) Log::set_level("debug");

    bool subdomain_seen = false;
    bool serial_seen = false;
    std::optional<std::string> serial;
    // A repeated switch overwrites the earlier value, so the last one counts. The "=" is part of
    // the match, so a bare "--serial" is ignored.
    for (const auto& argument : arguments) {
        if (argument.starts_with("--subdomain=")) {
            subdomain_seen = true;
            subdomain = switch_value(argument);
            Log::debug("Using subdomain " + subdomain.value_or(""));
            if (!subdomain) {
                Log::info("Subdomain switch used but no subdomain entered, specificy one with --subdomain=\"demo\"");
                throw ProcessExit{0};
            }
        }
        if (argument.starts_with("--serial=")) {
            serial_seen = true;
            serial = switch_value(argument);
            Log::info("Performing single serial number run on " + serial.value_or(""));
            if (!serial) {
                std::printf("Serial switch used but no serial entered, specify one with --serial=\"C02K64NQFFT1\"\n");
                std::fflush(stdout);
                throw ProcessExit{0};
            }
        }
    }
    // Tested after the loop so that the two switches may come in either order. It also stops a run
    // for which "--run" and "--all" were given.
    if (serial && !subdomain) {
        Log::info("Single serial selected to run, but no subdomain. Set a subdomain with --subdomain= to run the serial");
        throw ProcessExit{0};
    }

    Runner runner;
    // Both switches are needed, and together they win over a subdomain. In the branches below
    // `subdomain` holds a value, because the loop has already ended the process for a subdomain
    // switch without one.
    if (run_given && all_given) {
        Log::info("Found flag to run all companies");
        runner.run(true);
    } else if (subdomain_seen && serial_seen) {
        Log::info("Single serial set to run");
        runner.single(true, true, serial, *subdomain);
    } else if (subdomain_seen) {
        Log::info("Single company set to run");
        runner.single(true, false, std::nullopt, *subdomain);
    }
}

}  // namespace vandrel
