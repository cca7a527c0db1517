// Log: the one road by which the system's own code writes log messages.
//
//   Log::info("Fetched 42 serials");      // written when the level lets info through
//   Log::set_level("warn");               // from now on only warn and error pass
//
// Log is a class-level facade over the logging package (platform/logging): its loggers are
// registered through it at start-up (Log::add_logger, inherited from the package), and
// Log::flush is the package's flush. Each message is tested against the level first, inline,
// so a message the level drops costs an atomic load and a bit test: no copy, no allocation,
// no lock. A message that passes is handed to the package verbatim.
//
// Hand-over is asynchronous (the package's own thread writes) while `async` is on, and also at
// level "error" whatever `async` says; otherwise the caller waits until its message is written.
//
// Level and switch are process-wide and may be read and changed from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>

#include "platform/logging/logging.h"

namespace Logkit {

namespace Logger {
inline constexpr std::string_view VERSION = "0.1.4";
}

// The tables that decide which messages pass.
struct LoggerClassMethods {
    struct Flag {
        std::string_view name;
        std::uint32_t bit;
    };
    struct Level {
        std::string_view name;
        std::uint32_t mask;
    };

    // Severity name to bit; verbose and debug share a bit.
    static constexpr std::array<Flag, 5> FLAGS{{
        {"error", 1},
        {"warn", 2},
        {"info", 4},
        {"verbose", 8},
        {"debug", 8},
    }};
    // Level name to mask: the bits of its own severity and of every more severe one.
    static constexpr std::array<Level, 6> LEVELS{{
        {"off", 0},
        {"error", 1},
        {"warn", 3},
        {"info", 7},
        {"verbose", 15},
        {"debug", 15},
    }};
};

class Log : public platform::logging::Logging, public LoggerClassMethods {
public:
    Log() = delete;

    // Throws std::invalid_argument for a name that is not in LEVELS; the level is then unchanged.
    static void set_level(std::string_view name);
    static std::string_view level() { return LEVELS[level_.load(std::memory_order_relaxed)].name; }

    static void set_async(bool on) { async_.store(on, std::memory_order_relaxed); }
    static bool async() { return async_.load(std::memory_order_relaxed); }

    static void error(std::string_view message) { emit(1, message); }
    static void warn(std::string_view message) { emit(2, message); }
    static void info(std::string_view message) { emit(4, message); }
    // debug messages carry the bit of verbose.
    static void debug(std::string_view message) { emit(8, message); }
    static void verbose(std::string_view message) { emit(8, message); }

    // Whether a message of the named severity passes the current level; false for a name that
    // is not in FLAGS.
    static bool is_logging(std::string_view flag);

    // flush(), add_logger(), remove_logger(), remove_all_loggers(), all_loggers(): the package's.

private:
    friend struct LogTestAccess;

    static void emit(std::uint32_t bit, std::string_view message) {
        if ((LEVELS[level_.load(std::memory_order_relaxed)].mask & bit) == 0) return;
        hand_over(bit, message);
    }
    static void hand_over(std::uint32_t bit, std::string_view message);

    // The log step by severity name. Throws std::invalid_argument for a name that is not in
    // FLAGS, whatever the level.
    static void log_(std::string_view flag, std::string_view message);

    static constexpr std::uint8_t kInitialLevel = 3;  // info
    static constexpr std::uint8_t kErrorLevel = 1;
    inline static std::atomic<std::uint8_t> level_{kInitialLevel};
    inline static std::atomic<bool> async_{true};
};

}  // namespace Logkit

using Log = Logkit::Log;
