/*
 * Turns the argument list into a CommandLine value and holds the texts the agent prints about
 * itself. The reader walks the arguments once, collecting flags and values; help, version and a
 * malformed argument return from inside the loop, while rules about combinations wait until the
 * whole list has been seen, so the order of options does not matter to them. One job is then
 * picked by precedence. Nothing here prints or exits: the caller acts on `ask` first and uses
 * `job` only when that is Work.
 */
#include "vandrel/command_line.h"

namespace vandrel {

namespace {

// Shared by the help text and the usage text, so a new form of call entered here shows up in both.
constexpr const char* kSynopsis =
    "Usage: vandrel --run --all [--log]\n"
    "       vandrel --subdomain=NAME [--serial=SERIAL] [--log]\n"
    "       vandrel --convert_plists\n"
    "       vandrel --help | --version\n";

// Opens with an empty line because it is appended straight to the synopsis. The defaults, limits
// and exit statuses in it are plain text, so a change to one of them in the code has to be copied
// here by hand.
constexpr const char* kDetails =
    "\n"
    "The update agent of Tessaly: fetches each monitoring dashboard's serial\n"
    "numbers, looks every serial up at GSX and posts the warranty results back.\n"
    "\n"
    "Options:\n"
    "  --run --all        update every company and every dashboard\n"
    "  --subdomain=NAME   fetch and store the serial list of the dashboard NAME only\n"
    "  --serial=SERIAL    with --subdomain: look one serial number up at GSX and log\n"
    "                     the answer; nothing is posted or saved\n"
    "  --convert_plists   rewrite company records of the old one-dashboard form\n"
    "  --log              write debug lines to the log as well\n"
    "  -h, --help         print this text\n"
    "  --version          print the version\n"
    "\n"
    "Environment:\n"
    "  TESSALY_ROOT            prefix of the support folder and of the bundle (tests,\n"
    "                          runs without root); unset or empty: the real root;\n"
    "                          with root's rights only a folder only root may change\n"
    "  TESSALY_GSX_HOST        the GSX host (default gsxapi.apple.com)\n"
    "  TESSALY_GSX_TIME_LIMIT  the longest one GSX call may take, 1 to 3600 seconds\n"
    "                          (default 300)\n"
    "  TESSALY_ADMIN_GROUP     the administrators' group, chosen when the support\n"
    "                          folder is made (default: the first of sudo, wheel and\n"
    "                          admin); afterwards the folder's own group is that group\n"
    "  TESSALY_SERVICE_USER    the system user a run started as root becomes\n"
    "                          (default tessaly)\n"
    "\n"
    "Files:\n"
    "  /Library/Application Support/Tessaly   the support folder: companies/, log/,\n"
    "                                         run.lock, run.pid\n"
    "  /Applications/Tessaly.app              the bundle, this program inside it\n"
    "\n"
    "Exit status:\n"
    "  0       the run did its work (also: nothing to do, or another run going on\n"
    "          for less than an hour)\n"
    "  1       the run ended, but a company, dashboard, lookup, post or save failed,\n"
    "          or the agent stopped on an unexpected error (the log says which)\n"
    "  2       the command line is wrong\n"
    "  3       this user cannot use the support folder (not a member of its group, or\n"
    "          the folder is unusable)\n"
    "  4       another run has held the run lock for over an hour: nothing was done,\n"
    "          and nothing will be until that run ends (the log names its process)\n"    "  128+N   stopped by signal N (SIGTERM, SIGINT, SIGHUP)\n"
    "\n"
    "See vandrel(8).\n";

// Works on a copy, so the answer keeps what had been read so far next to the problem. Its job is
// still None, as that is chosen only after the last check.
CommandLine wrong(CommandLine line, std::string problem, bool on_stdout = false) {
    line.ask = CommandLine::Ask::Wrong;
    line.problem = std::move(problem);
    line.problem_on_stdout = on_stdout;
    return line;
}

}  // namespace

// "--serial=A=B" gives "B", and "--serial=A=" gives "A" because the empty last piece does not
// replace it; "--serial=" and "--serial==" give nothing.
std::optional<std::string> switch_value(const std::string& argument) {
    std::optional<std::string> value;
    std::size_t start = argument.find('=');
    while (start != std::string::npos) {
        std::size_t end = argument.find('=', start + 1);
        // With "=" as the last character, start + 1 equals the length, for which substr returns an
        // empty piece instead of throwing.
        std::string piece = argument.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        if (!piece.empty()) value = piece;
        start = end;
    }
    return value;
}

CommandLine read_command_line(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool convert = false;
    bool run = false;
    bool all = false;
    // Starts at 1 to pass over the program path; an empty list skips the loop as well and ends as
    // Work with no job.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Returns before the combination rules are reached, so "--run --help" prints the help
        // although --run lacks its --all.
        if (argument == "--help" || argument == "-h") {
            line.ask = CommandLine::Ask::Help;
            return line;
        }
        if (argument == "--version") {
            line.ask = CommandLine::Ask::Version;
            return line;
        }
        if (argument == "--convert_plists") {
            convert = true;
        } else if (argument == "--run") {
            run = true;
        } else if (argument == "--all") {
            all = true;
        } else if (argument == "--log") {
            line.debug = true;
        } else if (argument.starts_with("--subdomain=")) {
            // Assigned before the test, so an empty switch also drops an earlier value:
            // "--subdomain=a --subdomain=" is refused.
            line.subdomain = switch_value(argument);
            if (!line.subdomain)
                return wrong(line, "Subdomain switch used but no subdomain entered, specificy one with --subdomain=\"demo\"");
            line.switches.push_back({false, *line.subdomain});
        } else if (argument.starts_with("--serial=")) {
            line.serial = switch_value(argument);
            if (!line.serial)
                return wrong(line, "Serial switch used but no serial entered, specify one with --serial=\"C02K64NQFFT1\"",
                             true);
            line.switches.push_back({true, *line.serial});
        } else if (argument.starts_with("-")) {
            // Also catches "--serial" and "--subdomain" written without "=", since the branches
            // above match only the form that carries a value.
            return wrong(line, "unknown option \"" + argument + "\"");
        } else {
            return wrong(line, "unexpected argument \"" + argument + "\" (the options begin with --)");
        }
    }
    // Applies whichever job would win: "--convert_plists --serial=X" is refused too, for want of a
    // subdomain.
    if (line.serial && !line.subdomain)
        return wrong(line, "Single serial selected to run, but no subdomain. Set a subdomain with --subdomain= to run the serial");
    // After these two checks run and all are equal, which is why the choice below looks at run
    // alone.
    if (run && !all) return wrong(line, "--run needs --all: \"vandrel --run --all\" updates every company");
    if (all && !run) return wrong(line, "--all needs --run: \"vandrel --run --all\" updates every company");

    // The first match wins: "--run --all --subdomain=a" is a full run. With no match, as for
    // "--log" alone, the job stays None while the line still counts as Work.
    if (convert) line.job = CommandLine::Job::Convert;
    else if (run) line.job = CommandLine::Job::Run;
    else if (line.serial) line.job = CommandLine::Job::Serial;
    else if (line.subdomain) line.job = CommandLine::Job::Subdomain;
    return line;
}

std::string help_text() { return std::string(kSynopsis) + kDetails; }

std::string usage_text() {
    return std::string(kSynopsis) + "Try \"vandrel --help\" for the options, the environment and the exit statuses.\n";
}

std::string version_text() { return std::string("vandrel ") + TESSALY_VERSION + "\n"; }

}  // namespace vandrel
