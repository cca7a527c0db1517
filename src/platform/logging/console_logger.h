// The console logger: every message as one line on standard error (see line_format.h), in the
// journal's form when standard error is the journal's stream at the logger's making.
#pragma once

#include <memory>

#include "platform/logging/logging.h"

namespace spdlog::sinks {
class sink;
}

namespace platform::logging {

class ConsoleLogger final : public Logger {
public:
    ConsoleLogger();
    ~ConsoleLogger() override;
    void write(const Record& record) override;
    void flush() override;

private:
    std::unique_ptr<spdlog::sinks::sink> sink_;
};

}  // namespace platform::logging
