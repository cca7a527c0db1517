// The line that the console and file loggers write for one message:
//
//   2026-12-12 06:15:00.123 INFO  Fetched 42 serials for example
//
// local time with milliseconds, the severity word padded to five characters, the message as
// it was handed over, and a line feed. A message holding line breaks is written as it is.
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
