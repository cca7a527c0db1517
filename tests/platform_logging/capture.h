// Helpers for tests of logging: a logger that remembers what it was given, and a scratch folder.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/logging/logging.h"
#include "support/scratch_folder.h"

namespace logging_test {

struct Captured {
    std::string message;
    std::uint32_t level;
    std::uint32_t flag;
    int context;
    std::string file;
    std::string function;
    unsigned line;
    int tag;
    std::thread::id writer;
};

class CaptureLogger : public platform::logging::Logger {
public:
    void write(const platform::logging::Record& r) override {
        std::lock_guard lock(mutex_);
        records_.push_back({std::string(r.message), r.level, r.flag, r.context, r.file, r.function, r.line, r.tag,
                            std::this_thread::get_id()});
        changed_.notify_all();
    }
    void flush() override { ++flushes_; }

    std::vector<Captured> records() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    // Waits (up to five seconds) until `count` records have arrived.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return records_.size() >= count; });
    }
    int flushes() const { return flushes_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Captured> records_;
    std::atomic<int> flushes_{0};
};

using testsupport::ScratchFolder;

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The message part of a written line: what follows the time stamp and the severity word.
inline std::string message_of(const std::string& line) {
    constexpr std::size_t kPrefix = 23 + 1 + 5 + 1;  // stamp, blank, padded word, blank
    return line.size() >= kPrefix ? line.substr(kPrefix) : std::string();
}

}  // namespace logging_test
