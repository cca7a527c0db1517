#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/services/bundle.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/software_update.h"
#include "platform/services/task.h"
#include "platform/services/workspace.h"
#include "platform/foundation/files.h"
#include "services_helpers.h"
#include "support/stderr_capture.h"
#include "support/wait.h"

namespace platform::appkit {

using namespace platform::services;
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using services_test::ScopedEnv;
using testsupport::ScratchFolder;

// Installs a recording launcher for a test and puts the real one back after it.
class WorkspaceTest : public testing::Test {
protected:
    std::shared_ptr<RecordingLauncher> fake = std::make_shared<RecordingLauncher>();
    void SetUp() override { NSWorkspace::set_launcher(fake); }
    void TearDown() override { NSWorkspace::set_launcher(nullptr); }
};

TEST_F(WorkspaceTest, OpensAbsoluteURLsAndRefusesOthers) {
    auto workspace = NSWorkspace::sharedWorkspace();
    EXPECT_TRUE(workspace->openURL(platform::URL::with_string("https://example.invalid/a?b=c")));
    EXPECT_FALSE(workspace->openURL(platform::URL::with_string("relative/path")));
    EXPECT_FALSE(workspace->openURL(nullptr));
    fake->answer = false;
    EXPECT_FALSE(workspace->openURL(platform::URL::with_string("mailto:x@example.invalid")));
    auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "https://example.invalid/a?b=c");
}

TEST_F(WorkspaceTest, OpensFilesWithTheDesktopHandlerOrANamedProgram) {
    auto workspace = NSWorkspace::sharedWorkspace();
    EXPECT_TRUE(workspace->openFile_withApplication("/var/log/", "Finder"));
    EXPECT_TRUE(workspace->send("openFile:withApplication:", {"/tmp", Value()}).as_bool());
    EXPECT_TRUE(workspace->openFile_withApplication("/tmp", "true"));
    testsupport::StderrCapture log;
    EXPECT_FALSE(workspace->openFile_withApplication("/tmp", "NoSuchProgram.app"));
    EXPECT_THAT(log.text(), HasSubstr("no such program"));
    auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].application, "");
    EXPECT_EQ(requests[1].application, "");
    EXPECT_THAT(requests[2].application, HasSubstr("/true"));
}

// Standard error sent to a file while it lives, readable at any time: the launcher's reaper
// thread writes its line whenever the handler ends.
class StderrFile {
public:
    explicit StderrFile(std::string path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrFile() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    // Waits up to `seconds` for the text to appear.
    bool shows(const std::string& text, double seconds = 10) const {
        return testsupport::eventually([&] {
            auto written = files::read(path_);
            return written && written->find(text) != std::string::npos;
        }, std::chrono::duration<double>(seconds));
    }

private:
    std::string path_;
    int saved_ = -1;
};

// The real launcher, with a stand-in xdg-open that records its arguments: nothing is opened.
// It never waits for the handler, which may keep a browser in the foreground for hours.
TEST(XdgLauncher, RunsXdgOpenWithTheTargetAsOneArgumentWithoutWaitingForIt) {
    ScratchFolder dir;
    std::string script = dir / "xdg-open";
    ASSERT_TRUE(files::write_atomic(script, "#!/bin/sh\n[ \"$1\" != slow ] || exec sleep 3\n"
                                            "printf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/called.new\"\n"
                                            "mv \"$(dirname \"$0\")/called.new\" \"$(dirname \"$0\")/called\"\n"
                                            "[ \"$1\" != fail ] || exit 4\n"
                                            "[ \"$1\" != gone ] || exit 2\n", 0755).ok());
    ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
    XdgLauncher launcher;
    StderrFile log(dir / "stderr");

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(launcher.open_url("slow"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << "the caller waited for the handler";

    EXPECT_TRUE(launcher.open_url("https://example.invalid/a b;$(x)"));
    testsupport::eventually([&] { return files::exists(dir / "called"); });
    auto called = files::read(dir / "called");
    ASSERT_TRUE(called) << "the handler did not run";
    EXPECT_EQ(*called, "1\nhttps://example.invalid/a b;$(x)\n");

    EXPECT_TRUE(launcher.open_file("fail", "")) << "started; its failure comes later";
    EXPECT_TRUE(log.shows("xdg-open could not open fail: the program that should open it failed"));

    // Whoever asks to be told hears how it went, in words for a person.
    struct Told {
        std::mutex m;
        std::map<std::string, std::string> outcome;  // target: "opened" or why not
    } told;
    auto tell = [&told](std::string target) {
        return [&told, target](bool opened, const std::string& why_not) {
            std::lock_guard lock(told.m);
            told.outcome[target] = opened ? "opened" : why_not;
        };
    };
    for (const char* target : {"gone", "fine"}) EXPECT_TRUE(launcher.open_file(target, "", tell(target)));
    EXPECT_FALSE(launcher.open_file("x", "no-such-handler-program", tell("x")));
    testsupport::eventually([&] {
        std::lock_guard lock(told.m);
        return told.outcome.size() == 3;
    });
    std::lock_guard lock(told.m);
    EXPECT_EQ(told.outcome, (std::map<std::string, std::string>{{"gone", "it does not exist"},
                                                                {"fine", "opened"},
                                                                {"x", "no-such-handler-program is not installed"}}));
}

// Asked to end, a task's program gets SIGTERM (it alone) and ends in its own time.
TEST(Task, TerminateAsksTheProgramToEnd) {
    ScratchFolder dir;
    const std::string ready = dir / "ready";
    auto task = runtime::make<NSTask>();
    task->setLaunchPath("/bin/sh");
    // The shell handles the signal its own way, which its exit status shows.
    task->setArguments({"-c", "sleep 30 & child=$!; trap 'kill $child; exit 7' TERM; : > \"$0\"; wait", ready});
    task->launch();
    testsupport::eventually([&] { return files::exists(ready); });
    ASSERT_TRUE(files::exists(ready)) << "the shell did not start";
    const auto start = std::chrono::steady_clock::now();
    task->send("terminate");
    task->waitUntilExit();
    EXPECT_EQ(task->terminationStatus(), 7);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    task->terminate();  // ended: nothing, and no other process is signalled
    EXPECT_EQ(task->terminationStatus(), 7);
}

TEST(Task, RunsTheProgramAndReportsItsExit) {
    auto task = runtime::make<NSTask>();
    task->setLaunchPath("/bin/sh");
    task->setArguments({"-c", "exit 3"});
    task->launch();
    EXPECT_GT(task->processIdentifier(), 0);
    task->waitUntilExit();
    EXPECT_FALSE(task->isRunning());
    EXPECT_EQ(task->terminationStatus(), 3);
    EXPECT_THROW(task->launch(), TaskError);
    EXPECT_THROW(task->setLaunchPath("/bin/true"), TaskError);
}

TEST(Task, ProgramsThatCannotStartFailAtLaunch) {
    ScratchFolder dir;
    ASSERT_TRUE(files::write_atomic(dir / "data", "not a program", 0644).ok());
    ASSERT_TRUE(files::write_atomic(dir / "garbage", "\x7f" "ELFgarbage", 0755).ok());
    struct Case {
        std::string path;
        const char* says;
    };
    const Case cases[] = {
        {"", "launch path not set"},
        {dir / "missing", "launch path not accessible"},
        {dir / "data", "not an executable file"},
        {dir.path(), "not an executable file"},
        {dir / "garbage", "launch failed"},
    };
    for (const auto& c : cases) {
        auto task = runtime::make<NSTask>();
        task->setLaunchPath(c.path);
        try {
            task->launch();
            ADD_FAILURE() << c.path;
        } catch (const TaskError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.says)) << c.path;
        }
        EXPECT_FALSE(task->isRunning());
        EXPECT_THROW(task->terminationStatus(), TaskError);
    }
}

TEST(Task, StatusIsRefusedWhileRunning) {
    auto task = runtime::make<NSTask>();
    task->send("setLaunchPath:", {"/bin/sleep"});
    task->send("setArguments:", {Value::array({"0.2"})});
    task->send("launch");
    EXPECT_TRUE(task->isRunning());
    EXPECT_THROW(task->terminationStatus(), TaskError);
    task->send("waitUntilExit");
    EXPECT_EQ(task->send("terminationStatus"), Value(0));
}

// The background check notes in the log that there is nothing to check; the menu's check tells
// the person in an alert (written to the log here, without a screen) where updates come from.
TEST(DesktopStandIns, SoftwareUpdateLogsAndProcessTransformSucceeds) {
    {
        testsupport::StderrCapture log;
        SoftwareUpdater::sharedUpdater()->checkForUpdatesInBackground();
        const std::string text = log.text();
        EXPECT_THAT(text, HasSubstr("software update: background check"));
        EXPECT_THAT(text, Not(HasSubstr("alert")));
    }
    auto bundle = std::make_shared<NSBundle>("/nowhere/Tessaly.app", Value::dictionary({{"CFBundleName", "Tessaly"}}));
    NSBundle::set_main_bundle(bundle);
    testsupport::StderrCapture log;
    SoftwareUpdater::sharedUpdater()->send("checkForUpdates:", {Value()});
    NSBundle::set_main_bundle(nullptr);
    EXPECT_THAT(log.text(), HasSubstr("alert without a screen, answered as aborted: Tessaly is updated with the system's "
                                      "packages. \xE2\x80\x94 A newer version comes with the system's software updates"));
    EXPECT_EQ(TransformProcessType(kCurrentProcess, kProcessTransformToForegroundApplication), 0);
}

TEST(DesktopStandIns, AnUpdaterMadeAsAMenuTargetOutlivesItsMaker) {
    // The menu's "Check for updates…" item gets a new updater as its target and holds it
    // weakly; the updater must still be there when the item is chosen.
    auto menu = std::make_shared<NSMenu>();
    auto item = std::make_shared<NSMenuItem>();
    item->initWithTitle_action_keyEquivalent("Check for updates\u2026", std::nullopt, "");
    item->setTarget(runtime::as_runtime_object(runtime::send(SoftwareUpdater::runtime_class().value(), "new")));
    item->setAction("checkForUpdates:");
    menu->addItem(item);
    EXPECT_EQ(item->target(), SoftwareUpdater::sharedUpdater());
    testsupport::StderrCapture log;
    EXPECT_TRUE(menu->performActionForItemAtIndex(0));
    EXPECT_THAT(log.text(), HasSubstr("is updated with the system's packages"));
}

}  // namespace
}  // namespace platform::appkit
