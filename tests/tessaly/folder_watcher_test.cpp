// The folder watcher on its own: what starts it, what stops it, what it tells its delegate and
// what it does not keep alive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "platform/runtime/binding.h"
#include "tessaly/platform/folder_watcher.h"

namespace app_test {
namespace {

// Counts the refreshes it is asked for.
class RefreshCounter : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    int refreshes = 0;
};

const runtime::Class& RefreshCounter::runtime_class() {
    static const runtime::Class& cls = runtime::ClassBuilder<RefreshCounter>("TestRefreshCounter", runtime::Object::runtime_class())
                                           .method("refresh_table", [](RefreshCounter& c) { ++c.refreshes; })
                                           .build();
    return cls;
}

class FolderWatcherTest : public AppTest {
protected:
    std::shared_ptr<RefreshCounter> counter = runtime::make<RefreshCounter>();
    std::shared_ptr<tessaly::FolderWatcher> watcher = runtime::make<tessaly::FolderWatcher>();
    std::string first, second;
    int files = 0;

    void SetUp() override {
        AppTest::SetUp();
        first = root + "/first";
        second = root + "/second";
        std::filesystem::create_directories(first);
        std::filesystem::create_directories(second);
        watcher->setDelegate(counter);
    }
    void TearDown() override {
        watcher->stopWatching();
        AppTest::TearDown();
    }
    void write_into(const std::string& folder) { std::ofstream(folder + "/file" + std::to_string(++files)) << "x"; }
    // A write reaches the delegate within the time allowed, or not at all: a quiet spell of a
    // fraction of a second stands for "never".
    bool refreshed_after_write_into(const std::string& folder, double seconds = 5) {
        int before = counter->refreshes;
        write_into(folder);
        return run_until([&] { return counter->refreshes > before; }, seconds);
    }
};

TEST_F(FolderWatcherTest, AWriteInTheFolderAsksTheDelegateToRefresh) {
    watcher->startWatching(Value(first));
    ASSERT_TRUE(watcher->is_watching());
    EXPECT_TRUE(refreshed_after_write_into(first));
    EXPECT_FALSE(refreshed_after_write_into(second, 0.3)) << "another folder says nothing";
}

TEST_F(FolderWatcherTest, ASecondStartIsIgnoredAndARestartAfterAStopWorks) {
    watcher->startWatching(Value(first));
    watcher->startWatching(Value(second));
    EXPECT_FALSE(refreshed_after_write_into(second, 0.3)) << "the second start changed nothing";
    EXPECT_TRUE(refreshed_after_write_into(first)) << "the first folder is still watched";

    watcher->stopWatching();
    EXPECT_FALSE(watcher->is_watching());
    EXPECT_FALSE(refreshed_after_write_into(first, 0.3)) << "stopped";
    watcher->stopWatching();  // a second stop is harmless

    watcher->startWatching(Value(second));
    ASSERT_TRUE(watcher->is_watching());
    EXPECT_TRUE(refreshed_after_write_into(second)) << "started again, on the new path";
}

TEST_F(FolderWatcherTest, AListOfFoldersIsWatchedFolderByFolder) {
    watcher->startWatching(Value::array({Value(first), Value(root + "/missing"), Value(second)}));
    ASSERT_TRUE(watcher->is_watching());
    EXPECT_EQ(watcher->folder_count(), 2u) << "the missing folder is left out";
    EXPECT_TRUE(refreshed_after_write_into(first));
    EXPECT_TRUE(refreshed_after_write_into(second));
    watcher->stopWatching();
    EXPECT_EQ(watcher->folder_count(), 0u);
    EXPECT_FALSE(refreshed_after_write_into(second, 0.3)) << "stopped";
}

TEST_F(FolderWatcherTest, AMissingOrNoPathDoesNothing) {
    for (const Value& path : {Value(root + "/missing"), Value(), Value::array({Value(root + "/missing")})}) {
        SCOPED_TRACE(path.describe());
        watcher->startWatching(path);
        EXPECT_FALSE(watcher->is_watching());
    }
    // Nothing was left half started: a real folder can still be watched.
    watcher->startWatching(Value(first));
    EXPECT_TRUE(watcher->is_watching());
    EXPECT_TRUE(refreshed_after_write_into(first));
}

TEST_F(FolderWatcherTest, TheDelegateIsNotKeptAlive) {
    std::weak_ptr<RefreshCounter> watch = counter;
    watcher->startWatching(Value(first));
    counter.reset();
    EXPECT_TRUE(watch.expired()) << "the watcher holds its delegate weakly";
    EXPECT_FALSE(watcher->delegate());
    write_into(first);
    run_until([] { return false; }, 0.3);  // the write arrives with no one to tell
    EXPECT_TRUE(watcher->is_watching());
}

}  // namespace
}  // namespace app_test
