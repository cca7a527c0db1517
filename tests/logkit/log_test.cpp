/*
 * Checks the static Log facade: which severities each level lets through, whether a message is
 * written on the calling thread or another one, and what text arrives. Level, async switch and
 * logger list belong to the whole process, so the fixture saves the first two, registers a
 * capturing logger, and restores the settings after each test. Most tests set a level, send
 * messages, flush, then compare the captured records. Others compare the flag and level tables,
 * the heap allocation count, or the lines of a real log file.
 */
#include "logkit/log.h"

#include <gtest/gtest.h>

#include <type_traits>

#include "platform/logging/file_logger.h"
#include "logkit/allocation_counter.h"
#include "platform_logging/capture.h"

using namespace logging_test;

namespace Logkit {
// Lets a test pass a flag of its own choosing to log_; the severity methods each stand for one
// fixed flag, so an unknown one cannot be tried through them.
struct LogTestAccess {
    static void log_(std::string_view flag, std::string_view message) { Log::log_(flag, message); }
};
}  // namespace Logkit

namespace {

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_level = Log::level();
        saved_async = Log::async();
        Log::add_logger(capture);
    }
    void TearDown() override {
        // Also drops loggers a test added itself, so none of them receives messages from a later
        // test in the same process.
        Log::remove_all_loggers();
        Log::set_level(saved_level);
        Log::set_async(saved_async);
    }
    // Records that reached the package so far (asynchronous ones included).
    std::vector<Captured> handed_over() {
        // Without the flush, records() could run before the writing thread has reached the last
        // messages, and the counts would vary from run to run.
        Log::flush();
        return capture->records();
    }

    // Ownership is shared with the facade, so the records stay readable here after the loggers are
    // removed.
    std::shared_ptr<CaptureLogger> capture = std::make_shared<CaptureLogger>();
    // A view, not a copy: it relies on the text behind Log::level() outliving the set_level calls
    // a test makes before TearDown.
    std::string_view saved_level;
    bool saved_async = true;
};

TEST_F(LogTest, AFreshFacadeLogsAtInfoAndHandsOverAsynchronously) {
    // Each test runs in a process of its own, so this one sees the facade as loaded.
    EXPECT_EQ(Log::level(), "info");
    EXPECT_TRUE(Log::async());
    Log::info("first");
    ASSERT_TRUE(capture->wait_for(1));
    EXPECT_NE(capture->records()[0].writer, std::this_thread::get_id());
    Log::debug("dropped");
    // Still one record: debug has bit 8, which is not in info's mask 7.
    EXPECT_EQ(handed_over().size(), 1u);
}

TEST(LogTables, FlagsAndLevelsInTheirOrder) {
    const std::pair<std::string_view, std::uint32_t> flags[] = {
        {"error", 1}, {"warn", 2}, {"info", 4}, {"verbose", 8}, {"debug", 8}};
    // Each mask adds a bit to the one before: warn is 1|2 = 3, info is 3|4 = 7, verbose is 7|8 =
    // 15. Verbose and debug share bit 8, so their masks are equal.
    const std::pair<std::string_view, std::uint32_t> levels[] = {
        {"off", 0}, {"error", 1}, {"warn", 3}, {"info", 7}, {"verbose", 15}, {"debug", 15}};
    ASSERT_EQ(Log::FLAGS.size(), std::size(flags));
    for (std::size_t i = 0; i < std::size(flags); ++i) {
        EXPECT_EQ(Log::FLAGS[i].name, flags[i].first);
        EXPECT_EQ(Log::FLAGS[i].bit, flags[i].second);
    }
    // The sizes must match before the loop, which indexes the facade's table by this one's length.
    ASSERT_EQ(Log::LEVELS.size(), std::size(levels));
    for (std::size_t i = 0; i < std::size(levels); ++i) {
        EXPECT_EQ(Log::LEVELS[i].name, levels[i].first);
        EXPECT_EQ(Log::LEVELS[i].mask, levels[i].second);
    }
    EXPECT_EQ(Logkit::Logger::VERSION, "0.1.4");
}

// Which severities pass which level, and what reaches the package when they do.
struct LevelCase {
    const char* level;
    std::uint32_t mask;
    bool error, warn, info, debug;  // debug stands for verbose too
};

class LevelTable : public LogTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelTable, SeveritiesPassExactlyWhenTheirBitIsInTheLevelsMask) {
    const LevelCase& c = GetParam();
    Log::set_level(c.level);
    EXPECT_EQ(Log::level(), c.level);

    struct Op {
        const char* flag;
        void (*call)(std::string_view);
        std::uint32_t bit;
        bool passes;
    };
    const Op ops[] = {{"error", &Log::error, 1, c.error},       {"warn", &Log::warn, 2, c.warn},
                      {"info", &Log::info, 4, c.info},          {"debug", &Log::debug, 8, c.debug},
                      {"verbose", &Log::verbose, 8, c.debug}};
    // Points into ops in call order, so the records must arrive in that order too. At level warn
    // (mask 3) it holds error and warn, and two records are due.
    std::vector<const Op*> expected;
    for (const Op& op : ops) {
        EXPECT_EQ(Log::is_logging(op.flag), op.passes) << op.flag;
        op.call(op.flag);
        if (op.passes) expected.push_back(&op);
    }
    auto got = handed_over();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i]->flag);
        // The message is the flag's own name, which is what tells verbose from debug: both arrive
        // with bit 8.
        EXPECT_EQ(got[i].message, expected[i]->flag);
        EXPECT_EQ(got[i].flag, expected[i]->bit);
        EXPECT_EQ(got[i].level, c.mask);
        EXPECT_EQ(got[i].context, 0);
        EXPECT_EQ(got[i].tag, 0);
        EXPECT_FALSE(got[i].file.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelTable,
                         ::testing::Values(LevelCase{"off", 0, false, false, false, false},
                                           LevelCase{"error", 1, true, false, false, false},
                                           LevelCase{"warn", 3, true, true, false, false},
                                           LevelCase{"info", 7, true, true, true, false},
                                           LevelCase{"verbose", 15, true, true, true, true},
                                           LevelCase{"debug", 15, true, true, true, true}),
                         [](const auto& info) { return std::string(info.param.level); });

// Hand-over is synchronous only when the switch is off and the level is not error.
TEST_F(LogTest, HandOverFollowsTheSwitchExceptAtLevelError) {
    struct Case {
        bool async;
        const char* level;
        bool expect_async;
    };
    const Case cases[] = {
        {true, "error", true}, {true, "warn", true},   {true, "info", true},   {true, "debug", true},
        {false, "error", true}, {false, "warn", false}, {false, "info", false}, {false, "debug", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.level) + (c.async ? " async" : " sync"));
        // A new probe for each case keeps the count at one; a shared logger would gather the
        // records of earlier cases.
        Log::remove_all_loggers();
        auto probe = std::make_shared<CaptureLogger>();
        Log::add_logger(probe);
        Log::set_async(c.async);
        Log::set_level(c.level);
        // Error is the one severity whose bit is in the mask of each level tried here, so a record
        // is due in every case.
        Log::error("probe");
        if (!c.expect_async) {
            // Read with no wait or flush on purpose: either would hide a message that was written
            // late.
            auto r = probe->records();
            ASSERT_EQ(r.size(), 1u) << "a synchronous message is written before the call returns";
            EXPECT_EQ(r[0].writer, std::this_thread::get_id());
        } else {
            ASSERT_TRUE(probe->wait_for(1));
            EXPECT_NE(probe->records()[0].writer, std::this_thread::get_id());
        }
    }
}

TEST_F(LogTest, AnUnknownLevelIsRefusedAndTheLevelKept) {
    Log::set_level("warn");
    try {
        Log::set_level("loud");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "level must be one of [:off, :error, :warn, :info, :verbose, :debug]");
    }
    EXPECT_EQ(Log::level(), "warn");
}

TEST_F(LogTest, TheLogStepRefusesAnUnknownFlagAtAnyLevel) {
    // At "off" a known flag would be dropped silently, so an exception there shows that the flag
    // is checked even when nothing can pass.
    for (const char* level : {"off", "info", "debug"}) {
        Log::set_level(level);
        try {
            Logkit::LogTestAccess::log_("trace", "x");
            FAIL() << "no exception at " << level;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "flag must be one of [:error, :warn, :info, :verbose, :debug]");
        }
    }
    // The query answers false for an unknown flag, where the log step throws.
    EXPECT_FALSE(Log::is_logging("trace"));
    Log::set_level("info");
    Logkit::LogTestAccess::log_("verbose", "dropped");
    Logkit::LogTestAccess::log_("warn", "passes");
    auto got = handed_over();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, "passes");
}

TEST_F(LogTest, ADroppedMessageCostsNoAllocation) {
    Log::set_level("warn");
    // The counter covers the whole process, so an allocation on any thread during the loop would
    // show up as well.
    long before = allocation_count();
    for (int i = 0; i < 1000; ++i) Log::info("a message that is long enough to need the heap if it were copied");
    EXPECT_EQ(allocation_count(), before);
    EXPECT_TRUE(handed_over().empty());
}

// Messages are not format texts: what the caller wrote is what the file shows.
TEST_F(LogTest, PercentSignsAndBracesArriveVerbatimInTheLogFile) {
    ScratchFolder dir;
    // The same options later build the file manager, so it looks for files where the logger wrote
    // them.
    platform::logging::RollingOptions options{dir / "log", 7, 20'000'000, 86'400, "vandrel"};
    Log::add_logger(std::make_shared<platform::logging::FileLogger>(options));
    const std::vector<std::string> messages = {"100% done", "%%", "{}", "%s", "%d of {} at 5%", "{:>8}%"};
    Log::set_level("debug");
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // The two remainders mix switch and severity: message 0 is an asynchronous warn, 1 a
        // synchronous debug, 2 an asynchronous debug, 3 a synchronous warn.
        Log::set_async(i % 2 == 0);
        if (i % 3 == 0) Log::warn(messages[i]);
        else Log::debug(messages[i]);
    }
    // Half of the messages were sent asynchronously and may still be waiting, so they must be
    // written out before the logger is removed and the file read.
    Log::flush();
    Log::remove_all_loggers();
    auto files = platform::logging::RollingFileManager(options).log_files();
    ASSERT_EQ(files.size(), 1u);
    auto lines = lines_of(read_file(files[0]));
    ASSERT_EQ(lines.size(), messages.size());
    // Matching by index also checks that synchronous and asynchronous messages keep the order they
    // were sent in.
    for (std::size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(message_of(lines[i]), messages[i]);
}

}  // namespace
