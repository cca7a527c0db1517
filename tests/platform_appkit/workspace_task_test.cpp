#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/appkit/menu.h"
#include "platform/appkit/software_update.h"
#include "platform/appkit/task.h"
#include "platform/appkit/workspace.h"
#include "platform/foundation/files.h"
#include "services_helpers.h"
#include "support/stderr_capture.h"

namespace platform::appkit {
namespace {

using ::testing::HasSubstr;
using services_test::ScopedEnv;
using services_test::TempDir;

// Installs a recording launcher for a test and puts the real one back after it.
class WorkspaceTest : public testing::Test {
protected:
    std::shared_ptr<RecordingLauncher> fake = std::make_shared<RecordingLauncher>();
    void SetUp() override { NSWorkspace::set_launcher(fake); }
    void TearDown() override { NSWorkspace::set_launcher(nullptr); }
};

TEST_F(WorkspaceTest, OpensAbsoluteURLsAndRefusesOthers) {
    auto workspace = NSWorkspace::sharedWorkspace();
    EXPECT_TRUE(workspace->openURL(http::URL::with_string("https://example.invalid/a?b=c")));
    EXPECT_FALSE(workspace->openURL(http::URL::with_string("relative/path")));
    EXPECT_FALSE(workspace->openURL(nullptr));
    fake->answer = false;
    EXPECT_FALSE(workspace->openURL(http::URL::with_string("mailto:x@example.invalid")));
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

// The real launcher, with a stand-in xdg-open that records its arguments: nothing is opened.
TEST(XdgLauncher, RunsXdgOpenWithTheTargetAsOneArgument) {
    TempDir dir;
    std::string script = dir / "xdg-open";
    ASSERT_TRUE(files::write_atomic(script, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"$(dirname \"$0\")/called\"\n"
                                            "[ \"$1\" != fail ] || exit 4\n", 0755).ok());
    ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
    XdgLauncher launcher;
    EXPECT_TRUE(launcher.open_url("https://example.invalid/a b;$(x)"));
    EXPECT_EQ(files::read(dir / "called").value(), "1\nhttps://example.invalid/a b;$(x)\n");
    testsupport::StderrCapture log;
    EXPECT_FALSE(launcher.open_file("fail", ""));
    EXPECT_THAT(log.text(), HasSubstr("exit status 4"));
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
    TempDir dir;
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

TEST(DesktopStandIns, SoftwareUpdateLogsAndProcessTransformSucceeds) {
    testsupport::StderrCapture log;
    SoftwareUpdater::sharedUpdater()->checkForUpdatesInBackground();
    SoftwareUpdater::sharedUpdater()->send("checkForUpdates:", {Value()});
    std::string text = log.text();
    EXPECT_THAT(text, HasSubstr("software update: background check"));
    EXPECT_THAT(text, HasSubstr("software update: check requested"));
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
    EXPECT_THAT(log.text(), HasSubstr("software update: check requested"));
}

}  // namespace
}  // namespace platform::appkit
