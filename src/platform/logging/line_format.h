// The line that the console and file loggers write for one message:
//
//   2026-12-12 06:15:00.123 INFO  Fetched 42 serials for example
//
// local time with milliseconds, the severity word padded to five characters, the message, and
// a line feed. The message is written as it was handed over except for its control characters,
// which are escaped ("\n", "\r", "\t", "\x1b": see platform/foundation/control_escape.h), so that
// every message is exactly one line and no text inside it can pass for a line of its own.
#pragma once

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

#include <memory>

#include "platform/logging/logging.h"

namespace platform::logging {

std::unique_ptr<spdlog::formatter> make_line_formatter();

// The record as spdlog's message; it refers to the record's texts.
spdlog::details::log_msg to_log_msg(const Record& record);

}  // namespace platform::logging
