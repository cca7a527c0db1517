// The application object: launching and ending, the last window, the route of actions, menu
// validation and key equivalents, and the about panel.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "platform/appkit/menu.h"
#include "platform/services/notification_center.h"
#include "platform/appkit/pasteboard.h"
#include "platform/appkit/software_update.h"

namespace platform::appkit {

using namespace platform::services;
namespace {

// Runs the shared application object through launch, modal sessions, busy waits, menu validation
// and termination, and checks what reached whom. The fixture resets the application before a test
// and attaches a recording delegate. Calls such as run, runModalForWindow and run_busy_until
// block, so the checks made during them, and the step that ends them, are posted to the main queue
// beforehand. Results are then read from the calls kept by the delegate and controllers, the
// captured log and the scripted presenter.
class ApplicationTest : public AppTest {
protected:
    // Held by the fixture so a test can script its answers, read its calls and attach it again
    // after resetting the application in mid-test.
    std::shared_ptr<TestAppDelegate> delegate = std::make_shared<TestAppDelegate>();
    void SetUp() override {
        // The base goes first because it resets the shared application; a delegate attached
        // earlier would belong to the state being thrown away.
        AppTest::SetUp();
        app()->setDelegate(delegate);
    }
};

// Control passes from run() to the delegate's launch method, which queues a closure; the loop then
// runs that closure, whose terminate() lets run() return.
TEST_F(ApplicationTest, RunLaunchesOnceAndReturnsWhenTerminated) {
    int notified = 0;
    auto center = NSNotificationCenter::defaultCenter();
    auto token = center->addObserverForName_object_queue_usingBlock("NSApplicationDidFinishLaunchingNotification", Value(),
                                                                    nullptr, [&](const auto&) { ++notified; });
    delegate->on_launch = [&] {
        EXPECT_FALSE(app()->isRunning()) << "the delegate sets up before the loop runs";
        // Queued rather than called here, because launching happens before the loop starts: the
        // closure sees isRunning() true, while the line above still sees it false.
        post([&] {
            EXPECT_TRUE(app()->isRunning());
            app()->terminate();
        });
    };
    app()->run();
    // The block holds a reference to the local counter and the center is shared, so the observer
    // has to go before this test returns.
    center->removeObserver(token);
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"applicationDidFinishLaunching:", "applicationWillTerminate:"}));
    EXPECT_EQ(notified, 1);
    EXPECT_FALSE(app()->isRunning());
    EXPECT_TRUE(app()->is_terminated());
    app()->run();  // returns at once, launching nothing again
    // Still the two calls from the first run, so the second run() neither launched nor terminated
    // a second time.
    EXPECT_EQ(delegate->calls.size(), 2u);
}

// An exception thrown by the delegate while launching passes out through run() to its caller, and
// the application is not left marked as running.
TEST_F(ApplicationTest, AFailedLaunchReachesTheProgramEntry) {
    delegate->on_launch = [] { throw std::runtime_error("no support folder"); };
    EXPECT_THROW(app()->run(), std::runtime_error);
    EXPECT_FALSE(app()->isRunning());
}

TEST_F(ApplicationTest, TerminateWaitsForNoModalSession) {
    auto w = window();
    // Queued before the session starts, since runModalForWindow does not return until stopModal()
    // is called from inside it.
    post([&] {
        app()->terminate();
        EXPECT_FALSE(app()->is_terminated());
        app()->stopModal();
    });
    app()->runModalForWindow(w);
    EXPECT_TRUE(logged_containing("terminate: refused while a modal session runs"));
    // No applicationWillTerminate: was recorded, so the refused request did not take effect once
    // the session ended either.
    EXPECT_TRUE(delegate->calls.empty());
}

TEST_F(ApplicationTest, ClosingTheLastRegularWindowEndsTheApplicationWhenTheDelegateSaysSo) {
    // The main window's close box, clicked while the application runs.
    auto main_window = controlled_window("Tessaly");
    delegate->on_launch = [&] {
        main_window->showWindow();
        // The window is shown during launch, but its closing is queued so that it happens inside
        // the running loop, delivered as input to that window.
        post([&] { app()->send_input(main_window->window(), [&] { main_window->window()->performClose(); }); });
    };
    app()->run();
    EXPECT_TRUE(app()->is_terminated());
    EXPECT_EQ(delegate->calls.back(), "applicationWillTerminate:");
    // The table below reuses this delegate and launches again for each row. Left in place, the
    // closure would show the first window again and queue another close.
    delegate->on_launch = nullptr;

    // One case: act receives a main window already on screen and another that was created but not
    // shown. The field what names the row when a check fails.
    struct Row {
        const char* what;
        bool quit_answer;
        std::function<void(NSWindow& main, NSWindow& other)> act;
        bool terminates;
    };
    const Row rows[] = {
        {"the last window closes", true, [](NSWindow& main, NSWindow&) { main.close(); }, true},
        {"the delegate says no", false, [](NSWindow& main, NSWindow&) { main.close(); }, false},
        {"another window is still visible", true,
         [](NSWindow& main, NSWindow& other) {
             other.orderFront();
             main.close();
         },
         false},
        {"the other window is only miniaturized", true,
         [](NSWindow& main, NSWindow& other) {
             // A miniaturized window still counts as open, so closing the main one does not end
             // the application.
             other.orderFront();
             other.miniaturize();
             main.close();
         },
         false},
        {"a window made only for its geometry closes", true, [](NSWindow&, NSWindow& other) { other.close(); }, false},
        {"the last window is only ordered out", true, [](NSWindow& main, NSWindow&) { main.orderOut(); }, false},
        {"the other window, already ordered out, stays unreleased", true,
         [](NSWindow& main, NSWindow& other) {
             // The window object lives on after being ordered out, yet it does not hold the
             // application open: what counts is being shown or miniaturized, not merely existing.
             other.setReleasedWhenClosed(false);
             other.orderFront();
             other.orderOut();
             main.close();
         },
         true},
    };
    for (const auto& row : rows) {
        // A row may end with a terminated application, so the next one starts from a reset. The
        // delegate is attached again before finishLaunching(), which launches without entering the
        // loop.
        NSApplication::reset();
        app()->setDelegate(delegate);
        delegate->quit_after_last_window = row.quit_answer;
        app()->finishLaunching();
        auto main = window();
        auto other = window();
        main->orderFront();
        row.act(*main, *other);
        // Turning the loop lets work queued by the close run before the outcome is read.
        spin();
        EXPECT_EQ(app()->is_terminated(), row.terminates) << row.what;
        // Both windows are closed and the loop is turned again, so that leftovers of this row are
        // spent before the next reset.
        other->close();
        main->close();
        spin();
    }
}

TEST_F(ApplicationTest, ActionsWithoutTargetFollowTheResponderChainOfTheKeyWindow) {
    auto status = controlled_window("Tessaly");
    auto field = std::make_shared<NSTextField>();
    status->window()->contentView()->addSubview(field);
    status->showWindow();
    // Without the focus on the field, paste: would find no receiver; the first row depends on
    // this.
    status->window()->makeFirstResponder(field);
    auto updater = std::make_shared<SoftwareUpdater>();
    auto item = std::make_shared<NSMenuItem>();

    // A null target means the chain is searched; a null receiver means nobody takes the action.
    struct Row {
        std::string action;
        runtime::Ref target;
        runtime::Ref receiver;
    };
    const Row rows[] = {
        {"paste:", nullptr, field},                           // the first responder
        {"performMiniaturize:", nullptr, status->window()},   // the window
        {"uninstall:", nullptr, status},                      // its controller
        {"open_logs_folder:", nullptr, delegate},             // the application's delegate
        {"terminate:", nullptr, app()},                       // the application
        {"orderFrontStandardAboutPanel:", nullptr, app()},
        {"hide:", nullptr, nullptr},                          // nobody on this desktop
        {"checkForUpdates:", updater, updater},               // a target of its own
        {"uninstall:", updater, nullptr},                     // a target that does not answer: nobody else asked
    };
    for (const auto& row : rows)
        EXPECT_EQ(app()->targetForAction_to_from(row.action, row.target, item), row.receiver) << row.action;

    // Sending does the same search and then calls the receiver. The single recorded uninstall:
    // also shows that the lookups in the loop above called nothing.
    EXPECT_TRUE(app()->sendAction_to_from("uninstall:", nullptr, item));
    EXPECT_EQ(status->calls, std::vector<std::string>{"uninstall:"});
    EXPECT_FALSE(app()->sendAction_to_from("hide:", nullptr, item));
}

// The Tessaly menus that matter here, built as the application builds them.
struct Menus {
    // Has to be declared before the three menus below: members are initialized in declaration
    // order, and submenu() already adds to the bar while they are being initialized.
    std::shared_ptr<NSMenu> bar = std::make_shared<NSMenu>();
    std::shared_ptr<NSMenu> app_menu = submenu("Tessaly");
    std::shared_ptr<NSMenu> edit = submenu("Edit");
    std::shared_ptr<NSMenu> window = submenu("Window");
    std::shared_ptr<SoftwareUpdater> updater = std::make_shared<SoftwareUpdater>();

    Menus() {
        app_menu->addItemWithTitle_action_keyEquivalent("About Tessaly", "orderFrontStandardAboutPanel:", "");
        app_menu->addItemWithTitle_action_keyEquivalent("Preferences", "openPreferences:", ",");
        // Created without an action, then given its own target, so its validation asks the updater
        // and not the responder chain.
        auto check = app_menu->addItemWithTitle_action_keyEquivalent("Check for updates…", std::nullopt, "");
        check->setTarget(updater);
        check->setAction("checkForUpdates:");
        app_menu->addItemWithTitle_action_keyEquivalent("Uninstall…", "uninstall:", "");
        app_menu->addItemWithTitle_action_keyEquivalent("Services", std::nullopt, "")->setSubmenu(std::make_shared<NSMenu>());
        app_menu->addItemWithTitle_action_keyEquivalent("Hide Tessaly", "hide:", "h");
        app_menu->addItemWithTitle_action_keyEquivalent("Quit Tessaly", "terminate:", "q");
        // The title is the action's own name, so the lists returned by enabled() for this menu can
        // be compared with action names directly.
        for (const char* action : {"undo:", "redo:", "cut:", "copy:", "paste:", "pasteAsPlainText:", "delete:", "selectAll:"})
            edit->addItemWithTitle_action_keyEquivalent(action, action, "");
        // The capital means Shift is part of the shortcut, while the lower-case v for paste: means
        // it is not; the key equivalent test relies on this difference.
        edit->itemWithTitle("redo:")->setKeyEquivalent("Z");
        edit->itemWithTitle("paste:")->setKeyEquivalent("v");
        edit->addItemWithTitle_action_keyEquivalent("Find...", "performFindPanelAction:", "f");
        window->addItemWithTitle_action_keyEquivalent("Minimize", "performMiniaturize:", "m");
        window->addItemWithTitle_action_keyEquivalent("View Logs", "open_logs_folder:", "l");
        window->addItemWithTitle_action_keyEquivalent("Bring All To Front", "arrangeInFront:", "");
    }
    // Besides creating the menu, hangs it on the bar under an item with the same title.
    std::shared_ptr<NSMenu> submenu(const std::string& title) {
        auto menu = std::make_shared<NSMenu>();
        menu->initWithTitle(title);
        bar->addItemWithTitle_action_keyEquivalent(title, std::nullopt, "")->setSubmenu(menu);
        return menu;
    }
    // The titles of the enabled items, after validation.
    static std::vector<std::string> enabled(const std::shared_ptr<NSMenu>& menu) {
        // Validation comes first, since isEnabled() would otherwise report the state from an
        // earlier moment.
        menu->update();
        std::vector<std::string> titles;
        for (const auto& item : menu->itemArray())
            if (item->isEnabled()) titles.push_back(item->title());
        return titles;
    }
};

TEST_F(ApplicationTest, MenuItemsAreEnabledExactlyWhenSomethingTakesTheirAction) {
    Menus menus;
    app()->setMainMenu(menus.bar);
    auto status = controlled_window("Tessaly");
    auto field = std::make_shared<NSTextField>();
    status->window()->contentView()->addSubview(field);
    status->showWindow();
    using Titles = std::vector<std::string>;

    EXPECT_EQ(Menus::enabled(menus.bar), (Titles{"Tessaly", "Edit", "Window"})) << "items with a submenu";
    EXPECT_EQ(Menus::enabled(menus.app_menu), (Titles{"About Tessaly", "Check for updates…", "Uninstall…", "Quit Tessaly"}))
        << "neither Hide nor the Services menu, which nothing fills here";
    EXPECT_EQ(Menus::enabled(menus.window), (Titles{"Minimize", "View Logs", "Bring All To Front"}));
    EXPECT_EQ(Menus::enabled(menus.edit), Titles{}) << "no field has the focus";

    // A focused field with text: what applies to it now.
    field->setStringValue("Apple");
    // Taking the focus selects the field's text, which is why cut:, copy: and delete: apply at
    // once. There is nothing to undo or paste yet.
    status->window()->makeFirstResponder(field);
    EXPECT_EQ(Menus::enabled(menus.edit), (Titles{"cut:", "copy:", "delete:", "selectAll:"}));
    presenter->clipboard = "1234567890";
    // The typed x replaces the selected Apple. That leaves an undo step but no selection, so undo:
    // appears while cut:, copy: and delete: drop out; the paste actions come from the clipboard
    // set above.
    field->currentEditor()->insertText(Value("x"));
    EXPECT_EQ(Menus::enabled(menus.edit), (Titles{"undo:", "paste:", "pasteAsPlainText:", "selectAll:"}));

    // While a session runs for another window, only what belongs to it is reachable.
    auto sheet = window();
    auto sheet_field = std::make_shared<NSTextField>();
    sheet->contentView()->addSubview(sheet_field);
    // Gives this field the focus when the session starts. It is empty, so later only the paste
    // actions apply: there is no text for selectAll: and no edit for undo:.
    sheet->setInitialFirstResponder(sheet_field);
    post([&] {
        EXPECT_EQ(Menus::enabled(menus.app_menu), Titles{}) << "not even Quit";
        EXPECT_EQ(Menus::enabled(menus.window), Titles{"Minimize"}) << "the modal window's own";
        EXPECT_EQ(Menus::enabled(menus.edit), (Titles{"paste:", "pasteAsPlainText:"})) << "the modal window's field";
        // The receiver would be the application's delegate, which is out of reach during the
        // session, so the shortcut is refused just as the menu item is disabled.
        EXPECT_FALSE(menus.window->performKeyEquivalent("l", NSCommandKeyMask));
        app()->stopModal();
    });
    app()->runModalForWindow(sheet);
    EXPECT_EQ(delegate->calls, std::vector<std::string>{}) << "View Logs was refused";
}

// While the application waits for a program (a busy wait), nothing reaches anything, Quit
// included, unless the wait was given a way to stop it. Then asking it to stop calls that way
// once, and Quit (the only menu item that still reaches anything) asks too and terminates once
// the wait is over, after the waiting code has finished its turn.
TEST_F(ApplicationTest, QuitStopsAWaitThatCanBeStoppedAndTerminatesAfterIt) {
    Menus menus;
    app()->setMainMenu(menus.bar);
    auto status = controlled_window("Tessaly");
    status->showWindow();
    using Titles = std::vector<std::string>;
    bool done = false;
    post([&] {
        EXPECT_EQ(Menus::enabled(menus.app_menu), Titles{}) << "not even Quit";
        EXPECT_FALSE(app()->stop_busy_wait());
        app()->terminate();
        done = true;
    });
    // This wait is given no way to stop it, so stop_busy_wait() returns false and the loop turns
    // until the flag is set.
    app()->run_busy_until([&] { return done; });
    // An extra turn would bring out a termination that had merely been postponed; the refused
    // request is dropped.
    spin();
    EXPECT_FALSE(app()->is_terminated());
    EXPECT_TRUE(logged_containing("terminate: refused while the application waits for a program to end"));

    int stops = 0;
    // Starts as true so that the later check passes only if the closure really ran and stored
    // false.
    bool terminated_in_wait = true;
    done = false;
    post([&] {
        EXPECT_EQ(Menus::enabled(menus.app_menu), Titles{"Quit Tessaly"});
        EXPECT_EQ(Menus::enabled(menus.window), Titles{});
        EXPECT_TRUE(app()->stop_busy_wait());
        EXPECT_FALSE(app()->stop_busy_wait()) << "asked once";
        EXPECT_TRUE(menus.app_menu->performKeyEquivalent("q", NSCommandKeyMask)) << "Quit, after the stop was asked";
        terminated_in_wait = app()->is_terminated();
        // The flag is set by a further queued closure, so the wait outlasts the Quit request and
        // the test can tell a postponed termination from an immediate one.
        post([&] { done = true; });
    });
    // The second argument is the way to stop the wait. Here it just counts: the first stop request
    // calls it, and neither the repeated request nor Quit calls it again, so the count stays 1.
    app()->run_busy_until([&] { return done; }, [&] { ++stops; });
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(terminated_in_wait) << "the application ended under the program it waited for";
    EXPECT_FALSE(app()->is_terminated()) << "the waiting code finishes its turn first";
    // Termination was put off until after the wait, and it takes another turn of the main loop to
    // carry it out.
    spin();
    EXPECT_TRUE(app()->is_terminated());
    EXPECT_EQ(delegate->calls, Titles{"applicationWillTerminate:"});
}

TEST_F(ApplicationTest, KeyEquivalentsPerformTheirItemsAfterValidation) {
    Menus menus;
    auto status = controlled_window("Tessaly");
    auto field = std::make_shared<NSTextField>();
    status->window()->contentView()->addSubview(field);
    status->showWindow();
    status->window()->makeFirstResponder(field);
    // Typing creates the undo step that the redo checks below work on.
    field->currentEditor()->insertText(Value("abc"));

    EXPECT_TRUE(menus.bar->performKeyEquivalent("l", NSCommandKeyMask)) << "View Logs";
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"open_logs_folder:"});
    EXPECT_FALSE(menus.bar->performKeyEquivalent("l", NSCommandKeyMask | NSAlternateKeyMask)) << "other modifiers";
    EXPECT_FALSE(menus.bar->performKeyEquivalent("f", NSCommandKeyMask)) << "Find is disabled";
    EXPECT_FALSE(menus.bar->performKeyEquivalent("h", NSCommandKeyMask)) << "Hide is disabled";

    // An upper-case key equivalent is the key with Shift, however the key arrives.
    EXPECT_FALSE(menus.bar->performKeyEquivalent("z", NSCommandKeyMask | NSShiftKeyMask)) << "nothing to redo yet";
    // Undo takes abc back to an empty field, which gives redo: something to do; z with Shift then
    // restores abc. The second round does the same with a capital Z and no Shift flag.
    field->currentEditor()->undo();
    EXPECT_EQ(field->stringValue(), "");
    EXPECT_TRUE(menus.bar->performKeyEquivalent("z", NSCommandKeyMask | NSShiftKeyMask));
    EXPECT_EQ(field->stringValue(), "abc");
    field->currentEditor()->undo();
    EXPECT_TRUE(menus.bar->performKeyEquivalent("Z", NSCommandKeyMask));
    EXPECT_EQ(field->stringValue(), "abc");
    // Filled before the refused Command-V with a capital, so that refusal cannot come from an
    // empty clipboard. The lower-case key then pastes at the end, turning abc into abc!.
    presenter->clipboard = "!";
    EXPECT_FALSE(menus.bar->performKeyEquivalent("V", NSCommandKeyMask)) << "Paste is Command-V without Shift";
    EXPECT_TRUE(menus.bar->performKeyEquivalent("v", NSCommandKeyMask));
    EXPECT_EQ(field->stringValue(), "abc!");
}

TEST_F(ApplicationTest, TheAboutPanelShowsTheBundlesNameAndVersion) {
    Value info = Value::dictionary({{"CFBundleName", "Tessaly"},
                                    {"CFBundleShortVersionString", "1.2"},
                                    {"CFBundleVersion", "34"}});
    NSBundle::set_main_bundle(std::make_shared<NSBundle>("/Applications/Tessaly.app", info));
    // With no window shown, the search ends at the application itself, which presents the panel as
    // an alert through the scripted presenter.
    EXPECT_TRUE(app()->sendAction_to_from("orderFrontStandardAboutPanel:", nullptr, nullptr));
    // An assertion that stops the test, because the next line reads the first alert and would run
    // past an empty list.
    ASSERT_EQ(presenter->alerts.size(), 1u);
    const AlertRequest& shown = presenter->alerts[0];
    EXPECT_EQ(shown.message, "Tessaly");
    // Built from the short version 1.2, with the bundle version 34 in parentheses.
    EXPECT_EQ(shown.informative, "Version 1.2 (34)");
    EXPECT_EQ(shown.style, NSInformationalAlertStyle);
    EXPECT_EQ(shown.buttons, std::vector<std::string>{"OK"});
}

TEST_F(ApplicationTest, AWindowControllerShowsItsWindowAndFollowsItInTheChain) {
    auto controller = std::make_shared<TestController>();
    auto first = window();
    // Links both ways: the window knows its controller, and the controller becomes the window's
    // next responder, which is how unanswered actions reach it.
    controller->initWithWindow(first);
    EXPECT_EQ(first->windowController(), controller);
    EXPECT_EQ(first->nextResponder(), controller);
    // Sent by name, as a menu or button would, with an empty value in the sender's place.
    controller->send("showWindow:", {Value()});
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->isKeyWindow());

    auto second = window();
    // Replacing the window also undoes both links of the old one; otherwise actions from the first
    // window would still travel to a controller that has moved on.
    controller->setWindow(second);
    EXPECT_EQ(first->windowController(), nullptr);
    EXPECT_EQ(first->nextResponder(), nullptr);
    EXPECT_EQ(second->nextResponder(), controller);
}

}  // namespace
}  // namespace platform::appkit
