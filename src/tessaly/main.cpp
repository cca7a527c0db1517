// The desktop application's process entry. A normal start takes no arguments (and ignores any
// it is given, "--authed" of a relaunch as administrator included); "--describe-windows" and
// "--describe-windows=editor" print the laid-out windows as JSON without a display.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

#include "logger/log.h"
#include "platform/appkit/application.h"
#include "platform/foundation/process.h"
#include "platform/foundation/system_log.h"
#include "platform/runtime/object.h"
#include "tessaly/app_delegate.h"
#include "tessaly/classes.h"
#include "tessaly/diagnostics/describe_windows.h"

namespace {

enum class Mode { Normal, Describe, DescribeWithEditor };

std::optional<Mode> read_mode(int argc, char** argv) {
    Mode mode = Mode::Normal;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--describe-windows") {
            mode = Mode::Describe;
        } else if (argument.starts_with("--describe-windows=")) {
            if (argument != "--describe-windows=editor") {
                std::cerr << "Tessaly: unknown window to describe in " << argument
                          << " (--describe-windows or --describe-windows=editor)\n";
                return std::nullopt;
            }
            mode = Mode::DescribeWithEditor;
        }
    }
    return mode;
}

// The seam for the presenter that shows the windows on a display: it goes in here, before the
// application launches, so that the first window shown already gets its peers. Answers
// whether one was installed.
bool install_display_presenter() { return false; }

[[noreturn]] void finish(int status) {
    Log::flush();
    std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    platform::ignore_sigpipe();
    platform::set_program_name("Tessaly");
    auto mode = read_mode(argc, argv);
    if (!mode) return 2;

    tessaly::register_classes();
    auto app = platform::appkit::NSApplication::sharedApplication();
    app->setDelegate(platform::runtime::make<tessaly::AppDelegate>());
    try {
        if (*mode != Mode::Normal) finish(tessaly::run_describe_windows(*mode == Mode::DescribeWithEditor, std::cout, std::cerr));
        if (!install_display_presenter()) {
            std::cerr << "Tessaly: this build cannot show windows on a display yet. "
                         "\"Tessaly --describe-windows\" prints them as JSON.\n";
            finish(1);
        }
        app->run();
    } catch (const std::exception& e) {
        // A failed start (the status window could not be built, say) is reported, not hidden:
        // to the log when launching got as far as setting it up, else to standard error.
        const std::string message = std::string("Tessaly stopped by an unexpected error: ") + e.what();
        if (Log::all_loggers().empty()) platform::system_log(message);
        else Log::error(message);
        finish(1);
    }
    finish(0);
}
