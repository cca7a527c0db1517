/*
 * Turns a record into one line of text in two steps: to_log_msg wraps it as a spdlog message, and
 * a pattern formatter from make_line_formatter prints that. The record's flag travels as a spdlog
 * level and is mapped back to a flag by the custom pattern flags, so the two switch functions must
 * stay inverse to each other. The message text stays raw until the formatter escapes it.
 */
#include "platform/logging/line_format.h"

#include <spdlog/pattern_formatter.h>

#include "platform/foundation/log_text.h"

namespace platform::logging {

namespace {

// Matches a single flag exactly; a combination of flags or an unknown one becomes trace.
spdlog::level::level_enum spdlog_level(std::uint32_t flag) {
    switch (flag) {
        case kFlagError: return spdlog::level::err;
        case kFlagWarn: return spdlog::level::warn;
        case kFlagInfo: return spdlog::level::info;
        case kFlagDebug: return spdlog::level::debug;
        default: return spdlog::level::trace;
    }
}

// Trace comes back as 0, which severity_word shows as LOG; the record's own flag value is lost.
std::uint32_t flag_of(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::err: return kFlagError;
        case spdlog::level::warn: return kFlagWarn;
        case spdlog::level::info: return kFlagInfo;
        case spdlog::level::debug: return kFlagDebug;
        default: return 0;
    }
}

// "%*": the severity word, padded so that messages start in one column.
class SeverityWord final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view word = severity_word(flag_of(msg.level));
        dest.append(word.data(), word.data() + word.size());
        // WARN gets one space and LOG two; ERROR and DEBUG already fill the five columns.
        for (std::size_t i = word.size(); i < 5; ++i) dest.push_back(' ');
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<SeverityWord>();
    }
};

// "%Q": the message as a log line shows it, whatever text from outside it carries: one line,
// and no API key.
class EscapedMessage final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        platform::append_log_text(std::string_view(msg.payload.data(), msg.payload.size()), dest);
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<EscapedMessage>();
    }
};

// "%J": the syslog priority of the severity, for the journal.
class JournalPriority final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        // Kept for info and for flags that came through as trace.
        const char* prefix = "<6>";
        switch (flag_of(msg.level)) {
            case kFlagError: prefix = "<3>"; break;
            case kFlagWarn: prefix = "<4>"; break;
            case kFlagDebug: prefix = "<7>"; break;
            default: break;
        }
        dest.append(prefix, prefix + 3);
    }
    std::unique_ptr<spdlog::custom_flag_formatter> clone() const override {
        return std::make_unique<JournalPriority>();
    }
};

}  // namespace

std::unique_ptr<spdlog::formatter> make_line_formatter(LineForm form) {
    auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::local, "\n");
    f->add_flag<SeverityWord>('*');
    f->add_flag<JournalPriority>('J');
    // The custom flags must be registered before set_pattern, which compiles the pattern with the
    // handlers known by then.
    f->add_flag<EscapedMessage>('Q').set_pattern(form == LineForm::journal ? "%J%* %Q" : "%Y-%m-%d %H:%M:%S.%e %* %Q");
    return f;
}

// Passes the record's own time, so a line written later from the queue still shows when its
// message was logged.
spdlog::details::log_msg to_log_msg(const Record& record) {
    return spdlog::details::log_msg(record.time,
                                    spdlog::source_loc{record.file, static_cast<int>(record.line), record.function},
                                    spdlog::string_view_t{}, spdlog_level(record.flag),
                                    spdlog::string_view_t(record.message.data(), record.message.size()));
}

}  // namespace platform::logging
