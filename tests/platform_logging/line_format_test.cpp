// The lines the file and console loggers write, for a table of messages: API key values hidden
// in every form they travel in, and on the journal's stream a priority instead of a time stamp.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "platform/foundation/system_log.h"
#include "platform/logging/console_logger.h"
#include "platform/logging/file_logger.h"
#include "platform_logging/capture.h"

using platform::logging::Logging;
using namespace logging_test;

namespace {

constexpr std::uint32_t kError = platform::logging::kFlagError, kWarn = platform::logging::kFlagWarn,
                        kInfo = platform::logging::kFlagInfo, kDebug = platform::logging::kFlagDebug;
constexpr std::uint32_t kEveryFlag = 31;

struct Case {
    std::uint32_t flag;
    std::string message;
    std::string shown;  // the line after its stamp or priority
    std::string priority;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {kError, "Fetched 42 serials", "ERROR Fetched 42 serials", "<3>"},
        // A dashboard's answer to a wrong key, as the fetch logs it.
        {kWarn,
         "<HTTPURLResponse URL: http://127.0.0.1:8080/acme/v2.5/applecare?api_key=K-401%2Fx, status code: 401, "
         "headers: {\"Content-Type\" = \"application/json\"}>",
         "WARN  <HTTPURLResponse URL: http://127.0.0.1:8080/acme/v2.5/applecare?api_key=\u2026, status code: 401, "
         "headers: {\"Content-Type\" = \"application/json\"}>",
         "<4>"},
        {kInfo, "Pulling data from https://acme.example/v2.5/applecare?x=1&API_KEY=a1&api_key=b2#top",
         "INFO  Pulling data from https://acme.example/v2.5/applecare?x=1&API_KEY=\u2026&api_key=\u2026#top", "<6>"},
        // A printed subdomain entry, its key holding a quote.
        {kInfo, R"(Removing {"Subdomain" => "acme", "APIKey" => "K\"q", "Disabled" => false})",
         R"(INFO  Removing {"Subdomain" => "acme", "APIKey" => "…", "Disabled" => false})", "<6>"},
        {kDebug, R"(Raw data: {"api_key":"K4","apple_response":{"serial_number":"C02"}})",
         R"(DEBUG Raw data: {"api_key":"…","apple_response":{"serial_number":"C02"}})", "<7>"},
        // A reply printed as a text, its quotes escaped.
        {kInfo, R"(Reply: "{\"api_key\": \"K5\", \"ok\": 1}")", R"(INFO  Reply: "{\"api_key\": \"…\", \"ok\": 1}")",
         "<6>"},
        {kWarn, "<key>APIKey</key>\n\t<string>K6</string>", "WARN  <key>APIKey</key>\\n\\t<string>\u2026</string>",
         "<4>"},
        {kWarn, "sent Api-Key: K7 and apikey = 'K8' (api-key=K9)",
         "WARN  sent Api-Key: \u2026 and apikey = '\u2026' (api-key=\u2026)", "<4>"},
        // Nothing to hide: the name in a sentence, an empty value, a longer name.
        {kInfo, "Problem checking acme with error 401, are the subdomain and API keys correct?",
         "INFO  Problem checking acme with error 401, are the subdomain and API keys correct?", "<6>"},
        {kInfo, "api_key=&the APIKey is missing; api_key_id=7", "INFO  api_key=&the APIKey is missing; api_key_id=7",
         "<6>"},
        {kDebug, "C02X\nERROR FORGED 100%", "DEBUG C02X\\nERROR FORGED 100%", "<7>"},
        {16, "odd flag", "LOG   odd flag", "<6>"},
    };
    return table;
}

void log_all(bool async) {
    for (const auto& c : cases()) Logging::log(async, kEveryFlag, c.flag, 0, "f.cpp", "fn", 1, 0, c.message);
    Logging::flush();
}

// "<stamp> " stripped from a stamped line; the line unchanged, with a failure, otherwise.
std::string without_stamp(const std::string& line) {
    static const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
    if (line.size() < 24 || !std::regex_match(line.substr(0, 24), stamp)) {
        ADD_FAILURE() << "no time stamp: " << line;
        return line;
    }
    return line.substr(24);
}

// What the console logger writes while standard error is a capture file and JOURNAL_STREAM is
// what `journal_stream` makes of that file's device and inode (nothing: unset).
std::vector<std::string> console_lines(const std::function<std::optional<std::string>(const struct stat&)>& journal_stream) {
    testing::internal::CaptureStderr();
    struct stat st {};
    EXPECT_EQ(::fstat(STDERR_FILENO, &st), 0);
    if (auto value = journal_stream(st))
        setenv("JOURNAL_STREAM", value->c_str(), 1);
    else
        unsetenv("JOURNAL_STREAM");
    Logging::add_logger(std::make_shared<platform::logging::ConsoleLogger>());
    log_all(false);
    platform::system_log("api_key=K10 in a fault");
    Logging::remove_all_loggers();
    unsetenv("JOURNAL_STREAM");
    return lines_of(testing::internal::GetCapturedStderr());
}

std::string stream_of(const struct stat& st) { return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino); }

}  // namespace

TEST(LineFormat, TheFileShowsEachMessageStampedWithoutItsKeys) {
    ScratchFolder dir;
    platform::logging::RollingOptions options{dir.path(), 5, 20'000'000, 432'000, "table"};
    Logging::add_logger(std::make_shared<platform::logging::FileLogger>(options));
    log_all(true);
    Logging::remove_all_loggers();
    auto files = platform::logging::RollingFileManager(options).log_files();
    ASSERT_EQ(files.size(), 1u);
    auto lines = lines_of(read_file(files[0]));
    ASSERT_EQ(lines.size(), cases().size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(without_stamp(lines[i]), cases()[i].shown);
}

TEST(LineFormat, TheConsoleStampsItsLinesUnlessItIsTheJournalsStream) {
    const std::string program = platform::program_name() + "[" + std::to_string(::getpid()) + "] ";
    struct Variant {
        std::string name;
        std::function<std::optional<std::string>(const struct stat&)> journal_stream;
        bool journal;
    };
    const std::vector<Variant> variants = {
        {"unset", [](const struct stat&) { return std::nullopt; }, false},
        {"this stream", [](const struct stat& st) { return stream_of(st); }, true},
        // Inherited from a parent whose standard error was the journal, this one's is not.
        {"another inode",
         [](const struct stat& st) { return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino + 1); }, false},
        {"another device",
         [](const struct stat& st) { return std::to_string(st.st_dev + 1) + ":" + std::to_string(st.st_ino); }, false},
        {"trailing text", [](const struct stat& st) { return stream_of(st) + " "; }, false},
        {"device alone", [](const struct stat& st) { return std::to_string(st.st_dev); }, false},
        {"signed", [](const struct stat& st) { return "+" + stream_of(st); }, false},
        {"empty", [](const struct stat&) { return std::string(); }, false},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.name);
        auto lines = console_lines(v.journal_stream);
        ASSERT_EQ(lines.size(), cases().size() + 1);
        for (std::size_t i = 0; i < cases().size(); ++i) {
            if (v.journal)
                EXPECT_EQ(lines[i], cases()[i].priority + cases()[i].shown);
            else
                EXPECT_EQ(without_stamp(lines[i]), cases()[i].shown);
        }
        // The last-resort line of faults follows the same rules.
        if (v.journal)
            EXPECT_EQ(lines.back(), "<3>" + program + "api_key=\u2026 in a fault");
        else
            EXPECT_EQ(without_stamp(lines.back()), program + "api_key=\u2026 in a fault");
    }
}
