// The logging package: a registry of loggers and the hand-over of messages to them.
//
// Hand-over:
// - asynchronous: the message is copied into a queue and written by the package's own writer
//   thread; the caller does not wait for any write.
// - synchronous: the message is written to every logger on the caller's thread before log()
//   returns. Whatever is still queued is written first, so the loggers always receive messages
//   in the order in which they were handed over.
// - flush() writes what is still queued, on the caller's thread, and flushes every logger; it
//   returns when everything handed over before it has been written.
//
// Messages are written verbatim: no "%" or "{}" in a message is interpreted.
//
// A message longer than kMaxMessageBytes is cut there (at a character's start) before it is
// queued or written, and says so: "… (cut here: the message is N bytes long)". Callers show
// texts from outside in short excerpts (platform/foundation/shaped_text.h); this is the last
// guard, so that no caller's slip puts a line of tens of megabytes into the log folder or the
// journal, or holds its copies in the queue.
//
// At process exit (exit() or a return from main) everything still queued is written, so no
// message handed over before exit is lost; nothing at exit waits on the writer thread.
// A queue that grows past a bound (a caller producing far faster than the disk takes it) is
// written by the caller itself, which slows the caller down instead of dropping messages.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::logging {

// Severity bits as callers pass them in `flag`; a level is a mask of these bits.
inline constexpr std::uint32_t kFlagError = 1;
inline constexpr std::uint32_t kFlagWarn = 2;
inline constexpr std::uint32_t kFlagInfo = 4;
inline constexpr std::uint32_t kFlagDebug = 8;

// The longest message written whole: a debug line listing a dashboard's 50,000 serial numbers
// still is.
inline constexpr std::size_t kMaxMessageBytes = 1u << 20;

// One message as the loggers receive it. `message` and the texts are valid only during the
// call to Logger::write.
struct Record {
    std::chrono::system_clock::time_point time;  // when the message was handed over
    std::uint32_t level = 0;                     // the caller's level mask
    std::uint32_t flag = 0;                      // the message's severity bit
    int context = 0;
    const char* file = "";
    const char* function = "";
    unsigned line = 0;
    int tag = 0;
    std::string_view message;
};

// The word a line shows for a severity bit: "ERROR", "WARN", "INFO", "DEBUG"; "LOG" for a flag
// that is none of these.
std::string_view severity_word(std::uint32_t flag);

// A destination of messages. The package calls write() and flush() with its write lock held,
// so a logger never sees two calls at once and needs no lock of its own for them; the calls
// come from the writer thread or from a thread that hands over synchronously or flushes.
// A logger must not throw; the package catches what escapes and reports it to the system log.
class Logger {
public:
    virtual ~Logger() = default;
    virtual void write(const Record& record) = 0;
    virtual void flush() {}
};

// The package's logger class: every operation is class-level.
class Logging {
public:
    Logging() = delete;

    static void add_logger(std::shared_ptr<Logger> logger);
    static void remove_logger(const std::shared_ptr<Logger>& logger);
    // Writes what is queued to the current loggers before removing them.
    static void remove_all_loggers();
    static std::vector<std::shared_ptr<Logger>> all_loggers();

    // Hands one message over. A message whose `flag` has no bit in common with `level`, or that
    // arrives while no logger is registered, is dropped. `file` and `function` must live for the
    // whole program (string literals): they travel through the queue as pointers.
    static void log(bool async, std::uint32_t level, std::uint32_t flag, int context, const char* file,
                    const char* function, unsigned line, int tag, std::string_view message);

    static void flush();
};

}  // namespace platform::logging
