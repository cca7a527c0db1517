// The desktop application's process entry. A normal start shows the windows on the display
// and takes no arguments (it ignores any it is given, "--authed" of a relaunch as
// administrator included); without a display it says so and exits with status 1.
//   --describe-windows[=editor]   prints the laid-out windows as JSON; needs no display
//   --screenshot[=editor] DIR     writes a PNG of each window on screen into DIR, drawn off
//                                 screen unless QT_QPA_PLATFORM names another platform
// With "=editor" the company editor is opened for a new company first, as "+" does.
#include <stdlib.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "logger/log.h"
#include "platform/appkit/application.h"
#include "platform/appkit_qt/display.h"
#include "platform/foundation/process.h"
#include "platform/foundation/system_log.h"
#include "platform/runtime/object.h"
#include "tessaly/app_delegate.h"
#include "tessaly/classes.h"
#include "tessaly/diagnostics/describe_windows.h"
#include "tessaly/diagnostics/screenshots.h"

namespace {

enum class Mode { Normal, Describe, Screenshot };

struct Options {
    Mode mode = Mode::Normal;
    bool with_editor = false;
    std::string folder;  // of the screenshots
};

// Whether `argument` is `option` or `option`=editor; an unknown window after "=" is an error.
std::optional<bool> matches(const std::string& argument, const std::string& option, bool& error) {
    if (argument == option) return false;
    if (!argument.starts_with(option + "=")) return std::nullopt;
    if (argument == option + "=editor") return true;
    std::cerr << "Tessaly: unknown window in " << argument << " (" << option << " or " << option << "=editor)\n";
    error = true;
    return std::nullopt;
}

std::optional<Options> read_options(int argc, char** argv) {
    Options options;
    bool error = false;
    for (int i = 1; i < argc && !error; ++i) {
        const std::string argument = argv[i];
        if (auto editor = matches(argument, "--describe-windows", error)) {
            options.mode = Mode::Describe;
            options.with_editor = *editor;
        } else if (auto editor = matches(argument, "--screenshot", error)) {
            if (i + 1 >= argc || std::string(argv[i + 1]).starts_with("-")) {
                std::cerr << "Tessaly: " << argument << " needs the folder to write the pictures into\n";
                return std::nullopt;
            }
            options.mode = Mode::Screenshot;
            options.with_editor = *editor;
            options.folder = argv[++i];
        }
    }
    if (error) return std::nullopt;
    return options;
}

// Shows the windows on the display until the application ends, or only until their pictures
// are taken. Answers the exit status.
int show_windows(const Options& options) {
    if (options.mode == Mode::Screenshot) {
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
    if (options.mode == Mode::Screenshot) {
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
    auto options = read_options(argc, argv);
    if (!options) return 2;

    tessaly::register_classes();
    auto app = platform::appkit::NSApplication::sharedApplication();
    app->setDelegate(platform::runtime::make<tessaly::AppDelegate>());
    int status = 0;
    try {
        if (options->mode == Mode::Describe) status = tessaly::run_describe_windows(options->with_editor, std::cout, std::cerr);
        else status = show_windows(*options);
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
