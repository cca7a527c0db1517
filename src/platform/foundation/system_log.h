// The system-log line: a last-resort channel for faults that must not be lost even when no
// logger is set up (an exception escaping a queued work item, a logger that cannot write).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes "YYYY-MM-DD HH:MM:SS.mmm program[pid] text" and a newline to standard error in one
// write, so lines from several threads do not interleave. Control characters in the text are
// escaped (control_escape.h), so the text stays one line.
void system_log(std::string_view text);

// The program name used in system-log lines: the base name of /proc/self/exe's link target
// unless set_program_name was called.
std::string program_name();
void set_program_name(std::string name);

}  // namespace platform
