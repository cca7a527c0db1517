// Launching the application: the log it sets up, the status window it shows, the menu bar it
// builds and what the menus reach, quitting with the last window, and the process helpers.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "platform/appkit/log.h"
#include "platform/appkit/software_update.h"
#include "platform/logging/console_logger.h"
#include "platform/logging/file_logger.h"
#include "tessaly/app_delegate.h"
#include "tessaly/platform/fg.h"

namespace app_test {
namespace {

class AppStartupTest : public AppTest {
protected:
    std::shared_ptr<tessaly::AppDelegate> delegate;
    std::vector<std::shared_ptr<platform::logging::Logger>> loggers_before;

    void launch_app() {
        loggers_before = Log::all_loggers();
        delegate = runtime::make<tessaly::AppDelegate>();
        NSApp()->setDelegate(delegate);
        NSApp()->finishLaunching();
        controller = delegate->controller();
        ASSERT_TRUE(controller);
        controller->set_edit_controller(editor);
    }
    void TearDown() override {
        // The loggers the launch added go with the test.
        for (const auto& logger : Log::all_loggers())
            if (std::find(loggers_before.begin(), loggers_before.end(), logger) == loggers_before.end())
                Log::remove_logger(logger);
        AppTest::TearDown();
    }
    std::shared_ptr<NSMenu> submenu(const std::string& title) const {
        auto item = delegate->mainMenu()->itemWithTitle(title);
        return item ? item->submenu() : nullptr;
    }
};

TEST_F(AppStartupTest, LaunchSetsUpTheLogAndShowsTheStatusWindow) {
    make_company("0000100001", "a@example.com");
    launch_app();

    auto loggers = Log::all_loggers();
    ASSERT_EQ(loggers.size(), loggers_before.size() + 2);
    auto file = std::dynamic_pointer_cast<platform::logging::FileLogger>(loggers[loggers.size() - 2]);
    ASSERT_TRUE(file) << "the file logger first";
    EXPECT_TRUE(std::dynamic_pointer_cast<platform::logging::ConsoleLogger>(loggers.back())) << "then the console";
    const auto& options = file->manager().options();
    EXPECT_EQ(options.folder, root + "/Library/Application Support/Tessaly/log/");
    EXPECT_EQ(options.max_files, 5u);
    EXPECT_EQ(options.max_file_size, 20'000'000u);
    EXPECT_EQ(options.rolling_frequency, 432'000);
    EXPECT_EQ(Log::level(), "warn");
    Log::warn("after launch");
    Log::flush();
    std::string written;
    for (const auto& path : file->manager().log_files()) written += platform::files::read(path).value();
    EXPECT_NE(written.find("after launch"), std::string::npos);
    EXPECT_EQ(written.find("Building UI"), std::string::npos);

    auto window = controller->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(NSApp()->keyWindow(), window);
    EXPECT_TRUE(NSApp()->isActive());
    const CGRect screen = NSScreen::mainScreen()->frame();
    EXPECT_NEAR(window->frame().origin.x + window->frame().size.width / 2, screen.size.width / 2, 1) << "centred";
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(NSApp()->mainMenu(), delegate->mainMenu());
}

TEST_F(AppStartupTest, ClosingTheStatusWindowQuits) {
    launch_app();
    EXPECT_TRUE(delegate->applicationShouldTerminateAfterLastWindowClosed(Value()));
    controller->window()->performClose();
    EXPECT_TRUE(run_until([] { return NSApp()->is_terminated(); }));
}

TEST_F(AppStartupTest, MenuBarHoldsSixMenusAndItsItemsReachTheirReceivers) {
    launch_app();
    std::vector<std::string> titles;
    for (const auto& item : delegate->mainMenu()->itemArray()) titles.push_back(item->title());
    EXPECT_EQ(titles, (std::vector<std::string>{"Tessaly", "File", "Edit", "View", "Window", "Help"}));

    auto app_menu = submenu("Tessaly");
    for (const char* title : {"About Tessaly", "Hide Tessaly", "Quit Tessaly"}) EXPECT_TRUE(app_menu->itemWithTitle(title)) << title;
    EXPECT_TRUE(submenu("Help")->itemWithTitle("Tessaly Help"));
    EXPECT_EQ(NSApp()->servicesMenu(), app_menu->itemWithTitle("Services")->submenu());
    EXPECT_EQ(NSApp()->windowsMenu(), submenu("Window"));
    EXPECT_EQ(NSApp()->helpMenu(), submenu("Help"));

    // Find, Spelling and Grammar and Speech only as the Edit menu's last three entries.
    auto edit = submenu("Edit");
    std::vector<std::string> last_three;
    for (NSInteger i = edit->numberOfItems() - 3; i < edit->numberOfItems(); ++i) last_three.push_back(edit->itemAtIndex(i)->title());
    EXPECT_EQ(last_three, (std::vector<std::string>{"Find", "Spelling and Grammar", "Speech"}));
    for (const char* title : {"Find", "Spelling and Grammar", "Speech"}) EXPECT_FALSE(delegate->mainMenu()->itemWithTitle(title));

    struct KeyCase {
        const char* menu;
        const char* title;
        const char* key;
        NSUInteger mask;
    };
    const NSUInteger command_option = NSCommandKeyMask | NSAlternateKeyMask;
    for (const KeyCase& c : {KeyCase{"Tessaly", "Hide Others", "H", command_option},
                             KeyCase{"Edit", "Paste and Match Style", "V", command_option},
                             KeyCase{"View", "Show Toolbar", "t", command_option}, KeyCase{"Edit", "Redo", "Z", NSCommandKeyMask},
                             KeyCase{"Window", "View Logs", "l", NSCommandKeyMask}, KeyCase{"Tessaly", "Preferences", ",", NSCommandKeyMask}}) {
        auto item = submenu(c.menu)->itemWithTitle(c.title);
        ASSERT_TRUE(item) << c.title;
        EXPECT_EQ(item->keyEquivalent(), c.key) << c.title;
        EXPECT_EQ(item->keyEquivalentModifierMask(), c.mask) << c.title;
    }
    auto find_previous = edit->itemWithTitle("Find")->submenu()->itemWithTitle("Find Previous");
    EXPECT_EQ(find_previous->keyEquivalent(), "G");

    auto updates = app_menu->itemWithTitle("Check for updates\xE2\x80\xA6");
    ASSERT_TRUE(updates);
    EXPECT_EQ(updates->target(), platform::appkit::SoftwareUpdater::sharedUpdater()) << "a fixed target, not the chain";
    EXPECT_EQ(updates->action(), "checkForUpdates:");

    // Command-L travels the responder chain to the delegate, which shows the log folder.
    EXPECT_TRUE(NSApp()->mainMenu()->performKeyEquivalent("l", NSCommandKeyMask));
    auto requests = launcher->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, "file");
    EXPECT_EQ(requests[0].target, root + "/Library/Application Support/Tessaly/log/");

    // "Uninstall…" reaches the status window's controller.
    auto uninstall = app_menu->itemWithTitle("Uninstall\xE2\x80\xA6");
    ASSERT_TRUE(uninstall && !uninstall->target());
    EXPECT_TRUE(app_menu->performActionForItemAtIndex(app_menu->indexOfItem(uninstall)));
    requests = launcher->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "https://www.korvanemonitoring.com/tessaly-tool/#removal");
}

TEST_F(AppStartupTest, RelaunchAsAdministratorLogsItsOutcomeAndQuitsEitherWay) {
    struct Case {
        const char* elevator;
        const char* logged;
    };
    for (const Case c : {Case{"/bin/false", "failure!"}, Case{"/bin/true", "success!"},
                         Case{"/nonexistent/pkexec", "failure!"}}) {
        SCOPED_TRACE(c.elevator);
        NSApplication::reset();
        std::vector<std::string> lines;
        set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
        tessaly::FG::bring_to_front();  // a process here is in front already: nothing to see
        tessaly::FG::run_app_with_root(c.elevator);
        EXPECT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.logged);
        EXPECT_FALSE(NSApp()->is_terminated()) << "not inside the call";
        EXPECT_TRUE(run_until([] { return NSApp()->is_terminated(); }));
        set_log_sink({});
    }
    auto arguments = tessaly::FG::relaunch_arguments();
    ASSERT_GE(arguments.size(), 3u);
    EXPECT_EQ(arguments.front(), "env");
    EXPECT_EQ(arguments[arguments.size() - 2], root + "/Applications/Tessaly.app/Contents/MacOS/Tessaly");
    EXPECT_EQ(arguments.back(), "--authed");
}

}  // namespace
}  // namespace app_test
