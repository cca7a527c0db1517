/*
 * Drives RollingFileManager against real scratch folders: a test sets limits on file count, size
 * and age, writes short numbered lines, then compares the file names and contents left on disk.
 * The time of each line is passed to write() by hand, so days can go by in a test without waiting,
 * and the expected names follow from base_time(). Tests call flush() before reading files that a
 * live manager still holds. Later cases cover restarts, names already in the folder, folders that
 * cannot be used and options that are refused.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "platform/logging/file_logger.h"
#include "platform_logging/capture.h"
#include "support/as_nobody.h"

using platform::logging::RollingFileManager;
using platform::logging::RollingOptions;
using namespace logging_test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// 2026-12-12 06:15:00 local time.
RollingFileManager::Clock::time_point base_time() {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 12;
    tm.tm_hour = 6;
    tm.tm_min = 15;
    // A negative value leaves it to mktime to decide whether summer time applies on that date. A
    // fixed zero could move the hour in zones that have summer time in December, and the expected
    // names contain 06-15-00.
    tm.tm_isdst = -1;
    return RollingFileManager::Clock::from_time_t(std::mktime(&tm));
}

std::string name_of(const std::string& path) { return fs::path(path).filename().string(); }

// Keeps the order of log_files(), so comparing the result checks the order of the files as well as
// their names.
std::vector<std::string> names(const RollingFileManager& m) {
    std::vector<std::string> out;
    for (const auto& p : m.log_files()) out.push_back(name_of(p));
    return out;
}

// "line 00\n": eight bytes each.
std::string line(int i) {
    // The size limits 8, 16 and 24 used below count on exactly eight bytes a line, which holds for
    // i from 0 to 99.
    char buf[16];
    std::snprintf(buf, sizeof buf, "line %02d\n", i);
    return buf;
}

class RollingTest : public ::testing::Test {
protected:
    ScratchFolder dir;
    // The frequency is in seconds, so 86'400 is one day. The log folder below the scratch folder
    // is not made here; tests that need it beforehand create it themselves.
    RollingOptions options(std::size_t files, std::uint64_t size, double frequency) {
        return RollingOptions{dir / "log", files, size, frequency, "vandrel"};
    }
};

TEST_F(RollingTest, FolderIsCreatedAndTheFileNamedAfterProgramAndStartTime) {
    RollingOptions o = options(7, 20'000'000, 86'400);
    // Neither level of this path exists yet, so the missing parent must be created too.
    o.folder = dir / "Tessaly/log";
    RollingFileManager m(o);
    // Building the manager starts no file. The first write does, and its time gives the name.
    EXPECT_TRUE(m.current_file().empty());
    ASSERT_TRUE(m.write(line(1), base_time()));
    m.flush();
    EXPECT_EQ(names(m), std::vector<std::string>{"vandrel 2026-12-12 06-15-00.log"});
    EXPECT_EQ(m.current_file(), o.folder + "/vandrel 2026-12-12 06-15-00.log");
    EXPECT_EQ(read_file(m.current_file()), line(1));
}

TEST_F(RollingTest, RollsBySizeAndKeepsOnlyTheNewestFiles) {
    // 24 bytes hold three lines; twelve lines make four files, of which three are kept.
    RollingFileManager m(options(3, 24, 86'400));
    for (int i = 0; i < 12; ++i) ASSERT_TRUE(m.write(line(i), base_time() + std::chrono::seconds(i)));
    m.flush();
    auto files = m.log_files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(read_file(files[0]), line(3) + line(4) + line(5));
    EXPECT_EQ(read_file(files[1]), line(6) + line(7) + line(8));
    EXPECT_EQ(read_file(files[2]), line(9) + line(10) + line(11));
    EXPECT_EQ(files[2], m.current_file());
}

TEST_F(RollingTest, RollsWhenTheFileHasBeenInUseForTheFrequency) {
    // Age counts from the start of the file, not from its last write. The line at 10s is exactly
    // 10 old and rolls; the one at 19s is 9 into the second file and stays; the one at 25s is 15
    // in and rolls. The third name carries 25, the time of the write, not 20, when the file fell
    // due.
    RollingFileManager m(options(5, 20'000'000, 10));
    ASSERT_TRUE(m.write(line(0), base_time()));
    ASSERT_TRUE(m.write(line(1), base_time() + 9s));
    ASSERT_TRUE(m.write(line(2), base_time() + 10s));
    ASSERT_TRUE(m.write(line(3), base_time() + 19s));
    ASSERT_TRUE(m.write(line(4), base_time() + 25s));
    m.flush();
    EXPECT_EQ(names(m), (std::vector<std::string>{"vandrel 2026-12-12 06-15-00.log", "vandrel 2026-12-12 06-15-10.log",
                                                  "vandrel 2026-12-12 06-15-25.log"}));
    auto files = m.log_files();
    EXPECT_EQ(read_file(files[0]), line(0) + line(1));
    EXPECT_EQ(read_file(files[1]), line(2) + line(3));
}

TEST_F(RollingTest, FilesStartedWithinOneSecondGetNumberedNamesInOrder) {
    RollingFileManager m(options(3, 8, 86'400));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(m.write(line(i), base_time()));
    m.flush();
    // Numbers go on rising although the unnumbered file and (2) have been pruned. Reusing a freed
    // name would put a new file before older ones.
    EXPECT_EQ(names(m),
              (std::vector<std::string>{"vandrel 2026-12-12 06-15-00 (3).log", "vandrel 2026-12-12 06-15-00 (4).log",
                                        "vandrel 2026-12-12 06-15-00 (5).log"}));
    EXPECT_EQ(read_file(m.log_files().back()), line(4));
}

TEST_F(RollingTest, ALineLongerThanTheMaximumGetsAFileOfItsOwn) {
    RollingFileManager m(options(5, 10, 86'400));
    std::string long_line(25, 'x');
    long_line += '\n';
    // Eight bytes are in the file when the 26-byte line arrives. It is written whole, not split at
    // 10, and the next line starts a third file.
    ASSERT_TRUE(m.write(line(0), base_time()));
    ASSERT_TRUE(m.write(long_line, base_time() + 1s));
    ASSERT_TRUE(m.write(line(1), base_time() + 2s));
    m.flush();
    auto files = m.log_files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(read_file(files[1]), long_line);
}

// A program that runs often (the agent runs hourly) must not spend one kept file per run.
TEST_F(RollingTest, ANewRunContinuesTheNewestFileWhileItIsYoungAndSmall) {
    struct Case {
        const char* name;
        std::chrono::seconds restart_after;
        std::uint64_t max_size;
        std::size_t expected_files;
    };
    // The first run writes two lines, 16 bytes, so a limit of 16 is already reached while 1000
    // leaves room. An age of exactly 86'400 seconds counts as too old, as it does within a single
    // run.
    const Case cases[] = {
        {"young and small: continued", 3600s, 1000, 1},
        {"as old as the frequency: new file", 86'400s, 1000, 2},
        {"full: new file", 60s, 16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        RollingOptions o{scratch / "log", 7, c.max_size, 86'400, "vandrel"};
        {
            // The inner scope destroys the first manager before the second looks at the folder, as
            // with successive runs. There is no flush() here, so destruction must leave both lines
            // on disk.
            RollingFileManager first(o);
            ASSERT_TRUE(first.write(line(0), base_time()));
            ASSERT_TRUE(first.write(line(1), base_time()));
        }
        RollingFileManager second(o);
        ASSERT_TRUE(second.write(line(2), base_time() + c.restart_after));
        second.flush();
        auto files = second.log_files();
        ASSERT_EQ(files.size(), c.expected_files);
        EXPECT_EQ(read_file(files.front()), line(0) + line(1) + (c.expected_files == 1 ? line(2) : ""));
    }
}

TEST_F(RollingTest, OtherProgramsFilesAreNeitherCountedNorRemoved) {
    fs::create_directories(dir / "log");
    // Each name misses the pattern in one way: another program, no date, another extension, a
    // letter in the day.
    const std::vector<std::string> foreign = {"Tessaly 2026-12-12 06-00-00.log", "vandrel notes.txt",
                                              "vandrel 2026-12-12 06-00-00.txt", "vandrel 2026-12-1x 06-00-00.log"};
    for (const auto& f : foreign) std::ofstream(dir / ("log/" + f)) << "keep\n";
    // With one file kept and one line to a file, four writes prune three times. The foreign names
    // carry earlier times or none, so the loop below would show any that were taken for old logs.
    RollingFileManager m(options(1, 8, 86'400));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(m.write(line(i), base_time() + std::chrono::seconds(i)));
    m.flush();
    EXPECT_EQ(m.log_files().size(), 1u);
    for (const auto& f : foreign) EXPECT_TRUE(fs::exists(dir / ("log/" + f))) << f;
}

TEST_F(RollingTest, AClockThatWentBackNamesTheNewFileForItsStartAndKeepsIt) {
    // Every line fills a file, so the third write must roll, and with two kept something must go:
    // the file of 06-15-00.
    RollingFileManager m(options(2, 8, 86'400));
    ASSERT_TRUE(m.write(line(0), base_time()));
    ASSERT_TRUE(m.write(line(1), base_time() + 1s));
    ASSERT_TRUE(m.write(line(2), base_time() - 3600s));
    m.flush();
    EXPECT_EQ(name_of(m.current_file()), "vandrel 2026-12-12 05-15-00.log");
    EXPECT_EQ(read_file(m.current_file()), line(2));
    // The file removed is the oldest one written, not the new one its name sorts first.
    EXPECT_EQ(names(m), (std::vector<std::string>{"vandrel 2026-12-12 05-15-00.log", "vandrel 2026-12-12 06-15-01.log"}));
}

// Any member of the administrators' group may plant names in the log folder. Whatever is
// there, each run logs into a file named for its own start (or continues the newest file it
// started), and the limit on files holds.
TEST_F(RollingTest, PlantedNamesNeitherTakeTheLogNorEscapePruning) {
    const std::string far_future = "vandrel 9999-12-31 23-59-59 (999999).log";
    struct Case {
        const char* name;
        std::vector<std::string> planted;
        std::vector<std::chrono::seconds> runs;  // after base_time(), each by a new manager
        std::string last_file;                   // the one the last run wrote into
        std::vector<std::string> left;           // every file in the folder afterwards
    };
    // All cases keep three files. In the second, the planted file of 12-11 is exactly a day old at
    // the first run, so it is not continued; each run then adds a file and pushes out one
    // far-future name. In the third, the counter of thirty digits exceeds any 64-bit integer and
    // must still be recognised.
    const Case cases[] = {
        {"a far-future name is not continued, nor does it name the next file",
         {far_future},
         {0s, 86'400s},
         "vandrel 2026-12-13 06-15-00.log",
         {"vandrel 2026-12-12 06-15-00.log", "vandrel 2026-12-13 06-15-00.log", far_future}},
        {"far-future names are pruned first",
         {far_future, "vandrel 9999-12-31 23-59-59 (1000000).log", "vandrel 2026-12-11 06-15-00.log"},
         {0s, 86'400s},
         "vandrel 2026-12-13 06-15-00.log",
         {"vandrel 2026-12-11 06-15-00.log", "vandrel 2026-12-12 06-15-00.log", "vandrel 2026-12-13 06-15-00.log"}},
        {"counters of any length are counted and pruned",
         {"vandrel 2026-12-10 06-15-00 (1000000).log", "vandrel 2026-12-10 06-15-00 (123456789012345678901234567890).log",
          "vandrel 2026-12-11 06-15-00 (2).log"},
         {0s},
         "vandrel 2026-12-12 06-15-00.log",
         {"vandrel 2026-12-10 06-15-00 (123456789012345678901234567890).log", "vandrel 2026-12-11 06-15-00 (2).log",
          "vandrel 2026-12-12 06-15-00.log"}},
        {"the newest file started by now is continued past a far-future one",
         {far_future, "vandrel 2026-12-12 05-15-00.log"},
         {0s},
         "vandrel 2026-12-12 05-15-00.log",
         {"vandrel 2026-12-12 05-15-00.log", far_future}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        fs::create_directories(scratch / "log");
        // Planted files are empty, so a continued one also ends up holding just line(1).
        for (const auto& name : c.planted) std::ofstream(scratch / ("log/" + name)).close();
        std::string last;
        for (const auto after : c.runs) {
            RollingFileManager run(RollingOptions{scratch / "log", 3, 1000, 86'400, "vandrel"});
            ASSERT_TRUE(run.write(line(1), base_time() + after));
            run.flush();
            last = run.current_file();
        }
        EXPECT_EQ(name_of(last), c.last_file);
        EXPECT_EQ(read_file(last), line(1));
        std::vector<std::string> left;
        // Reads the folder itself rather than log_files(), so a file the manager overlooks still
        // shows. Directory order is unspecified, hence the sort; the expected lists must be
        // written in sorted order.
        for (const auto& e : fs::directory_iterator(scratch / "log")) left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, c.left);
    }
}

TEST_F(RollingTest, AnUnusableFolderIsReportedOnceAndDoesNotStopTheProgram) {
    // A folder below a regular file cannot be made, not even by root.
    std::ofstream(dir / "plain") << "x";
    RollingOptions o = options(5, 1000, 86'400);
    o.folder = dir / "plain/log";
    RollingFileManager m(o);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(m.write(line(0), base_time()));
    EXPECT_FALSE(m.write(line(1), base_time() + 1s));
    EXPECT_FALSE(m.write(line(2), base_time() + 120s));
    m.flush();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot open the log folder"), std::string::npos) << err;
    EXPECT_NE(err.find("Not a directory"), std::string::npos) << "the cause is said: " << err;
    // First and last position agree only if the phrase occurs once; the check for the full message
    // above rules out its absence.
    EXPECT_EQ(err.find("log folder"), err.rfind("log folder")) << "reported more than once: " << err;
    EXPECT_TRUE(m.current_file().empty());

    // Once the folder can be made, writing resumes after the retry interval.
    fs::remove(dir / "plain");
    fs::create_directory(dir / "plain");
    EXPECT_TRUE(m.write(line(3), base_time() + 240s));
    m.flush();
    ASSERT_EQ(m.log_files().size(), 1u);
    // The three refused lines are not kept for later: only the line written after recovery is in
    // the file.
    EXPECT_EQ(read_file(m.log_files()[0]), line(3));
}

TEST_F(RollingTest, AFolderWithoutWritePermissionIsReported) {
    // Root may write anywhere: the writer is the user nobody, who may enter the folder only.
    fs::create_directories(dir / "log");
    // The other user must be able to pass through the scratch folder, or the failure would come
    // before the attempt to create a file and give another message.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    // Reading and entering are allowed but not writing, so the folder opens and only creating the
    // file fails.
    fs::permissions(dir / "log", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const auto ran = testsupport::as_nobody([&] {
        RollingFileManager m(options(5, 1000, 86'400));
        return m.write(line(0), base_time()) ? std::string("the line was written") : std::string();
    });
    if (!ran.ran) GTEST_SKIP() << "no user nobody to write as";
    EXPECT_EQ(ran.answer, "");
    EXPECT_NE(ran.error.find("cannot create the log file"), std::string::npos) << ran.error;
    EXPECT_NE(ran.error.find("Permission denied"), std::string::npos) << ran.error;
    EXPECT_TRUE(fs::is_empty(dir / "log"));
}

TEST(RollingOptionsTest, FiguresOutOfRangeAreRefused) {
    // Each row breaks one rule: empty folder, no files, no size, zero frequency, negative
    // frequency.
    const RollingOptions bad[] = {
        {"", 5, 100, 10, "p"},
        {"/tmp/x", 0, 100, 10, "p"},
        {"/tmp/x", 5, 0, 10, "p"},
        {"/tmp/x", 5, 100, 0, "p"},
        {"/tmp/x", 5, 100, -1, "p"},
    };
    // The braces matter: with parentheses the statement would declare a new variable o instead of
    // passing this one to the constructor.
    for (const auto& o : bad) EXPECT_THROW(RollingFileManager{o}, std::invalid_argument);
}

}  // namespace
