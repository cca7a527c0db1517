/*
 * Resolves level and severity names through the header's tables and hands passing messages to the
 * logging package. The level is stored as an index into LEVELS, so "verbose" and "debug" stay
 * distinct although their masks are equal. The inline emit tests the mask before it calls
 * hand_over.
 */
#include "logkit/log.h"

#include <stdexcept>
#include <string>

namespace Logkit {

namespace {

template <class Table>
std::string names_of(const Table& table) {
    std::string out = "[";
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i) out += ", ";
        out += ":";
        out += table[i].name;
    }
    return out + "]";
}

const LoggerClassMethods::Flag* find_flag(std::string_view name) {
    for (const auto& f : LoggerClassMethods::FLAGS)
        if (f.name == name) return &f;
    return nullptr;
}

}  // namespace

void Log::set_level(std::string_view name) {
    for (std::size_t i = 0; i < LEVELS.size(); ++i) {
        if (LEVELS[i].name == name) {
            level_.store(static_cast<std::uint8_t>(i), std::memory_order_relaxed);
            return;
        }
    }
    throw std::invalid_argument("level must be one of " + names_of(LEVELS));
}

bool Log::is_logging(std::string_view flag) {
    const Flag* f = find_flag(flag);
    // At "warn" the mask is 3: "error" gives 3 & 1 = 1 and passes, "info" gives 3 & 4 = 0.
    return f && (LEVELS[level_.load(std::memory_order_relaxed)].mask & f->bit) > 0;
}

void Log::log_(std::string_view flag, std::string_view message) {
    const Flag* f = find_flag(flag);
    if (f) {
        emit(f->bit, message);
        return;
    }
    throw std::invalid_argument("flag must be one of " + names_of(FLAGS));
}

void Log::hand_over(std::uint32_t bit, std::string_view message) {
    // One load serves both the async choice and the mask, so they agree even if another thread
    // changes the level.
    std::uint8_t level = level_.load(std::memory_order_relaxed);
    bool async = async_.load(std::memory_order_relaxed) || level == kErrorLevel;
    Logging::log(async, LEVELS[level].mask, bit, 0, "src/toolkits/logkit/log.cpp", "Log::hand_over", __LINE__, 0, message);
}

}  // namespace Logkit
