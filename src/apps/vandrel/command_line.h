// The agent's command line, read in full before anything else happens: a request for help or
// the version, or a wrong command line, ends the agent before it makes the support folder,
// opens a log or changes any of its ids.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vandrel {

struct CommandLine {
    enum class Ask { Work, Help, Version, Wrong };
    // Chosen in this order: the conversion, the full run, one serial, one subdomain.
    enum class Job { None, Convert, Run, Serial, Subdomain };
    // A "--subdomain=" or "--serial=" argument, kept in command-line order because each one
    // says its own log line.
    struct Switch {
        bool serial = false;
        std::string value;
    };

    Ask ask = Ask::Work;
    Job job = Job::None;
    bool debug = false;  // "--log"
    // The last value of each switch; a later argument replaces an earlier one.
    std::optional<std::string> subdomain;
    std::optional<std::string> serial;
    std::vector<Switch> switches;

    // With Ask::Wrong: one line saying what is wrong; the missing serial's text goes to
    // standard output, where scripts have always found it, the others to standard error.
    std::string problem;
    bool problem_on_stdout = false;
};

// `arguments` holds every argument, the program path first. Arguments are read in order; the
// first one that asks for help or the version, or that is wrong, decides.
CommandLine read_command_line(const std::vector<std::string>& arguments);

// The value of a "--name=" argument: the last non-empty piece after the switch name when the
// argument is cut at every "="; nothing when there is none.
std::optional<std::string> switch_value(const std::string& argument);

// --help: the synopsis, the options, the environment, the files and the exit statuses.
std::string help_text();
// What goes to standard error after the problem of a wrong command line.
std::string usage_text();
// --version.
std::string version_text();

}  // namespace vandrel
