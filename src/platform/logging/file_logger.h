// The file logger and its rolling log-file manager.
//
// Files live in one folder, created (with its parents) when the first line is written. Each is
// named after the program and the local time at which it was started:
//
//   <program> YYYY-MM-DD HH-MM-SS.log          e.g. "vandrel 2026-12-12 06-15-00.log"
//   <program> YYYY-MM-DD HH-MM-SS (N).log      a second file started within the same second
//
// Only files named so (N of any length, from 2), with this program's name, are the manager's:
// programs can share a folder. Each line is the one described in line_format.h. A new file is
// always named for its own start; names already there only decide its counter.
//
// Rolling: a new file is started when the current one has been in use for the rolling
// frequency, or when the next line would take it past the maximum size (a line longer than the
// maximum still goes into a file of its own). Then the oldest files are removed so that at most
// the maximum number of files remain, the current one included; names stamped more than a day
// ahead of the clock (no clock that anyone kept wrote them) go first. A program that starts
// again continues the newest file started by now while it is young and small enough, so short
// runs do not each take one of the kept files.
//
// A folder that cannot be created or written is reported once to the system log; lines are
// dropped until writing works again (tried at most once a minute), and the program goes on.
// The folder and its files are never reached through a link (in the support folder, where any
// name may be replaced, not on the way down either), and a log file with another hard link is
// not continued: a program with more rights than the folder's writers would otherwise append
// to whatever file the link names.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/logging/logging.h"

namespace spdlog {
class formatter;
}

namespace platform::logging {

struct RollingOptions {
    std::string folder;
    std::size_t max_files = 5;               // files kept, the current one included; at least 1
    std::uint64_t max_file_size = 20'000'000;  // bytes; at least 1
    double rolling_frequency = 86'400;       // seconds a file is in use; above 0
    std::string program;                     // file name prefix; empty: the program's name
    mode_t file_mode = 0644;                 // of each new file, whatever the umask
};

class RollingFileManager {
public:
    using Clock = std::chrono::system_clock;

    // Throws std::invalid_argument for an empty folder or a figure out of range.
    explicit RollingFileManager(RollingOptions options);
    ~RollingFileManager();
    RollingFileManager(const RollingFileManager&) = delete;
    RollingFileManager& operator=(const RollingFileManager&) = delete;

    const RollingOptions& options() const { return options_; }

    // Appends one whole line (its line feed included) at time `now`, opening, rolling and pruning
    // files as needed. Lines are buffered until flush() or until the buffer is large, and a
    // buffer is written with one write() so lines stay whole. False when the line was dropped.
    bool write(std::string_view line, Clock::time_point now);
    void flush();

    // Opens the log file now, so that a program can say at once that it cannot log to the
    // folder: the reason, or empty when a file is open. Said here, it is not said to the
    // system log as well. `not_logs` receives the entries named like this program's log files
    // that are no regular files (links, say): left alone, never written or removed.
    std::string start(Clock::time_point now = Clock::now(), std::vector<std::string>* not_logs = nullptr);

    // The file in use; empty before the first line and while the folder cannot be written.
    std::string current_file() const;
    // This program's log files in the folder as full paths, in the order pruning at `now`
    // removes them: oldest first.
    std::vector<std::string> log_files(Clock::time_point now = Clock::now()) const;

private:
    struct Name;
    bool open(Clock::time_point now);
    bool start_new_file(Clock::time_point now);
    void prune(Clock::time_point now);
    bool write_buffer();
    void close();
    void fail(const std::string& what, int error, Clock::time_point now);
    // The log folder, opened without following a link; -1 (errno set) when it cannot be.
    int open_folder() const;
    // This program's log files in the open folder, oldest first; their `path` is the name.
    std::vector<Name> scan(int dir_fd) const;
    // The same in the order pruning at `now` removes them.
    std::vector<Name> by_age(int dir_fd, Clock::time_point now) const;
    std::string path_of(const std::string& name) const;

    RollingOptions options_;
    mutable std::mutex mutex_;
    int fd_ = -1;
    int dir_fd_ = -1;  // the folder of fd_'s file, while one is open
    std::string path_;
    std::uint64_t size_ = 0;  // bytes in the file, buffered ones included
    Clock::time_point roll_at_{};
    Clock::time_point retry_at_{};
    bool reported_ = false;
    bool quiet_ = false;     // a failure is only kept, for start()
    std::string failure_;   // what the last failure said
    mutable std::vector<std::string> not_logs_;  // names like a log file's that are none
    std::string buffer_;
};

class FileLogger final : public Logger {
public:
    explicit FileLogger(RollingOptions options);
    ~FileLogger() override;

    void write(const Record& record) override;
    void flush() override;

    RollingFileManager& manager() { return manager_; }

private:
    RollingFileManager manager_;
    std::unique_ptr<spdlog::formatter> formatter_;
};

}  // namespace platform::logging
