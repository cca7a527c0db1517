#include "platform/logging/file_logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "platform/foundation/files.h"
#include "platform/foundation/system_log.h"
#include "platform/logging/line_format.h"

namespace platform::logging {

namespace fs = std::filesystem;
namespace files = platform::files;

namespace {

constexpr std::size_t kStampLength = 19;  // "YYYY-MM-DD HH-MM-SS"
// A clock put back (by hand, by the time service, at the end of summer time) leaves names
// stamped a little ahead, which stay in the order of their stamps. A name stamped further
// ahead than this was never written by a clock anyone kept.
constexpr auto kBelievableAhead = std::chrono::hours(24);
constexpr std::size_t kBufferLimit = 256 * 1024;
constexpr auto kRetryInterval = std::chrono::seconds(60);

// The file helpers know the support folder by its exact name (to refuse a link there), which a
// trailing slash would hide.
std::string without_trailing_slashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string format_stamp(RollingFileManager::Clock::time_point t) {
    std::time_t secs = RollingFileManager::Clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H-%M-%S", &tm);
    return buf;
}

bool valid_stamp(std::string_view s) {
    if (s.size() != kStampLength) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char expected = (i == 4 || i == 7 || i == 13 || i == 16) ? '-' : (i == 10 ? ' ' : '0');
        if (expected == '0' ? !(s[i] >= '0' && s[i] <= '9') : s[i] != expected) return false;
    }
    return true;
}

// In seconds: the clock's own time points end in the year 2262, and a name may say 9999.
std::time_t stamp_time(const std::string& s) {
    std::tm tm{};
    tm.tm_year = std::stoi(s.substr(0, 4)) - 1900;
    tm.tm_mon = std::stoi(s.substr(5, 2)) - 1;
    tm.tm_mday = std::stoi(s.substr(8, 2));
    tm.tm_hour = std::stoi(s.substr(11, 2));
    tm.tm_min = std::stoi(s.substr(14, 2));
    tm.tm_sec = std::stoi(s.substr(17, 2));
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

}  // namespace

struct RollingFileManager::Name {
    std::string stamp;
    std::uint64_t counter = 1;  // saturated: only the order of such counters is lost
    std::string path;
    std::time_t started = 0;

    bool operator<(const Name& o) const {
        return std::tie(stamp, counter, path) < std::tie(o.stamp, o.counter, o.path);
    }
    bool ahead_of(Clock::time_point now) const { return started > Clock::to_time_t(now); }
    bool unbelievable(Clock::time_point now) const {
        return started > Clock::to_time_t(now) + std::chrono::seconds(kBelievableAhead).count();
    }
};

namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// The counter of " (N).log", however many digits it has; nothing when `rest` is no such tail.
std::optional<std::uint64_t> counter_of(std::string_view rest) {
    if (rest == ".log") return 1;
    if (rest.size() < 8 || !rest.starts_with(" (") || !rest.ends_with(").log")) return std::nullopt;
    const std::string_view digits = rest.substr(2, rest.size() - 7);
    std::uint64_t counter = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        counter = counter > (kSaturated - digit) / 10 ? kSaturated : counter * 10 + digit;
    }
    if (counter < 2) return std::nullopt;
    return counter;
}

}  // namespace

RollingFileManager::RollingFileManager(RollingOptions options) : options_(std::move(options)) {
    if (options_.folder.empty()) throw std::invalid_argument("log folder must not be empty");
    if (options_.max_files < 1) throw std::invalid_argument("maximum number of log files must be at least 1");
    if (options_.max_file_size < 1) throw std::invalid_argument("maximum log file size must be at least 1");
    if (!(options_.rolling_frequency > 0)) throw std::invalid_argument("rolling frequency must be above 0");
    if (options_.program.empty()) options_.program = platform::program_name();
}

RollingFileManager::~RollingFileManager() {
    std::lock_guard lock(mutex_);
    if (!buffer_.empty()) write_buffer();
    close();
}

int RollingFileManager::open_folder() const {
    // Never through a link: in the support folder every name may be replaced by a member of
    // the administrators' group.
    return files::open_safely(without_trailing_slashes(options_.folder), O_RDONLY | O_DIRECTORY);
}

std::vector<RollingFileManager::Name> RollingFileManager::scan(int dir_fd) const {
    std::vector<Name> names;
    const std::string prefix = options_.program + " ";
    const int copy = ::dup(dir_fd);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0) ::close(copy);
        return names;
    }
    // The copy shares the folder's reading position with every earlier scan's.
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        std::string file = e->d_name;
        if (file.size() < prefix.size() + kStampLength + 4 || file.compare(0, prefix.size(), prefix) != 0) continue;
        std::string stamp = file.substr(prefix.size(), kStampLength);
        if (!valid_stamp(stamp)) continue;
        const auto counter = counter_of(std::string_view(file).substr(prefix.size() + kStampLength));
        if (!counter) continue;
        // A link named like a log file is no log file: it is neither continued nor removed.
        struct stat st;
        if (::fstatat(dir_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode)) {
            if (std::find(not_logs_.begin(), not_logs_.end(), file) == not_logs_.end()) not_logs_.push_back(file);
            continue;
        }
        const auto started = stamp_time(stamp);
        names.push_back(Name{std::move(stamp), *counter, std::move(file), started});
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string RollingFileManager::path_of(const std::string& name) const {
    return (fs::path(options_.folder) / name).string();
}

void RollingFileManager::fail(const std::string& what, int error, Clock::time_point now) {
    close();
    buffer_.clear();
    retry_at_ = now + kRetryInterval;
    if (reported_) return;
    reported_ = true;
    failure_ = what + ": " + files::open_error(error);
    if (!quiet_)
        platform::system_log("logging: " + failure_ + "; log lines for this folder are dropped until it can be written");
}

std::string RollingFileManager::start(Clock::time_point now, std::vector<std::string>* not_logs) {
    std::lock_guard lock(mutex_);
    quiet_ = true;
    const bool opened = fd_ >= 0 || open(now);
    quiet_ = false;
    if (not_logs)
        for (const auto& name : not_logs_) not_logs->push_back(path_of(name));
    return opened ? std::string() : failure_;
}

void RollingFileManager::close() {
    if (fd_ >= 0) ::close(fd_);
    if (dir_fd_ >= 0) ::close(dir_fd_);
    fd_ = dir_fd_ = -1;
    path_.clear();
}

bool RollingFileManager::open(Clock::time_point now) {
    if (now < retry_at_) return false;
    // A folder that cannot be made is said by the open that follows, with its cause.
    files::make_directories(without_trailing_slashes(options_.folder));
    dir_fd_ = open_folder();
    if (dir_fd_ < 0) {
        fail("cannot open the log folder \"" + options_.folder + "\"", errno, now);
        return false;
    }
    auto names = scan(dir_fd_);
    // The newest file started by now: one stamped ahead of the clock is not this program's last.
    const auto newest = std::find_if(names.rbegin(), names.rend(), [&](const Name& n) { return !n.ahead_of(now); });
    if (newest != names.rend()) {
        // In whole seconds, as names are stamped: a name may say the year 1000.
        const double age = std::difftime(Clock::to_time_t(now), newest->started);
        if (age < options_.rolling_frequency) {
            const auto started = std::chrono::floor<std::chrono::seconds>(now) -
                                 std::chrono::seconds(static_cast<std::int64_t>(age));
            // The file itself, never a link put in its place, and only while it has no other
            // name: a hard link could be any file of the system.
            int fd = ::openat(dir_fd_, newest->path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            struct stat st {};
            if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                static_cast<std::uint64_t>(st.st_size) < options_.max_file_size) {
                fd_ = fd;
                path_ = path_of(newest->path);
                size_ = static_cast<std::uint64_t>(st.st_size);
                roll_at_ = std::chrono::time_point_cast<Clock::duration>(started + seconds(options_.rolling_frequency));
                reported_ = false;
                return true;
            }
            if (fd >= 0) ::close(fd);
        }
    }
    return start_new_file(now);
}

bool RollingFileManager::start_new_file(Clock::time_point now) {
    if (dir_fd_ < 0 && (dir_fd_ = open_folder()) < 0) {
        fail("cannot open the log folder \"" + options_.folder + "\"", errno, now);
        return false;
    }
    // Named for its own start, whatever names the folder holds: a counter only follows files
    // started within the same second.
    const std::string stamp = format_stamp(now);
    std::uint64_t counter = 1;
    for (const Name& n : scan(dir_fd_))
        if (n.stamp == stamp && n.counter < kSaturated) counter = std::max(counter, n.counter + 1);
    for (int attempt = 0; attempt < 1000 && counter < kSaturated; ++attempt, ++counter) {
        std::string file = options_.program + " " + stamp;
        if (counter > 1) file += " (" + std::to_string(counter) + ")";
        file += ".log";
        // A new file, never one already there (a link in its place included).
        int fd = ::openat(dir_fd_, file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC,
                          options_.file_mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            fail("cannot create the log file \"" + path_of(file) + "\"", errno, now);
            return false;
        }
        // The umask would take the group's write bit, which the other programs sharing the
        // folder need to append.
        ::fchmod(fd, options_.file_mode);
        fd_ = fd;
        path_ = path_of(file);
        size_ = 0;
        roll_at_ = now + std::chrono::duration_cast<Clock::duration>(seconds(options_.rolling_frequency));
        reported_ = false;
        prune(now);
        return true;
    }
    fail("cannot find a free log file name in \"" + options_.folder + "\"", EEXIST, now);
    return false;
}

std::vector<RollingFileManager::Name> RollingFileManager::by_age(int dir_fd, Clock::time_point now) const {
    auto names = scan(dir_fd);
    // A name stamped beyond belief would otherwise stay the newest for ever.
    std::stable_partition(names.begin(), names.end(), [&](const Name& n) { return n.unbelievable(now); });
    return names;
}

void RollingFileManager::prune(Clock::time_point now) {
    auto names = by_age(dir_fd_, now);
    std::size_t count = names.size();
    for (const Name& n : names) {
        if (count <= options_.max_files) break;
        if (path_of(n.path) == path_) continue;
        if (::unlinkat(dir_fd_, n.path.c_str(), 0) == 0) --count;
    }
}

bool RollingFileManager::write_buffer() {
    const char* p = buffer_.data();
    std::size_t left = buffer_.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = n < 0 ? errno : EIO;
            fail("cannot write the log file \"" + path_ + "\"", error, Clock::now());
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    buffer_.clear();
    return true;
}

bool RollingFileManager::write(std::string_view line, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0 && !open(now)) return false;
    if (now >= roll_at_ || (size_ > 0 && size_ + line.size() > options_.max_file_size)) {
        if (!buffer_.empty() && !write_buffer()) return false;
        close();
        if (!start_new_file(now)) return false;
    }
    buffer_.append(line);
    size_ += line.size();
    if (buffer_.size() >= kBufferLimit) return write_buffer();
    return true;
}

void RollingFileManager::flush() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0 && !buffer_.empty()) write_buffer();
}

std::string RollingFileManager::current_file() const {
    std::lock_guard lock(mutex_);
    return path_;
}

std::vector<std::string> RollingFileManager::log_files(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    const int fd = open_folder();
    if (fd < 0) return out;
    for (auto& n : by_age(fd, now)) out.push_back(path_of(n.path));
    ::close(fd);
    return out;
}

FileLogger::FileLogger(RollingOptions options)
    : manager_(std::move(options)), formatter_(make_line_formatter()) {}

FileLogger::~FileLogger() = default;

void FileLogger::write(const Record& record) {
    spdlog::memory_buf_t line;
    formatter_->format(to_log_msg(record), line);
    manager_.write(std::string_view(line.data(), line.size()), record.time);
}

void FileLogger::flush() { manager_.flush(); }

}  // namespace platform::logging
