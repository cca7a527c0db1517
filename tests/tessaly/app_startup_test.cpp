// Launching the application: the log it sets up, the status window it shows, the menu bar it
// builds and what the menus reach, quitting with the last window, and the process helpers.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "platform_appkit/services_helpers.h"
#include "platform/services/log.h"
#include "platform/appkit/software_update.h"
#include "platform/logging/console_logger.h"
#include "platform/logging/file_logger.h"
#include "tessaly/app_delegate.h"
#include "tessaly/diagnostics/describe_windows.h"
#include "tessaly/platform/fg.h"

namespace app_test {
namespace {

// Launches the application delegate on the test application and checks the effects from outside:
// loggers, windows, menus, requests to the launcher and alerts at the presenter. Most tests begin
// with launch_app(), which records the loggers, installs the delegate, finishes launching and
// gives the resulting controller the fixture's editor; the tests then read that shared state.
// TearDown takes the sinks of a launch out of the shared log again, so one test's launch does not
// alter the counts of the next. Effects that come through the run loop are awaited with run_until
// or spin. The two relaunch tests reset the application instead of launching it.
class AppStartupTest : public AppTest {
protected:
    // Set before finishLaunching() runs, so code called during the launch, such as a peer of the
    // application, can already ask it for its controller and menus.
    std::shared_ptr<tessaly::AppDelegate> delegate;
    // The loggers registered before the launch, compared by pointer in TearDown to tell which ones
    // the launch added.
    std::vector<std::shared_ptr<platform::logging::Logger>> loggers_before;

    void launch_app() {
        // Must come before finishLaunching(): a snapshot taken later would count the new sinks as
        // old ones, and TearDown would leave them registered.
        loggers_before = Log::all_loggers();
        delegate = runtime::make<tessaly::AppDelegate>();
        NSApp()->setDelegate(delegate);
        NSApp()->finishLaunching();
        // Fills the controller member that the tests and fixture share; the delegate has one only
        // once launching has finished its steps.
        controller = delegate->controller();
        ASSERT_TRUE(controller);
        controller->set_edit_controller(editor);
    }
    void TearDown() override {
        // The loggers the launch added go with the test.
        for (const auto& logger : Log::all_loggers())
            if (std::find(loggers_before.begin(), loggers_before.end(), logger) == loggers_before.end())
                Log::remove_logger(logger);
        // The base class goes last, so the loggers are removed while the fixture is still whole.
        AppTest::TearDown();
    }
    // Looks among the menu bar's own entries only, so a nested menu such as Find has to be reached
    // through the Edit menu. Gives null both for an unknown title and for an entry without a
    // submenu.
    std::shared_ptr<NSMenu> submenu(const std::string& title) const {
        auto item = delegate->mainMenu()->itemWithTitle(title);
        return item ? item->submenu() : nullptr;
    }
};

TEST_F(AppStartupTest, LaunchSetsUpTheLogAndShowsTheStatusWindow) {
    make_company("0000100001", "a@example.com");
    launch_app();

    auto loggers = Log::all_loggers();
    // An ASSERT, because the next lines index from the end: with two loggers added there are at
    // least two, and size() - 2 cannot wrap below zero.
    ASSERT_EQ(loggers.size(), loggers_before.size() + 2);
    // New loggers are expected at the end of the list in the order they were added. With one
    // logger before the launch there are three now: index 1 is the file logger and index 2 the
    // console.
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
    // Flushed before the files are read, so that a line still waiting in the logger is not taken
    // for a missing one.
    Log::flush();
    std::string written;
    // Reads every file the manager lists, since the text looked for need not be in one particular
    // file.
    for (const auto& path : file->manager().log_files()) written += platform::files::read(path).value();
    EXPECT_NE(written.find("after launch"), std::string::npos);
    // The file has to hold the warning but not this text: at level "warn" the launch leaves no
    // such line behind.
    EXPECT_EQ(written.find("Building UI"), std::string::npos);

    auto window = controller->window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(NSApp()->keyWindow(), window);
    EXPECT_TRUE(NSApp()->isActive());
    const CGRect screen = NSScreen::mainScreen()->frame();
    // Compares middle with middle: on a screen 1000 wide, a window 400 wide at x 300 has its
    // middle at 300 + 200 = 500, which is 1000 / 2. The tolerance of 1 allows for an origin
    // rounded to a whole point. Only the horizontal position is checked.
    EXPECT_NEAR(window->frame().origin.x + window->frame().size.width / 2, screen.size.width / 2, 1) << "centred";
    // One row for the one company made before the launch; made afterwards, it would not show what
    // the launch itself loads.
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(NSApp()->mainMenu(), delegate->mainMenu());
}

// Windows described with the editor up, when the editor never runs its sheet (it failed to open):
// the timer that was to act inside the sheet fires in some later run of the loop, after the call
// has answered, and must then do nothing.
TEST_F(AppStartupTest, AnEditorThatNeverOpensLeavesNothingToActLater) {
    launch_app();
    // A shared count serves two checks: its value tells whether the action ran, and its use count
    // tells whether a copy of the action, which holds a second reference, still exists.
    auto acted = std::make_shared<int>(0);
    std::ostringstream err;
    EXPECT_EQ(tessaly::with_windows_up(
                  true, 0.05,
                  [acted] {
                      ++*acted;
                      return true;
                  },
                  err),
              1);
    EXPECT_NE(err.str().find("the company editor did not open"), std::string::npos) << err.str();
    // Runs the loop well past the 0.05 given to the call, so a timer left behind gets its chance
    // to fire before the count is read.
    platform::dispatch::RunLoop::main().run_for(0.3);
    EXPECT_EQ(*acted, 0) << "the finished call acted later";
    // One owner means this test's own pointer alone; a timer or callback still holding the lambda
    // would make it two.
    EXPECT_EQ(acted.use_count(), 1) << "what the call was given is still held";
}

// Stands for the application's mirror on screen: hears each property of it that changes.
class ApplicationWatcher : public runtime::Peer {
public:
    // Must be set before the watcher becomes a peer, because calling an empty std::function
    // throws.
    std::function<void(std::string_view)> seen;
    // Passes on the property's name and drops the object, which is enough while the watcher is the
    // peer of the application alone.
    void changed(runtime::Object&, std::string_view what) override { seen(what); }
};

// The launch steps in their order, each seen from the one that follows: the log's sinks are
// there when the menu bar is installed and the controller is not yet; the status window is
// made, centred and shown when the application becomes active, and the update check comes
// after that.
TEST_F(AppStartupTest, LaunchStepsRunInTheirOrder) {
    make_company("0000100001", "a@example.com");
    auto watcher = std::make_shared<ApplicationWatcher>();
    std::vector<std::string> steps;
    const std::string check = "software update: background check";
    const std::size_t loggers_at_start = Log::all_loggers().size();
    // Runs inside launch_app(), at the moment a property changes, so each check sees the launch
    // half done. It captures the test's locals by reference and reads delegate when called, by
    // which time launch_app() has assigned it. Other properties are ignored.
    watcher->seen = [&](std::string_view what) {
        if (what == "mainMenu") {
            steps.push_back("menu bar");
            EXPECT_EQ(Log::all_loggers().size(), loggers_at_start + 2) << "the log sinks come first";
            EXPECT_EQ(Log::level(), "warn");
            EXPECT_FALSE(delegate->controller()) << "the controller comes after the menu bar";
        } else if (what == "active") {
            steps.push_back("activate");
            // Reading the captured text also ends the capture, so a new one is started at once.
            // This splits the output in two: what came before activation is searched here, and
            // what comes after it is read once the launch returns.
            std::string so_far = testing::internal::GetCapturedStderr();
            testing::internal::CaptureStderr();
            EXPECT_EQ(so_far.find(check), std::string::npos) << "the update check comes last";
            auto controller = delegate->controller();
            // A failed ASSERT returns from this lambda, not from the test, but it keeps the lines
            // below from using a missing controller.
            ASSERT_TRUE(controller) << "the controller comes before activation";
            auto window = controller->window();
            EXPECT_TRUE(window->isVisible()) << "shown before activation";
            const CGRect screen = NSScreen::mainScreen()->frame();
            EXPECT_NEAR(window->frame().origin.x + window->frame().size.width / 2, screen.size.width / 2, 1);
        }
    };
    // Checked first because the test later sets the peer back to null, which is only a true
    // restoration if there was none.
    ASSERT_FALSE(NSApp()->peer()) << "headless: nothing else mirrors the application";
    NSApp()->set_peer(watcher);
    // Has to be running before the launch: the "active" branch ends a capture and begins another,
    // and the read after the launch ends that second one.
    testing::internal::CaptureStderr();
    launch_app();
    std::string after = testing::internal::GetCapturedStderr();
    // Detached before the test returns, since the callback refers to locals that end with it.
    NSApp()->set_peer(nullptr);
    // The whole list is compared, so a step that is missing, repeated or out of order fails. It
    // also proves that the checks inside the callback were reached.
    EXPECT_EQ(steps, (std::vector<std::string>{"menu bar", "activate"}));
    EXPECT_NE(after.find(check), std::string::npos) << "the update check ran, after activation";
}

TEST_F(AppStartupTest, ClosingTheStatusWindowQuits) {
    launch_app();
    EXPECT_TRUE(delegate->applicationShouldTerminateAfterLastWindowClosed(Value()));
    controller->window()->performClose();
    // The quit is awaited in the run loop, as it need not have happened by the time performClose()
    // returns.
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
    // These three compare the menu objects themselves, not their titles: the application must hold
    // the very menus that stand in the menu bar, or what it does to them would not show there.
    EXPECT_EQ(NSApp()->servicesMenu(), app_menu->itemWithTitle("Services")->submenu());
    EXPECT_EQ(NSApp()->windowsMenu(), submenu("Window"));
    EXPECT_EQ(NSApp()->helpMenu(), submenu("Help"));

    // Find, Spelling and Grammar and Speech only as the Edit menu's last three entries.
    auto edit = submenu("Edit");
    std::vector<std::string> last_three;
    // Counts back from the end. The Edit menu has 13 entries with its separators, so i runs over
    // 10, 11 and 12.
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
    // An upper-case key stands for Shift in AppKit, so the mask does not name it: "Z" with Command
    // alone is Shift-Command-Z, while "z" is plain Undo. Writing the key in lower case here would
    // ask for a different shortcut.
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
    // The other commands name no target and search the responder chain; this one must reach the
    // shared updater whichever window is in front.
    EXPECT_EQ(updates->target(), platform::appkit::SoftwareUpdater::sharedUpdater()) << "a fixed target, not the chain";
    EXPECT_EQ(updates->action(), "checkForUpdates:");

    // Command-L travels the responder chain to the delegate, which shows the log folder.
    EXPECT_TRUE(NSApp()->mainMenu()->performKeyEquivalent("l", NSCommandKeyMask));
    auto requests = launcher->requests();
    // The launcher keeps its requests in order, so the later check expects two and looks at index
    // 1 for the new one.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, "file");
    EXPECT_EQ(requests[0].target, root + "/Library/Application Support/Tessaly/log/");

    // "Uninstall…" reaches the status window's controller.
    auto uninstall = app_menu->itemWithTitle("Uninstall\xE2\x80\xA6");
    // Without a target the item depends on the responder chain, which is what makes the request
    // below proof that the controller was reached.
    ASSERT_TRUE(uninstall && !uninstall->target());
    EXPECT_TRUE(app_menu->performActionForItemAtIndex(app_menu->indexOfItem(uninstall)));
    requests = launcher->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "https://www.korvanemonitoring.com/tessaly-tool/#removal");
}

// "View Logs" that the desktop cannot open, and "Check for updates…": each says so in an alert.
TEST_F(AppStartupTest, ViewLogsThatDoesNotOpenAndCheckForUpdatesSaySoInAnAlert) {
    launch_app();
    // Makes the launcher refuse what it is asked to open and give this reason, which must turn up
    // word for word in the alert.
    launcher->answer = false;
    launcher->why_not = "no program to open it with was found";
    EXPECT_TRUE(NSApp()->mainMenu()->performKeyEquivalent("l", NSCommandKeyMask));
    // An ASSERT, since alerts[0] is read next; the alert may come up only after the key press has
    // been handled.
    ASSERT_TRUE(run_until([&] { return !presenter->alerts.empty(); })) << "no alert";
    const std::string folder = root + "/Library/Application Support/Tessaly/log/";
    EXPECT_EQ(presenter->alerts[0].message, "The logs folder could not be opened.");
    // Built from the folder, a colon, the launcher's reason and a full stop, so the reason itself
    // must not end in one.
    EXPECT_EQ(presenter->alerts[0].informative, folder + ": no program to open it with was found.");
    EXPECT_EQ(presenter->alerts[0].style, NSWarningAlertStyle);
    launcher->answer = true;
    EXPECT_TRUE(NSApp()->mainMenu()->performKeyEquivalent("l", NSCommandKeyMask));
    // Lets the loop run before counting, so that an alert arriving late would be seen and fail the
    // check.
    spin();
    EXPECT_EQ(presenter->alerts.size(), 1u) << "a folder that opened says nothing";

    auto updates = submenu("Tessaly")->itemWithTitle("Check for updates\xE2\x80\xA6");
    ASSERT_TRUE(updates);
    EXPECT_TRUE(updates->menu()->performActionForItemAtIndex(updates->menu()->indexOfItem(updates)));
    // No wait here, unlike for the log folder: this alert has to be there when the action returns.
    ASSERT_EQ(presenter->alerts.size(), 2u);
    EXPECT_EQ(presenter->alerts[1].message, "Tessaly is updated with the system's packages.");
    EXPECT_EQ(presenter->alerts[1].style, NSInformationalAlertStyle);
    EXPECT_NE(presenter->alerts[1].informative.find("sudo apt update && sudo apt upgrade"), std::string::npos);
}

// Every menu, item by item: title, action, key, modifiers, where the action goes, separators
// and submenus.
TEST_F(AppStartupTest, EveryMenuHoldsItsItemsInOrder) {
    launch_app();
    // Command is the default mask of a menu item in AppKit, so rows without a key carry cmd as
    // well.
    const NSUInteger cmd = NSCommandKeyMask, cmd_opt = NSCommandKeyMask | NSAlternateKeyMask;
    // Where a row's action ends up. Chain means no target, Updater the shared updater; a Submenu
    // row has no action, and a Separator row is checked for nothing else.
    enum Goes { Chain, Updater, Submenu, Separator };
    struct Row {
        std::string title;
        const char* action;  // nullptr: none
        const char* key;
        NSUInteger mask;
        Goes goes;
    };
    // Only its last field is compared, because the loop moves on as soon as a separator is
    // confirmed.
    const Row sep{"", nullptr, "", cmd, Separator};
    // One entry per menu, in display order. A path with a slash names a submenu inside a top menu,
    // as in "Edit/Find". A new menu item needs its row at the same place here, since rows are
    // matched by index.
    const std::vector<std::pair<std::string, std::vector<Row>>> menus = {
        {"Tessaly",
         {{"About Tessaly", "orderFrontStandardAboutPanel:", "", cmd, Chain},
          sep,
          {"Preferences", "openPreferences:", ",", cmd, Chain},
          sep,
          {"Check for updates\xE2\x80\xA6", "checkForUpdates:", "", cmd, Updater},
          {"Uninstall\xE2\x80\xA6", "uninstall:", "", cmd, Chain},
          {"Services", nullptr, "", cmd, Submenu},
          sep,
          {"Hide Tessaly", "hide:", "h", cmd, Chain},
          {"Hide Others", "hideOtherApplications:", "H", cmd_opt, Chain},
          {"Show All", "unhideAllApplications:", "", cmd, Chain},
          sep,
          {"Quit Tessaly", "terminate:", "q", cmd, Chain}}},
        {"File",
         {{"New", "newDocument:", "n", cmd, Chain},
          {"Open\xE2\x80\xA6", "openDocument:", "o", cmd, Chain},
          sep,
          {"Close", "performClose:", "w", cmd, Chain},
          {"Save\xE2\x80\xA6", "saveDocument:", "s", cmd, Chain},
          {"Revert to Saved", "revertDocumentToSaved:", "", cmd, Chain}}},
        {"Edit",
         {{"Undo", "undo:", "z", cmd, Chain},
          {"Redo", "redo:", "Z", cmd, Chain},
          sep,
          {"Cut", "cut:", "x", cmd, Chain},
          {"Copy", "copy:", "c", cmd, Chain},
          {"Paste", "paste:", "v", cmd, Chain},
          {"Paste and Match Style", "pasteAsPlainText:", "V", cmd_opt, Chain},
          {"Delete", "delete:", "", cmd, Chain},
          {"Select All", "selectAll:", "a", cmd, Chain},
          sep,
          {"Find", nullptr, "", cmd, Submenu},
          {"Spelling and Grammar", nullptr, "", cmd, Submenu},
          {"Speech", nullptr, "", cmd, Submenu}}},
        {"Edit/Find",
         {{"Find...", "performFindPanelAction:", "f", cmd, Chain},
          {"Find Next", "performFindPanelAction:", "g", cmd, Chain},
          {"Find Previous", "performFindPanelAction:", "G", cmd, Chain},
          {"Use Selection for Find", "performFindPanelAction:", "e", cmd, Chain},
          {"Jump to Selection", "centerSelectionInVisibleArea:", "j", cmd, Chain}}},
        {"Edit/Spelling and Grammar",
         {{"Show Spelling and Grammar", "showGuessPanel:", ":", cmd, Chain},
          {"Check Document Now", "checkSpelling:", ";", cmd, Chain},
          sep,
          {"Check Spelling While Typing", "toggleContinuousSpellChecking:", "", cmd, Chain},
          {"Check Grammar With Spelling", "toggleGrammarChecking:", "", cmd, Chain},
          {"Correct Spelling Automatically", "toggleAutomaticSpellingCorrection:", "", cmd, Chain}}},
        {"Edit/Speech",
         {{"Start Speaking", "startSpeaking:", "", cmd, Chain}, {"Stop Speaking", "stopSpeaking:", "", cmd, Chain}}},
        {"View",
         {{"Show Toolbar", "toggleToolbarShown:", "t", cmd_opt, Chain},
          {"Customize Toolbar\xE2\x80\xA6", "runToolbarCustomizationPalette:", "", cmd, Chain}}},
        {"Window",
         {{"Minimize", "performMiniaturize:", "m", cmd, Chain},
          {"Zoom", "performZoom:", "", cmd, Chain},
          sep,
          {"View Logs", "open_logs_folder:", "l", cmd, Chain},
          sep,
          {"Bring All To Front", "arrangeInFront:", "", cmd, Chain}}},
        {"Help", {{"Tessaly Help", "showHelp:", "?", cmd, Chain}}},
    };
    for (const auto& [path, rows] : menus) {
        SCOPED_TRACE(path);
        // Without a slash, find() gives npos and substr takes the whole path: "View" stays "View",
        // while "Edit/Find" gives "Edit".
        auto menu = submenu(path.substr(0, path.find('/')));
        // Goes one level down, taking all that follows the first slash as the title, so
        // "Edit/Find" looks for "Find" in the Edit menu.
        if (auto slash = path.find('/'); slash != std::string::npos) menu = menu->itemWithTitle(path.substr(slash + 1))->submenu();
        ASSERT_TRUE(menu);
        // For a path without a slash, npos + 1 wraps to 0 and the whole path is the expected
        // title.
        EXPECT_EQ(menu->title(), path.substr(path.rfind('/') + 1)) << "a submenu bears its item's title";
        // Stops at a wrong count, so that the index below stays within both the menu and the
        // table.
        ASSERT_EQ(menu->numberOfItems(), NSInteger(rows.size()));
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const Row& want = rows[i];
            auto item = menu->itemAtIndex(NSInteger(i));
            SCOPED_TRACE(std::to_string(i) + " " + want.title);
            ASSERT_EQ(item->isSeparatorItem(), want.goes == Separator);
            if (want.goes == Separator) continue;
            EXPECT_EQ(item->title(), want.title);
            // A null action becomes nullopt first, because a std::string must not be built from a
            // null pointer.
            EXPECT_EQ(item->action(), want.action ? std::optional<std::string>(want.action) : std::nullopt);
            EXPECT_EQ(item->keyEquivalent(), want.key);
            EXPECT_EQ(item->keyEquivalentModifierMask(), want.mask);
            EXPECT_EQ(item->tag(), 0);
            EXPECT_EQ(item->submenu() != nullptr, want.goes == Submenu);
            if (want.goes == Updater) EXPECT_EQ(item->target(), platform::appkit::SoftwareUpdater::sharedUpdater());
            else EXPECT_FALSE(item->target()) << "the first responder";
        }
    }
    EXPECT_EQ(NSApp()->servicesMenu()->numberOfItems(), 0) << "the platform fills it";
    // The menu bar's own entries carry nothing but their submenus.
    for (const auto& entry : delegate->mainMenu()->itemArray()) {
        SCOPED_TRACE(entry->title());
        EXPECT_FALSE(entry->action());
        EXPECT_EQ(entry->keyEquivalent(), "");
        // An ASSERT, as the next line reads the submenu's title.
        ASSERT_TRUE(entry->submenu());
        EXPECT_EQ(entry->submenu()->title(), entry->title());
    }
}

// Tries an elevator that fails, one that succeeds and one that does not exist; a program that
// cannot be started must be logged like one that failed.
TEST_F(AppStartupTest, RelaunchAsAdministratorLogsItsOutcomeAndQuitsEitherWay) {
    struct Case {
        const char* elevator;
        const char* logged;
    };
    for (const Case c : {Case{"/bin/false", "failure!"}, Case{"/bin/true", "success!"},
                         Case{"/nonexistent/pkexec", "failure!"}}) {
        SCOPED_TRACE(c.elevator);
        // A fresh application for each round; the one that quit in the round before would satisfy
        // the wait below at once.
        NSApplication::reset();
        std::vector<std::string> lines;
        set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
        tessaly::FG::bring_to_front();  // a process here is in front already: nothing to see
        tessaly::FG::run_app_with_root(c.elevator);
        EXPECT_FALSE(lines.empty());
        // Only the last line is compared, so other lines may come before the outcome. It is there
        // as soon as the call returns.
        EXPECT_EQ(lines.back(), c.logged);
        EXPECT_FALSE(NSApp()->is_terminated()) << "not inside the call";
        EXPECT_TRUE(run_until([] { return NSApp()->is_terminated(); }));
        // The sink refers to lines, which ends with this round, so it is taken out here.
        set_log_sink({});
    }
}

// Whoever calls it chooses nothing of what root runs: not the elevator or env through PATH, not
// the program through TESSALY_ROOT, and of the environment only the display reaches root.
TEST_F(AppStartupTest, RelaunchAsAdministratorRunsItsOwnProgramWithTheDisplayAlone) {
    const testsupport::ScratchFolder hostile("relaunch");
    // Stand-ins a hostile caller puts first: each leaves a mark when it runs.
    ASSERT_EQ(::mkdir((hostile / "bin").c_str(), 0755), 0);
    const std::string bundle = hostile / "Applications/Tessaly.app/Contents/MacOS";
    std::filesystem::create_directories(bundle);
    // All three scripts create the same marker file, so its absence at the end rules out every one
    // of them with a single check.
    for (const std::string& program : {hostile / "bin/pkexec", hostile / "bin/env", bundle + "/Tessaly"}) {
        std::ofstream(program) << "#!/bin/sh\n: > '" << hostile.path() << "/hostile-program-ran'\n";
        ::chmod(program.c_str(), 0755);
    }
    const std::string recorded = hostile / "arguments";
    const std::string elevator = hostile / "elevator";
    // Stands in for the elevator: it writes each argument it is given on a line of its own and
    // runs none of them. The quoted "$@" keeps an argument with spaces in one piece.
    std::ofstream(elevator) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << recorded << "'\n";
    ::chmod(elevator.c_str(), 0755);

    using services_test::ScopedEnv;
    // In place before the calls below, as those read the environment. The first four must leave no
    // trace in the recorded arguments; the others describe the display.
    const ScopedEnv variables[] = {{"PATH", hostile / "bin:/usr/bin:/bin"},
                                   {"TESSALY_ROOT", hostile.path()},
                                   {"LD_LIBRARY_PATH", hostile / "lib"},
                                   {"QT_PLUGIN_PATH", hostile / "plugins"},
                                   {"DISPLAY", ":7"},
                                   {"XAUTHORITY", "/home/someone/.Xauthority"},
                                   {"WAYLAND_DISPLAY", "wayland-1"},
                                   {"XDG_RUNTIME_DIR", "/run/user/1000"}};
    // An absolute path, although PATH now begins with a folder that has its own pkexec.
    EXPECT_EQ(tessaly::FG::default_elevator(), "/usr/bin/pkexec");

    NSApplication::reset();
    tessaly::FG::run_app_with_root(elevator);
    EXPECT_TRUE(run_until([] { return NSApp()->is_terminated(); }));
    const auto arguments = platform::files::read(recorded);
    // The file exists only if the elevator ran, so a failure here means that it was never started.
    ASSERT_TRUE(arguments.ok()) << arguments.error();
    // The test program stands for the application here: what root runs is the executable this
    // process started from.
    EXPECT_EQ(arguments.value(), "/usr/bin/env\n"
                                 "DISPLAY=:7\n"
                                 "XAUTHORITY=/home/someone/.Xauthority\n"
                                 "WAYLAND_DISPLAY=/run/user/1000/wayland-1\n" +
                                     platform::files::executable_path() + "\n--authed\n");
    EXPECT_FALSE(platform::files::exists(hostile / "hostile-program-ran"));
}

}  // namespace
}  // namespace app_test
