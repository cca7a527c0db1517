/*
 * Prints records on standard error through a spdlog sink that takes no lock of its own, so calls
 * to write and flush must not overlap.
 */
#include "platform/logging/console_logger.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include "platform/foundation/journal_stream.h"
#include "platform/logging/line_format.h"

namespace platform::logging {

ConsoleLogger::ConsoleLogger() : sink_(std::make_unique<spdlog::sinks::stderr_sink_st>()) {
    sink_->set_formatter(make_line_formatter(platform::is_journal_stream(STDERR_FILENO) ? LineForm::journal
                                                                                        : LineForm::stamped));
}

// Defined here because the header only declares the sink type.
ConsoleLogger::~ConsoleLogger() = default;

void ConsoleLogger::write(const Record& record) { sink_->log(to_log_msg(record)); }

void ConsoleLogger::flush() { sink_->flush(); }

}  // namespace platform::logging
