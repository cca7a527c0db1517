#include "platform/dispatch/directory_watch.h"
#include "platform/dispatch/directory_watch_faults.h"
#include "support/scratch_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "helpers.h"

namespace dispatch_test {
namespace {

namespace fs = std::filesystem;

class DirectoryWatchTest : public MainLoopTest {
protected:
    testsupport::ScratchFolder scratch{"dispatch-watch"};
    fs::path dir = scratch.path();

    void SetUp() override { std::ofstream(dir / "existing") << "old"; }

    // Lets pending events arrive and be delivered, then answers whether `count` moved.
    static bool changed(const std::atomic<int>& count, int before, double limit = 5.0) {
        return run_main_until([&] { return count.load() > before; }, limit);
    }
};

TEST_F(DirectoryWatchTest, ReportsEachKindOfChange) {
    std::atomic<int> calls{0};
    auto w = DirectoryWatch::watch(dir.string(), main_queue(), [&] { ++calls; });
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->path(), dir.string());

    struct Change {
        const char* name;
        std::function<void()> make;
    };
    const std::vector<Change> changes{
        {"create", [&] { std::ofstream(dir / "new.plist") << "x"; }},
        {"write", [&] { std::ofstream(dir / "existing", std::ios::app) << "more"; }},
        {"rename", [&] { fs::rename(dir / "new.plist", dir / "renamed.plist"); }},
        {"delete", [&] { fs::remove(dir / "renamed.plist"); }},
        {"make folder", [&] { fs::create_directory(dir / "sub"); }},
    };
    for (const auto& c : changes) {
        spin();  // deliver leftovers of the previous change first
        int before = calls;
        c.make();
        EXPECT_TRUE(changed(calls, before)) << c.name;
    }
}

TEST_F(DirectoryWatchTest, MissingPathGivesAnErrorNotAWatch) {
    for (std::string path : {(dir / "absent").string(), std::string()}) {
        std::error_code ec;
        auto w = DirectoryWatch::watch(path, main_queue(), [] {}, &ec);
        EXPECT_EQ(w, nullptr) << path;
        EXPECT_EQ(ec, std::errc::no_such_file_or_directory) << path;
    }
    EXPECT_EQ(DirectoryWatch::watch((dir / "absent").string(), nullptr, [] {}), nullptr);
}

TEST_F(DirectoryWatchTest, CancelStopsOneWatchAndLeavesOthersOfTheSameFolder) {
    std::atomic<int> first{0}, second{0};
    auto a = DirectoryWatch::watch(dir.string(), main_queue(), [&] { ++first; });
    auto b = DirectoryWatch::watch(dir.string(), main_queue(), [&] { ++second; });
    ASSERT_TRUE(a && b);
    std::ofstream(dir / "one") << "1";
    ASSERT_TRUE(changed(first, 0));
    ASSERT_TRUE(changed(second, 0));

    a->cancel();
    EXPECT_TRUE(a->is_cancelled());
    int first_before = first, second_before = second;
    std::ofstream(dir / "two") << "2";
    EXPECT_TRUE(changed(second, second_before));
    EXPECT_EQ(first.load(), first_before);

    // Cancelled while its event is already on the way: nothing is delivered.
    std::ofstream(dir / "three") << "3";
    b.reset();  // destroying the handle cancels too
    second_before = second;
    spin(10);
    EXPECT_EQ(second.load(), second_before);
}

// Two watches of one folder, one of them counting only names without a leading dot: the
// hidden names wake only the other, and the folder's own removal wakes both.
TEST_F(DirectoryWatchTest, ANameFilterLeavesOutWhatItDoesNotCount) {
    std::atomic<int> all{0}, visible{0};
    auto every = DirectoryWatch::watch(dir.string(), main_queue(), [&] { ++all; });
    auto filtered = DirectoryWatch::watch(dir.string(), main_queue(), [&] { ++visible; }, nullptr,
                                          [](std::string_view name) { return !name.starts_with('.'); });
    ASSERT_TRUE(every && filtered);

    std::ofstream(dir / ".aside") << "x";
    fs::rename(dir / ".aside", dir / ".other");
    fs::remove(dir / ".other");
    ASSERT_TRUE(changed(all, 0));
    spin(10);
    EXPECT_EQ(visible.load(), 0) << "a hidden name counted";

    // One counted name among the hidden ones is enough.
    std::ofstream(dir / ".aside") << "x";
    fs::rename(dir / ".aside", dir / "shown");
    EXPECT_TRUE(changed(visible, 0));

    spin();
    const int before = visible;
    fs::remove_all(dir);
    EXPECT_TRUE(changed(visible, before)) << "the folder went away";
}

TEST_F(DirectoryWatchTest, DeliversOnTheGivenQueue) {
    auto q = make_serial_queue("watch.serial");
    // Shared with the handler: a delivery under way when the test ends may still finish.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto on_queue = std::make_shared<std::atomic<bool>>(true);
    auto w = DirectoryWatch::watch(dir.string(), q, [=] {
        if (current_queue() != q) *on_queue = false;
        ++*calls;
    });
    ASSERT_NE(w, nullptr);
    std::ofstream(dir / "file") << "x";
    ASSERT_TRUE(changed(*calls, 0));
    EXPECT_TRUE(*on_queue);
}

TEST_F(DirectoryWatchTest, WatchedFolderRemovedIsSurvivedAndSeenByItsParent) {
    fs::create_directory(dir / "company");
    std::atomic<int> parent{0}, child{0};
    auto pw = DirectoryWatch::watch(dir.string(), main_queue(), [&] { ++parent; });
    auto cw = DirectoryWatch::watch((dir / "company").string(), main_queue(), [&] { ++child; });
    ASSERT_TRUE(pw && cw);
    fs::remove_all(dir / "company");
    EXPECT_TRUE(changed(parent, 0));
    EXPECT_TRUE(changed(child, 0));
    cw->cancel();  // the kernel already dropped this watch
    fs::create_directory(dir / "company");
    auto again = DirectoryWatch::watch((dir / "company").string(), main_queue(), [] {});
    EXPECT_NE(again, nullptr);
}

// In the support folder a member may swap any name for a link: a folder there is watched as it
// is reached from the support folder down, and one that a link leads to is not watched at all.
TEST_F(DirectoryWatchTest, AFolderOfTheSupportFolderIsNeverWatchedThroughALink) {
    testsupport::ScratchRoot tree{"dispatch-watch-tree"};
    const std::string companies = tree.support_folder() + "/companies";
    fs::create_directories(companies + "/0000100001");
    fs::create_directories(dir / "elsewhere" / "0000100001");
    std::atomic<int> calls{0};
    auto watched = DirectoryWatch::watch(companies + "/0000100001", main_queue(), [&] { ++calls; });
    ASSERT_NE(watched, nullptr);
    std::ofstream(companies + "/0000100001/0000100001.plist") << "x";
    EXPECT_TRUE(changed(calls, 0));

    fs::rename(companies, companies + ".real");
    fs::create_directory_symlink(dir / "elsewhere", companies);
    std::error_code ec;
    EXPECT_EQ(DirectoryWatch::watch(companies + "/0000100001", main_queue(), [] {}, &ec), nullptr);
    EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
}

// Without /proc a folder of the support folder has no name that leads to it alone: its path
// would follow a link above its last name, so it is not watched at all. Elsewhere the path is
// watched as given.
TEST_F(DirectoryWatchTest, WithoutProcAFolderOfTheSupportFolderIsNotWatched) {
    testsupport::ScratchRoot tree{"dispatch-watch-noproc"};
    const std::string company = tree.support_folder() + "/companies/0000100001";
    fs::create_directories(company);
    struct Restore {
        ~Restore() { set_descriptor_folder_for_tests(""); }
    } restore;
    set_descriptor_folder_for_tests((dir / "no-proc").string());
    std::error_code ec;
    EXPECT_EQ(DirectoryWatch::watch(std::vector<std::string>{tree.support_folder() + "/companies", company}, main_queue(),
                                    [] {}, &ec),
              nullptr);
    EXPECT_EQ(ec, std::errc::function_not_supported);
    std::atomic<int> calls{0};
    auto outside = DirectoryWatch::watch(dir.string(), main_queue(), [&] { ++calls; }, &ec);
    ASSERT_NE(outside, nullptr) << ec.message();
    std::ofstream(dir / "new") << "x";
    EXPECT_TRUE(changed(calls, 0));

    set_descriptor_folder_for_tests("");
    EXPECT_NE(DirectoryWatch::watch(company, main_queue(), [] {}), nullptr) << "with /proc it is watched";
}

// One watch of many folders: a change in any of them calls the handler, changes in several
// read together call it once, a folder that cannot be watched is left out, one that goes
// away leaves the others watched, and a cancel stops them all.
TEST_F(DirectoryWatchTest, OneWatchOfManyFoldersTakesTheirChangesTogether) {
    for (const char* name : {"a", "b", "c"}) fs::create_directory(dir / name);
    std::atomic<int> calls{0};
    std::error_code ec;
    auto w = DirectoryWatch::watch(std::vector<std::string>{(dir / "a").string(), (dir / "absent").string(),
                                                            (dir / "b").string(), (dir / "c").string()},
                                   main_queue(), [&] { ++calls; }, &ec);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(ec);
    EXPECT_EQ(w->folder_count(), 3u);
    EXPECT_EQ(w->path(), (dir / "a").string());

    std::ofstream(dir / "b" / "one") << "1";
    ASSERT_TRUE(changed(calls, 0)) << "a change in the second folder";
    spin();
    int before = calls;
    std::ofstream(dir / "a" / "two") << "2";
    std::ofstream(dir / "c" / "two") << "2";
    ASSERT_TRUE(changed(calls, before));
    spin(10);
    EXPECT_EQ(calls.load(), before + 1) << "changes in two folders read together are one call";

    fs::remove_all(dir / "a");
    ASSERT_TRUE(changed(calls, before + 1)) << "a folder went away";
    spin();
    before = calls;
    std::ofstream(dir / "c" / "three") << "3";
    EXPECT_TRUE(changed(calls, before)) << "the others are still watched";

    w->cancel();
    spin();
    before = calls;
    std::ofstream(dir / "b" / "four") << "4";
    std::ofstream(dir / "c" / "four") << "4";
    spin(10);
    EXPECT_EQ(calls.load(), before);
    // The folders are free for other watches.
    auto again = DirectoryWatch::watch((dir / "b").string(), main_queue(), [] {});
    EXPECT_NE(again, nullptr);

    EXPECT_EQ(DirectoryWatch::watch(std::vector<std::string>{(dir / "absent").string()}, nullptr, [] {}, &ec), nullptr);
    EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
    EXPECT_EQ(DirectoryWatch::watch(std::vector<std::string>{}, nullptr, [] {}, &ec), nullptr);
}

TEST_F(DirectoryWatchTest, FailingHandlerIsLoggedAndWatchingGoesOn) {
    std::atomic<int> calls{0};
    auto w = DirectoryWatch::watch(dir.string(), main_queue(), [&] {
        ++calls;
        throw std::runtime_error("refresh failed");
    });
    LogCapture log;
    std::ofstream(dir / "a") << "a";
    ASSERT_TRUE(changed(calls, 0));
    spin();
    int before = calls;
    std::ofstream(dir / "b") << "b";
    EXPECT_TRUE(changed(calls, before));
    EXPECT_NE(log.text().find("refresh failed"), std::string::npos);
}

}  // namespace
}  // namespace dispatch_test
