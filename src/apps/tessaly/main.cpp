// The desktop application's process entry. A normal start shows the windows on the display
// and takes no arguments ("--authed" of a relaunch as administrator is taken and changes
// nothing); without a display it says so and exits with status 1.
//   --describe-windows[=editor]   prints the laid-out windows as JSON; needs no display
//   --screenshot[=editor] DIR     writes a PNG of each window on screen into DIR, drawn off
//                                 screen unless QT_QPA_PLATFORM names another platform
//   -h, --help, --version         print and exit with status 0, without a display
// With "=editor" the company editor is opened for a new company first, as "+" does. A wrong
// command line prints the usage on standard error and exits with status 2.
#include <stdlib.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "logkit/log.h"
#include "platform/appkit/application.h"
#include "platform/appkit_qt/display.h"
#include "platform/foundation/files.h"
#include "platform/foundation/process.h"
#include "platform/foundation/system_log.h"
#include "platform/runtime/object.h"
#include "tessaly/app_delegate.h"
#include "tessaly/classes.h"
#include "tessaly/command_line.h"
#include "tessaly/diagnostics/describe_windows.h"
#include "tessaly/diagnostics/screenshots.h"

namespace {

using tessaly::CommandLine;

// Help, the version or a wrong command line: said before anything is made. Answers the
// exit status.
int answer_without_windows(const CommandLine& line, const std::string& program) {
    switch (line.ask) {
        case CommandLine::Ask::Help: std::cout << tessaly::help_text(program) << std::flush; return 0;
        case CommandLine::Ask::Version: std::cout << tessaly::version_text() << std::flush; return 0;
        default: std::cerr << "Tessaly: " << line.problem << "\n" << tessaly::usage_text(program) << std::flush; return 2;
    }
}

// Shows the windows on the display until the application ends, or only until their pictures
// are taken. Answers the exit status.
int show_windows(const CommandLine& options) {
    if (options.ask == CommandLine::Ask::Screenshot) {
        // Pictures for people: the same on every machine, and nothing flashes on the screen.
        for (const auto& [name, value] : {std::pair{"QT_QPA_PLATFORM", "offscreen"}, std::pair{"QT_FONT_DPI", "96"}})
            if (const char* set = std::getenv(name); !set || !*set) ::setenv(name, value, 1);
    }
    if (const std::string why = platform::appkit_qt::missing_display(); !why.empty()) {
        std::cerr << "Tessaly: " << why << " \"Tessaly --describe-windows\" prints the windows as JSON.\n";
        return 1;
    }
    // Before launching, so that the first window shown already gets its peers and every text
    // is measured in the fonts it is drawn in.
    platform::appkit_qt::Display display;
    auto app = platform::appkit::NSApplication::sharedApplication();
    // The status window, which carries the main menu, is made and shown while the application
    // launches.
    display.presenter().set_menu_bar_on_first_window();
    app->finishLaunching();
    if (options.ask == CommandLine::Ask::Screenshot) {
        auto grab = [&](const platform::appkit::NSWindow& window, const std::string& path) {
            return display.presenter().grab(window, path);
        };
        return tessaly::run_screenshots(options.with_editor, options.folder, grab, std::cout, std::cerr);
    }
    app->run();
    return 0;
}

[[noreturn]] void finish(int status) {
    Log::flush();
    std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    platform::ignore_sigpipe();
    platform::set_program_name("Tessaly");
    const CommandLine options = tessaly::read_command_line(std::vector<std::string>(argv, argv + argc));
    switch (options.ask) {
        case CommandLine::Ask::Help:
        case CommandLine::Ask::Version:
        case CommandLine::Ask::Wrong:
            return answer_without_windows(options, argc > 0 ? platform::files::basename(argv[0]) : "Tessaly");
        default: break;
    }

    tessaly::register_classes();
    auto app = platform::appkit::NSApplication::sharedApplication();
    app->setDelegate(platform::runtime::make<tessaly::AppDelegate>());
    int status = 0;
    try {
        if (options.ask == CommandLine::Ask::Describe)
            status = tessaly::run_describe_windows(options.with_editor, std::cout, std::cerr);
        else
            status = show_windows(options);
    } catch (const std::exception& e) {
        // A failed start (the status window could not be built, say) is reported, not hidden:
        // to the log when launching got as far as setting it up, else to standard error.
        const std::string message = std::string("Tessaly stopped by an unexpected error: ") + e.what();
        if (Log::all_loggers().empty()) platform::system_log(message);
        else Log::error(message);
        status = 1;
    }
    finish(status);
}
