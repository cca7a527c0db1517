#include "platform/logging/logging.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "platform/logging/console_logger.h"
#include "platform/foundation/control_escape.h"
#include "platform/logging/file_logger.h"
#include "platform_logging/capture.h"
#include "support/scarce_memory.h"

using platform::logging::Logging;
using namespace logging_test;

namespace {

constexpr std::uint32_t kInfoLevel = 7;

void log(bool async, std::string_view message, std::uint32_t flag = platform::logging::kFlagInfo,
         std::uint32_t level = kInfoLevel) {
    Logging::log(async, level, flag, 0, "file.cpp", "fn", 12, 0, message);
}

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override { Logging::add_logger(capture); }
    void TearDown() override { Logging::remove_all_loggers(); }
    std::shared_ptr<CaptureLogger> capture = std::make_shared<CaptureLogger>();
};

TEST_F(LoggingTest, SynchronousHandOverIsWrittenOnTheCallersThreadBeforeReturning) {
    log(false, "now");
    auto r = capture->records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].message, "now");
    EXPECT_EQ(r[0].writer, std::this_thread::get_id());
}

TEST_F(LoggingTest, AsynchronousHandOverIsWrittenByThePackagesThread) {
    log(true, "later");
    ASSERT_TRUE(capture->wait_for(1));
    auto r = capture->records();
    EXPECT_EQ(r[0].message, "later");
    EXPECT_NE(r[0].writer, std::this_thread::get_id());
}

// The last guard against a caller that put a whole value from outside into a message: the
// loggers get its first mebibyte, cut at a character's start, and how long it was. A message
// of exactly the bound is whole.
TEST_F(LoggingTest, AMessagePastTheBoundIsCutAndSaysHowLongItWas) {
    constexpr std::size_t bound = platform::logging::kMaxMessageBytes;
    struct Case {
        const char* name;
        std::string message;
        std::string kept;  // what of it the loggers get, before the note
    };
    // "€" is three bytes; placed so that the bound falls on its second.
    const std::string euro_across = std::string(bound - 1, 'e') + "\u20ac" + "tail";
    const std::vector<Case> cases = {
        {"at the bound", std::string(bound, 'a'), std::string(bound, 'a')},
        {"a byte past it", std::string(bound + 1, 'b'), std::string(bound, 'b')},
        {"far past it, async", std::string(3 * bound, 'c'), std::string(bound, 'c')},
        {"inside a character", euro_across, std::string(bound - 1, 'e')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log(&c == &cases[2], c.message);
        Logging::flush();
        const auto r = capture->records();
        ASSERT_EQ(r.size(), static_cast<std::size_t>(&c - cases.data()) + 1);
        const std::string& got = r.back().message;
        const std::string note = c.kept.size() == c.message.size()
                                     ? ""
                                     : "\u2026 (cut here: the message is " + std::to_string(c.message.size()) +
                                           " bytes long)";
        EXPECT_EQ(got.size(), c.kept.size() + note.size());
        EXPECT_TRUE(got == c.kept + note) << got.substr(c.kept.size() > 40 ? c.kept.size() - 40 : 0);
    }
}

TEST_F(LoggingTest, EveryArgumentReachesTheLoggers) {
    Logging::log(false, 15, 8, 3, "src/x.cpp", "run", 99, 5, "text");
    auto r = capture->records();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].level, 15u);
    EXPECT_EQ(r[0].flag, 8u);
    EXPECT_EQ(r[0].context, 3);
    EXPECT_EQ(r[0].file, "src/x.cpp");
    EXPECT_EQ(r[0].function, "run");
    EXPECT_EQ(r[0].line, 99u);
    EXPECT_EQ(r[0].tag, 5);
}

TEST_F(LoggingTest, AFlagOutsideTheLevelIsDropped) {
    log(false, "debug at info", platform::logging::kFlagDebug, kInfoLevel);
    log(false, "anything at off", platform::logging::kFlagError, 0);
    EXPECT_TRUE(capture->records().empty());
}

TEST_F(LoggingTest, SynchronousMessagesKeepTheirPlaceBehindQueuedOnes) {
    for (int i = 0; i < 1000; ++i) log(true, std::to_string(i));
    log(false, "last");
    auto r = capture->records();
    ASSERT_EQ(r.size(), 1001u) << "a synchronous message must be preceded by everything queued before it";
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(r[i].message, std::to_string(i));
    EXPECT_EQ(r[1000].message, "last");
}

TEST_F(LoggingTest, FlushReturnsWhenEverythingHandedOverIsWritten) {
    const int n = 20000;
    for (int i = 0; i < n; ++i) log(true, "message " + std::to_string(i));
    Logging::flush();
    auto r = capture->records();
    ASSERT_EQ(r.size(), static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) ASSERT_EQ(r[i].message, "message " + std::to_string(i));
    EXPECT_GE(capture->flushes(), 1);
}

TEST_F(LoggingTest, ManyThreadsLoseNothingAndKeepEachThreadsOrder) {
    const int threads = 8, per_thread = 5000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t] {
            for (int i = 0; i < per_thread; ++i) log(i % 10 != 0, std::to_string(t) + ":" + std::to_string(i));
        });
    for (auto& th : pool) th.join();
    Logging::flush();
    auto r = capture->records();
    ASSERT_EQ(r.size(), static_cast<std::size_t>(threads * per_thread));
    std::vector<int> next(threads, 0);
    for (const auto& c : r) {
        auto colon = c.message.find(':');
        int t = std::stoi(c.message.substr(0, colon));
        ASSERT_EQ(std::stoi(c.message.substr(colon + 1)), next[t]) << "out of order for thread " << t;
        ++next[t];
    }
}

class ThrowingLogger : public platform::logging::Logger {
public:
    void write(const platform::logging::Record&) override { throw std::runtime_error("disk on fire"); }
};

TEST_F(LoggingTest, AFailingLoggerDoesNotKeepTheOthersFromWriting) {
    Logging::remove_all_loggers();
    Logging::add_logger(std::make_shared<ThrowingLogger>());
    Logging::add_logger(capture);
    testing::internal::CaptureStderr();
    log(false, "still here");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(capture->records().size(), 1u);
    EXPECT_NE(err.find("disk on fire"), std::string::npos);
}

// Memory too short to say why a logger failed: the caller (or the writer's thread, where an
// escaping exception ends the program) goes on, and the other loggers still get the message.
TEST_F(LoggingTest, AFailureThatCannotBeSaidForWantOfMemoryStaysInTheLogger) {
    struct LongFailure : platform::logging::Logger {
        std::runtime_error error{std::string(4096, 'x')};
        void write(const platform::logging::Record&) override { throw error; }
    };
    Logging::remove_all_loggers();
    Logging::add_logger(std::make_shared<LongFailure>());
    Logging::add_logger(capture);
    testing::internal::CaptureStderr();
    {
        // Enough for the message and its capture, too little for the 4 KB report of the failure.
        testsupport::ScarceMemory scarce(1024);
        EXPECT_NO_THROW(log(false, "still here"));
    }
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(capture->records().size(), 1u);
    EXPECT_EQ(capture->records()[0].message, "still here");
}

TEST_F(LoggingTest, RemovedLoggersReceiveWhatWasQueuedBeforeTheirRemoval) {
    for (int i = 0; i < 100; ++i) log(true, "x");
    Logging::remove_logger(capture);
    EXPECT_EQ(capture->records().size(), 100u);
    log(false, "after");
    EXPECT_EQ(capture->records().size(), 100u);
    EXPECT_TRUE(Logging::all_loggers().empty());
}

// Dropped, not kept for a logger that comes later, and without a word elsewhere.
TEST(LoggingWithoutLoggers, MessagesAreDroppedQuietly) {
    Logging::remove_all_loggers();
    testing::internal::CaptureStderr();
    log(true, "nobody listens");
    log(false, "nobody listens");
    Logging::flush();
    auto late = std::make_shared<CaptureLogger>();
    Logging::add_logger(late);
    log(false, "heard");
    Logging::flush();
    Logging::remove_all_loggers();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const auto records = late->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "heard");
}

// What the loggers write: the line format, and messages as handed over, one line each.
TEST(LineFormat, ConsoleLineHasStampSeverityWordAndMessage) {
    Logging::add_logger(std::make_shared<platform::logging::ConsoleLogger>());
    testing::internal::CaptureStderr();
    log(false, "Fetched 42 serials", platform::logging::kFlagWarn);
    log(false, "two\nlines\r\x1b[2J", platform::logging::kFlagDebug, 15);
    std::string err = testing::internal::GetCapturedStderr();
    Logging::remove_all_loggers();
    std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} WARN  Fetched 42 serials\n)"
                    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} DEBUG two\\nlines\\r\\x1b\[2J\n)");
    EXPECT_TRUE(std::regex_match(err, line)) << err;
}

TEST(LineFormat, MessagesReachTheFileVerbatim) {
    ScratchFolder dir;
    Logging::add_logger(std::make_shared<platform::logging::FileLogger>(
        platform::logging::RollingOptions{dir.path(), 5, 20'000'000, 432'000, "verbatim"}));
    const std::vector<std::string> messages = {"100%", "%%", "{}", "%s and %d", "{0} {:>10}", "%n%n%n", "50% of {}%"};
    for (std::size_t i = 0; i < messages.size(); ++i) log(i % 2 == 0, messages[i]);
    Logging::flush();
    Logging::remove_all_loggers();
    auto files = platform::logging::RollingFileManager({dir.path(), 5, 20'000'000, 432'000, "verbatim"}).log_files();
    ASSERT_EQ(files.size(), 1u);
    auto lines = lines_of(read_file(files[0]));
    ASSERT_EQ(lines.size(), messages.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(message_of(lines[i]), messages[i]);
        EXPECT_EQ(lines[i].substr(24, 6), "INFO  ");
    }
}

TEST(LineFormat, ControlCharactersAndStrayBytesAreShownAsEscapesAndNothingElseChanges) {
    using namespace std::string_literals;
    struct Case {
        std::string message;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"C02X\nERROR FORGED", "C02X\\nERROR FORGED"},
        {"a\r\nb", "a\\r\\nb"},
        {"\n", "\\n"},
        {"tab\there", "tab\\there"},
        {"nul\0byte"s, "nul\\x00byte"},
        {"\x01\x07\x08\x0b\x0c\x1b[31m\x1f", "\\x01\\x07\\x08\\x0b\\x0c\\x1b[31m\\x1f"},
        // Kept: blanks, backslashes (an escape is only shown, never undone), well-formed UTF-8.
        {" \\n is text", " \\n is text"},
        {"Übergröße € \u00a0 \U0001F600 \uFFFD", "Übergröße € \u00a0 \U0001F600 \uFFFD"},
        {"\x7f", "\\x7f"},
        // C1 controls as UTF-8: a terminal acts on CSI (U+009B) and OSC (U+009D) as on ESC [.
        {"\u0085 \u009b2K \u009d0;title\u009c \u0080\u009f", "\\u0085 \\u009b2K \\u009d0;title\\u009c \\u0080\\u009f"},
        // Bytes that are not well-formed UTF-8, a C1 control as a single byte among them: each
        // byte shown, what follows kept.
        {"\x9b" "2K \xff\xfe \xc0\xaf \xe2\x82 x", "\\x9b2K \\xff\\xfe \\xc0\\xaf \\xe2\\x82 x"},
        // Surrogates, overlong forms and code points past U+10FFFF are not UTF-8 either.
        {"\xed\xa0\x80 \xe0\x80\x80 \xf4\x90\x80\x80 \xf0\x8f\xbf\xbf",
         "\\xed\\xa0\\x80 \\xe0\\x80\\x80 \\xf4\\x90\\x80\\x80 \\xf0\\x8f\\xbf\\xbf"},
        // Cut short at the end.
        {"ab\xc3", "ab\\xc3"},
        {"\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::escape_controls(c.message), c.shown) << c.shown;
}

// A line feed in a text from outside does not start a line of its own in the file log; the
// next message keeps its own line.
TEST(LineFormat, AMessageWithALineBreakStaysOneLineInTheFile) {
    ScratchFolder dir;
    platform::logging::RollingOptions options{dir.path(), 5, 20'000'000, 432'000, "forged"};
    Logging::add_logger(std::make_shared<platform::logging::FileLogger>(options));
    log(true, "Finished talking to GSX about C02X\nERROR FORGED line\r\n", platform::logging::kFlagWarn);
    log(false, "next");
    Logging::flush();
    Logging::remove_all_loggers();
    auto files = platform::logging::RollingFileManager(options).log_files();
    ASSERT_EQ(files.size(), 1u);
    auto lines = lines_of(read_file(files[0]));
    ASSERT_EQ(lines.size(), 2u) << read_file(files[0]);
    EXPECT_EQ(message_of(lines[0]), "Finished talking to GSX about C02X\\nERROR FORGED line\\r\\n");
    EXPECT_EQ(lines[0].substr(24, 6), "WARN  ");
    EXPECT_EQ(message_of(lines[1]), "next");
}

}  // namespace
