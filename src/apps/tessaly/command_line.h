// The desktop program's command line, read before anything is made: help, the version and a
// wrong command line are answered without a display and without touching the support folder.
#pragma once

#include <string>
#include <vector>

namespace tessaly {

struct CommandLine {
    enum class Ask { Windows, Describe, Screenshot, Help, Version, Wrong };

    Ask ask = Ask::Windows;
    bool with_editor = false;  // "=editor": the company editor is opened for a new company first
    std::string folder;        // of the screenshots
    std::string problem;       // with Ask::Wrong: one line saying what is wrong
};

// `arguments` holds every argument, the program path first. Arguments are read in order: help,
// the version or a wrong argument decides at once; of the diagnostics, the last one counts.
// "--authed", which a relaunch as administrator passes, is taken and changes nothing.
CommandLine read_command_line(const std::vector<std::string>& arguments);

// --help, for the program as it was called (`program`: "tessaly" through the launcher).
std::string help_text(const std::string& program);
// What goes to standard error after the problem of a wrong command line.
std::string usage_text(const std::string& program);
// --version.
std::string version_text();

}  // namespace tessaly
