// The line that the console and file loggers write for one message:
//
//   2026-12-12 06:15:00.123 INFO  Fetched 42 serials for example
//
// local time with milliseconds, the severity word padded to five characters, the message, and
// a line feed. The message is shown as every log line shows it (platform/foundation/log_text.h):
// the value of any API key it names is written as "…", and its control characters are escaped
// ("\n", "\r", "\t", "\x1b"), so that every message is exactly one line and no text inside it
// can pass for a line of its own.
//
// A console writing to the journal's stream leaves the time to the journal and starts the line
// with the syslog priority of its severity instead, which the journal takes and strips:
//
//   <6>INFO  Fetched 42 serials for example
//
// "<3>" error, "<4>" warn, "<6>" info, "<7>" debug (and "<6>" for any other flag).
#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

#include <memory>

#include "platform/logging/logging.h"

namespace platform::logging {

enum class LineForm {
    stamped,  // files, and a console that is a terminal, a pipe or a file
    journal,  // a console that is the journal's stream
};

std::unique_ptr<spdlog::formatter> make_line_formatter(LineForm form = LineForm::stamped);

// The record as spdlog's message; it refers to the record's texts.
spdlog::details::log_msg to_log_msg(const Record& record);

}  // namespace platform::logging
