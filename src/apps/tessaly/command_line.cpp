/*
 * Turns the argument list into one CommandLine and builds the texts for help, a wrong command line
 * and the version. read_command_line() walks the arguments once: a diagnostics option updates the
 * result and the walk goes on, while help, the version and errors leave through asking(). Nothing
 * is printed and no folder is looked at here; acting on the result is the caller's part.
 */
#include "tessaly/command_line.h"

#include <optional>

namespace tessaly {

namespace {

std::string synopsis(const std::string& program) {
    // The later lines are indented by seven spaces, the width of "Usage: ", so that the program
    // names stand in one column.
    return "Usage: " + program + "\n" +
           "       " + program + " --describe-windows[=editor]\n" +
           "       " + program + " --screenshot[=editor] DIR\n" +
           "       " + program + " --help | --version\n";
}

// Starts with an empty line because it follows synopsis() directly. The text is kept by hand: a
// new option in read_command_line(), or another status than the 3 that AppDelegate exits with, has
// to be written here too.
constexpr const char* kDetails =
    "\n"
    "Manages the companies whose Macs' warranty coverage the agent vandrel keeps up\n"
    "to date in their monitoring dashboards, and starts a run on \"Update Now\".\n"
    "Without options it shows the status window on the display.\n"
    "\n"
    "Options:\n"
    "  --describe-windows[=editor]  print the laid-out windows as JSON; needs no\n"
    "                               display\n"
    "  --screenshot[=editor] DIR    write a PNG of each window on screen into DIR\n"
    "                               (made if missing), drawn off screen unless\n"
    "                               QT_QPA_PLATFORM names another platform\n"
    "                               With =editor, both open the company editor for a\n"
    "                               new company first; nothing is saved.\n"
    "  -h, --help                   print this text\n"
    "  --version                    print the version\n"
    "\n"
    "Environment:\n"
    "  DISPLAY, WAYLAND_DISPLAY  the display the windows are shown on\n"
    "  QT_QPA_PLATFORM           the Qt platform to show them through instead\n"
    "  TESSALY_ROOT              prefix of the support folder and of the bundle\n"
    "                            (tests, runs without root); unset or empty: the\n"
    "                            real root; with root's rights only a folder only\n"
    "                            root may change\n"
    "  TESSALY_ADMIN_GROUP       the administrators' group, chosen when the support\n"
    "                            folder is made (default: the first of sudo, wheel\n"
    "                            and admin); afterwards the folder's own group\n"
    "  \"Update Now\" passes the environment on to vandrel (vandrel --help).\n"
    "\n"
    "Files:\n"
    "  /Library/Application Support/Tessaly   the support folder: companies/, log/\n"
    "  /Applications/Tessaly.app              the bundle, this program and vandrel\n"
    "\n"
    "Exit status:\n"
    "  0   the application was quit, or the description or pictures were written\n"
    "  1   no display could be used, the windows could not be described or\n"
    "      pictured, or the application stopped on an unexpected error\n"
    "  2   the command line is wrong\n"
    "  3   started as root, it could not give up root for the support folder\n"
    "      (standard error says why)\n"
    "\n"
    "See tessaly(1).\n";

// Whether `argument` is `option` (false) or `option`=editor (true); nothing when it is neither.
// Another window after "=" is said in `problem`.
std::optional<bool> diagnostics_option(const std::string& argument, const std::string& option, std::string& problem) {
    if (argument == option) return false;
    // The "=" belongs to the test: "--screenshots" is not taken for a misspelt window and leaves
    // `problem` empty, while "--screenshot=main" gets past this line and is reported below.
    if (!argument.starts_with(option + "=")) return std::nullopt;
    if (argument == option + "=editor") return true;
    problem = "unknown window in " + argument + " (" + option + " or " + option + "=editor)";
    return std::nullopt;
}

// Starts from a fresh CommandLine, so diagnostics read earlier leave no trace:
// "--describe-windows=editor --version" gives Version with with_editor false.
CommandLine asking(CommandLine::Ask ask, std::string problem = {}) {
    CommandLine line;
    line.ask = ask;
    line.problem = std::move(problem);
    return line;
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& arguments) {
    CommandLine line;
    // Index 0 is the program path. With no further arguments, or an empty list, the loop does not
    // run and the default, Ask::Windows, stands.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::string problem;
        if (argument == "--help" || argument == "-h") return asking(CommandLine::Ask::Help);
        if (argument == "--version") return asking(CommandLine::Ask::Version);
        if (argument == "--authed") continue;
        // The test asks whether there is a value, not what it is: the plain option yields an
        // optional holding false and still enters the branch.
        if (auto editor = diagnostics_option(argument, "--describe-windows", problem)) {
            line.ask = CommandLine::Ask::Describe;
            line.with_editor = *editor;
            // Drops the folder of an earlier --screenshot, which this option overrides:
            // "--screenshot out --describe-windows" ends as Describe with no folder.
            line.folder.clear();
        } else if (auto editor = diagnostics_option(argument, "--screenshot", problem)) {
            // A following option is not swallowed as the folder: "--screenshot --help" is a wrong
            // command line, not a call for help. A folder whose name begins with "-" has to be
            // given as "./-name".
            if (i + 1 >= arguments.size() || arguments[i + 1].starts_with("-"))
                return asking(CommandLine::Ask::Wrong, argument + " needs the folder to write the pictures into");
            line.ask = CommandLine::Ask::Screenshot;
            line.with_editor = *editor;
            // Steps over the folder as well, or the next round would refuse it as an unexpected
            // argument.
            line.folder = arguments[++i];
        } else if (!problem.empty()) {
            // Has to come before the test for "-", which would also match "--screenshot=main" and
            // hide the message that names the accepted windows.
            return asking(CommandLine::Ask::Wrong, problem);
        } else if (argument.starts_with("-")) {
            return asking(CommandLine::Ask::Wrong, "unknown option \"" + argument + "\"");
        } else {
            return asking(CommandLine::Ask::Wrong, "unexpected argument \"" + argument + "\"");
        }
    }
    return line;
}

std::string help_text(const std::string& program) { return synopsis(program) + kDetails; }

std::string usage_text(const std::string& program) {
    return synopsis(program) + "Try \"" + program + " --help\" for the options, the environment and the exit statuses.\n";
}

// The leading std::string is needed, since + does not join two plain string literals.
std::string version_text() { return std::string("Tessaly ") + TESSALY_VERSION + "\n"; }

}  // namespace tessaly
