// The system-log line: a last-resort channel for faults that must not be lost even when no
// logger is set up (an exception escaping a queued work item, a logger that cannot write).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes "YYYY-MM-DD HH:MM:SS.mmm program[pid] text" and a newline to standard error in one
// write, so lines from several threads do not interleave; when standard error is the journal's
// stream (journal_stream.h), "<3>program[pid] text" instead: the journal stamps it, as an error.
// The text is shown as every log line shows it (log_text.h): one line, no API key in it.
void system_log(std::string_view text);

// The program name used in system-log lines: the base name of /proc/self/exe's link target
// unless set_program_name was called.
std::string program_name();
void set_program_name(std::string name);

}  // namespace platform
