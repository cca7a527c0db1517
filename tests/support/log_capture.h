// Collects what reaches the logging package while a test runs, so tests can assert on the
// exact lines and severities a component writes.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "logkit/log.h"
#include "platform/logging/logging.h"

namespace testsupport {

struct LogLine {
    std::uint32_t flag;
    std::string message;
};

// Lives for the span of one test: the constructor sets the log level and adds the sink, the
// destructor undoes both. The queries work on a copy of the lines collected so far, so logging may
// go on meanwhile.
class LogCapture {
public:
    explicit LogCapture(const char* level = "debug") : sink_(std::make_shared<Sink>()) {
        previous_level_ = std::string(Log::level());
        Log::set_level(level);
        platform::logging::Logging::add_logger(sink_);
    }
    ~LogCapture() {
        // Flushed while the sink is still registered, so that pending lines reach it rather than
        // get lost.
        platform::logging::Logging::flush();
        platform::logging::Logging::remove_logger(sink_);
        Log::set_level(previous_level_);
    }

    std::vector<LogLine> lines() const {
        // Flushed before the lock is taken: write() locks the same mutex, so a flush under it
        // could wait for ever.
        platform::logging::Logging::flush();
        std::lock_guard lock(sink_->mutex);
        return sink_->lines;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (auto& l : lines()) out.push_back(l.message);
        return out;
    }
    // Matches the whole message; has_containing() takes a part of one.
    bool has(const std::string& message) const {
        auto all = messages();
        return std::find(all.begin(), all.end(), message) != all.end();
    }
    bool has(std::uint32_t flag, const std::string& message) const {
        for (auto& l : lines())
            if (l.flag == flag && l.message == message) return true;
        return false;
    }
    bool has_containing(const std::string& part) const {
        for (auto& m : messages())
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
    void clear() {
        // Without the flush, a message logged before the call could still arrive after the
        // clearing.
        platform::logging::Logging::flush();
        std::lock_guard lock(sink_->mutex);
        sink_->lines.clear();
    }
    std::string dump() const {
        std::string out;
        for (auto& l : lines()) out += std::to_string(l.flag) + " " + l.message + "\n";
        return out;
    }

private:
    struct Sink : platform::logging::Logger {
        std::mutex mutex;
        std::vector<LogLine> lines;
        void write(const platform::logging::Record& r) override {
            std::lock_guard lock(mutex);
            // The text is copied, so the line stays valid whatever becomes of the record.
            lines.push_back({r.flag, std::string(r.message)});
        }
    };
    std::shared_ptr<Sink> sink_;
    std::string previous_level_;
};

}  // namespace testsupport
