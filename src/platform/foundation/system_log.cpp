/*
 * Builds a whole log line in memory and writes it straight to standard error, without any logger.
 * The program's name is kept after its first lookup in a string guarded by a mutex and handed out
 * as a copy, so the lock is not held during the write.
 */
#include "platform/foundation/system_log.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>

#include "platform/foundation/journal_stream.h"
#include "platform/foundation/log_text.h"

namespace platform {

namespace {
std::mutex& name_mutex() {
    static std::mutex m;
    return m;
}
// Hold name_mutex() while using the reference. A static inside a function is made on first use, so
// a call during static initialisation finds it ready.
std::string& stored_name() {
    static std::string name;
    return name;
}
}  // namespace

std::string program_name() {
    std::lock_guard lock(name_mutex());
    if (stored_name().empty()) {
        char buf[4096];
        // readlink adds no terminating zero, so n gives the length. A link to /usr/bin/agent
        // yields "agent", a failed call "unknown".
        ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
        std::string path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "unknown";
        auto slash = path.rfind('/');
        stored_name() = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    return stored_name();
}

void set_program_name(std::string name) {
    std::lock_guard lock(name_mutex());
    stored_name() = std::move(name);
}

void system_log(std::string_view text) {
    std::string line;
    if (is_journal_stream(STDERR_FILENO)) {
        // The journal stamps the line itself; these are faults.
        line = "<3>";
    } else {
        using namespace std::chrono;
        auto now = system_clock::now();
        std::time_t t = system_clock::to_time_t(now);
        auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
        std::tm tm{};
        localtime_r(&t, &tm);
        char stamp[40];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        char msbuf[8];
        std::snprintf(msbuf, sizeof msbuf, ".%03d", static_cast<int>(ms));
        line = std::string(stamp) + msbuf + " ";
    }
    line += program_name() + "[" + std::to_string(getpid()) + "] ";
    append_log_text(text, line);
    line += '\n';
    const char* p = line.data();
    std::size_t left = line.size();
    // write may take part of the line, and the loop then sends the rest; an error ends it and
    // drops what is left.
    while (left > 0) {
        ssize_t w = ::write(STDERR_FILENO, p, left);
        if (w <= 0) break;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
}

}  // namespace platform
