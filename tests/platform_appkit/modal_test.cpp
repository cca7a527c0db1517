// Modal sessions and sheets, driven by closures posted to the main queue.
#include <gtest/gtest.h>

#include <algorithm>

#include "app_fixture.h"
#include "platform/services/timer.h"
#include "platform/dispatch/clock.h"

namespace platform::appkit {

using namespace platform::services;
namespace {

using dispatch::RunLoop;

// Adds nothing to AppTest; it names the suite and gives SheetTest a base to extend.
class ModalTest : public AppTest {};

// runModalForWindow does not return until the session ends, so every row posts its ending first
// and then blocks. The posted closure runs from the nested loop, takes its readings there and
// calls the row's ending; the checks on those readings come after the session has returned.
TEST_F(ModalTest, ASessionRunsNestedInTheModalModeUntilSomethingEndsItWithItsCode) {
    struct Row {
        const char* what;
        std::function<void(NSWindow&, TestController&)> end;
        // What runModalForWindow must return for this way of ending.
        NSInteger code;
        // True only for the row that orders the window out. There the session ends because its
        // window left the screen, not because it was told to stop, and that is the case that gets
        // logged.
        bool logs;
    };
    const Row rows[] = {
        {"stopModal", [](NSWindow&, TestController&) { NSApp()->stopModal(); }, NSModalResponseStop, false},
        {"stopModalWithCode:", [](NSWindow&, TestController&) { NSApp()->stopModalWithCode(42); }, 42, false},
        {"abortModal", [](NSWindow&, TestController&) { NSApp()->abortModal(); }, NSModalResponseAbort, false},
        {"a button's action",
         [](NSWindow& w, TestController&) { std::dynamic_pointer_cast<NSButton>(w.contentView()->subviews()[0])->performClick(); },
         NSModalResponseStop, false},
        {"the window ordered out", [](NSWindow& w, TestController&) { w.orderOut(); }, NSModalResponseAbort, true},
        {"a stop of the loop itself", [](NSWindow&, TestController&) { RunLoop::main().stop(); }, NSModalResponseStop, false},
    };
    for (const auto& row : rows) {
        // The log check below searches everything in the log, so the message from the ordered-out
        // row would otherwise be found again by the row after it, which expects none.
        logged.clear();
        auto controller = controlled_window("Edit");
        auto w = controller->window();
        auto ok = std::make_shared<NSButton>();
        ok->setTarget(controller);
        ok->setAction("done:");
        // The button row finds this button as subviews()[0], so it has to be the first subview of
        // the content view.
        w->contentView()->addSubview(ok);

        std::string mode_seen;
        std::shared_ptr<NSWindow> modal_seen;
        bool key_seen = false;
        // Capturing the locals by reference works because runModalForWindow keeps this scope alive
        // until the closure has run. The mode, the modal window and the key state have to be read
        // here, since they no longer hold once the session is over.
        post([&] {
            mode_seen = RunLoop::main().current_mode();
            modal_seen = app()->modalWindow();
            key_seen = w->isKeyWindow() && w->isVisible();
            row.end(*w, *controller);
        });
        EXPECT_EQ(app()->runModalForWindow(w), row.code) << row.what;
        EXPECT_EQ(mode_seen, dispatch::kModalPanelRunLoopMode) << row.what;
        EXPECT_EQ(modal_seen, w) << row.what;
        EXPECT_TRUE(key_seen) << row.what << ": the session shows its window as the key window";
        EXPECT_FALSE(app()->in_modal_session()) << row.what;
        EXPECT_EQ(app()->modalWindow(), nullptr) << row.what;
        EXPECT_EQ(logged_containing("went away while its modal session ran"), row.logs) << row.what;
        // Takes the window off the screen before the next row shows its own. After the ordered-out
        // row this is a repeated call.
        w->orderOut();
    }
}

// Three timers share one manual clock and one delay of 1.0, so they come due together; what
// differs is the run loop mode that serves them. The main queue's timer must fire inside the
// session, while the NSTimer and the delayed perform wait until the loop runs in the default mode
// again.
TEST_F(ModalTest, DispatchWorkRunsInsideASessionWhilePlatformTimersWaitForTheDefaultMode) {
    auto clock = std::make_shared<dispatch::ManualClock>();
    // Put in place before the timers are scheduled, so that the advance below is what makes them
    // due.
    dispatch::ScopedClock scoped(clock);
    auto w = window();
    int platform_timer = 0, dispatch_timer = 0;
    auto timer = NSTimer::scheduledTimerWithTimeInterval_repeats_block(1.0, false, [&](NSTimer&) { ++platform_timer; });
    auto receiver = std::make_shared<ActionReceiver>();
    performSelector_withObject_afterDelay(receiver, "open:", Value(), 1.0);
    dispatch::main_queue()->after(1.0, [&] { ++dispatch_timer; });

    // Inside the session: move time on, then look at the next turns until the dispatch timer
    // has fired (or give up), and end the session.
    int turns = 0;
    // The closure posts itself again, one look per turn of the loop, and refers to itself by
    // reference, so it must outlive the session. It does, because the session ends from inside it.
    // At most 99 reposts happen: the hundredth look falls through and stops the session, so a
    // dispatch timer that never fires becomes a failed check and not a hang.
    std::function<void()> watch = [&] {
        if (dispatch_timer == 0 && ++turns < 100) return post(watch);
        EXPECT_EQ(platform_timer, 0) << "a platform timer holds still in the modal mode";
        EXPECT_TRUE(receiver->senders.empty()) << "so does a delayed perform";
        NSApp()->stopModal();
    };
    // Time moves only once the session is running, so the timers come due while the loop is in the
    // modal mode. The step of 2.0 is well past their delay of 1.0.
    post([&] {
        clock->advance(2.0);
        post(watch);
    });
    app()->runModalForWindow(w);
    EXPECT_EQ(dispatch_timer, 1);

    spin();  // the default mode again
    // The overdue timer was held back, not dropped, and fires once.
    EXPECT_EQ(platform_timer, 1);
    EXPECT_EQ(receiver->senders.size(), 1u);
}

// The inner session is started from a closure that the outer session's loop is running, so the two
// calls sit on one stack and must return in reverse order. The list records that order along with
// each session's code.
TEST_F(ModalTest, SessionsNestAndEndInnermostFirst) {
    auto outer = window();
    auto inner = window();
    std::vector<std::string> order;
    post([&] {
        order.push_back("outer running");
        // Posted before the inner runModalForWindow below, which would otherwise block with
        // nothing left to end it.
        post([&] {
            order.push_back("inner running");
            // Ending the outer session from inside the inner one waits for the inner one.
            app()->stopModalWithCode(1);  // the inner one
            // The first stop takes the inner session off at once, even though its
            // runModalForWindow has not returned yet. That is why the second stop, made from the
            // same closure, reaches the outer session with code 2.
            EXPECT_EQ(app()->modalWindow(), outer);
            app()->stopModalWithCode(2);  // now the outer one
        });
        order.push_back("inner returned " + std::to_string(app()->runModalForWindow(inner)));
    });
    order.push_back("outer returned " + std::to_string(app()->runModalForWindow(outer)));
    EXPECT_EQ(order, (std::vector<std::string>{"outer running", "inner running", "inner returned 1", "outer returned 2"}));

    // With no session left, a stop is logged and does not throw.
    app()->stopModal();
    EXPECT_TRUE(logged_containing("stopModal with no modal session running"));
}

// A null window is an invalid argument, while a closed window or one already in a session is a
// logic error. The shared pointer still holds the closed window, so its state is what gets
// refused.
TEST_F(ModalTest, BadRequestsForASessionAreRefused) {
    EXPECT_THROW(app()->runModalForWindow(nullptr), std::invalid_argument);
    auto gone = window();
    gone->orderFront();
    gone->close();  // released when closed
    EXPECT_THROW(app()->runModalForWindow(gone), std::logic_error);
    auto w = window();
    // The second request can only be made while the first session runs. The first one survives the
    // refusal and still needs the stop, or the outer call would not return.
    post([&] {
        EXPECT_THROW(app()->runModalForWindow(w), std::logic_error) << "a window runs one session at a time";
        app()->stopModal();
    });
    app()->runModalForWindow(w);
}

// The company editor's way: a sheet on the status window and a session for the sheet's window.
class SheetTest : public ModalTest {
protected:
    // The parent. Its content rectangle tops out at 100 + 450 = 550, which is where the sheet's
    // top edge is expected.
    std::shared_ptr<TestController> status = controlled_window("Tessaly", NSMakeRect(100, 100, 691, 450));
    // The sheet's own origin does not matter, as beginning the sheet moves it. With its title bar,
    // the content height of 380 becomes a frame of 402, so it lands at y = 550 - 402 = 148 and x =
    // 100 + 81 / 2 = 140 in whole numbers.
    std::shared_ptr<TestController> editor = controlled_window("Edit", NSMakeRect(0, 0, 610, 380));
    // Gains one sender for each click that gets through, so its size counts the accepted clicks.
    std::shared_ptr<ActionReceiver> clicks = std::make_shared<ActionReceiver>();
    std::shared_ptr<NSButton> parent_button = std::make_shared<NSButton>();

    // Leaves the status window on screen with its button wired. The editor's window stays hidden
    // until begin_sheet puts it up.
    void SetUp() override {
        ModalTest::SetUp();
        status->window()->contentView()->addSubview(parent_button);
        parent_button->setTarget(clicks);
        parent_button->setAction("open:");
        app()->finishLaunching();
        status->showWindow();
    }
    // Returns at once and does not run a session. The editor is the delegate, so the end of the
    // sheet shows up as an entry in editor->calls.
    void begin_sheet() {
        app()->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(editor->window(), status->window(), editor,
                                                                                 "sheetDidEnd:returnCode:contextInfo:", "ctx");
    }
    // Goes through send_input, because calling performClick directly would bypass the checks for a
    // sheet or a session. The result tells whether the window took the input; when it is refused,
    // the closure does not run.
    bool click_parent() {
        return app()->send_input(status->window(), [&] { parent_button->performClick(); });
    }
};

// The parent is blocked by the attached sheet and by the session separately. Ending the session
// alone does not free it; it takes input again only after endSheet.
TEST_F(SheetTest, TheParentRefusesInputWhileTheSheetIsUp) {
    auto parent = status->window();
    auto sheet = editor->window();
    ASSERT_TRUE(click_parent());
    begin_sheet();
    EXPECT_EQ(parent->attachedSheet(), sheet);
    EXPECT_EQ(sheet->sheetParent(), parent);
    EXPECT_TRUE(sheet->isKeyWindow());
    EXPECT_EQ(app()->mainWindow(), parent);
    // It hangs from the bottom of the parent's title bar, centred across it.
    EXPECT_EQ(sheet->frame(), NSMakeRect(100 + (691 - 610) / 2, 100 + 450 - 402, 610, 402));

    EXPECT_FALSE(click_parent());
    EXPECT_FALSE(app()->send_input(parent, [&] { parent->performClose(); }));
    EXPECT_TRUE(parent->isVisible());

    bool sheet_took = false;
    post([&] {
        sheet_took = app()->send_input(sheet, [&] { editor->send("done:", {Value()}); });
        EXPECT_FALSE(click_parent()) << "the session refuses the parent's input as well";
    });
    EXPECT_EQ(app()->runModalForWindow(sheet), NSModalResponseStop);
    EXPECT_TRUE(sheet_took);
    EXPECT_FALSE(click_parent()) << "the sheet is still attached";
    app()->endSheet(sheet);
    sheet->orderOut();
    EXPECT_TRUE(parent->isKeyWindow()) << "the key goes back to the parent";
    EXPECT_TRUE(click_parent());
    // Only the first and the last click arrived; the refused ones added nothing.
    EXPECT_EQ(clicks->senders.size(), 2u);
    // endSheet was given no code here, and the delegate hears -1000.
    EXPECT_EQ(editor->calls.back(), "sheetDidEnd -1000 \"ctx\"");
    EXPECT_EQ(parent->attachedSheet(), nullptr);
}

// With the editor as the window's delegate, the close box leads to its cancel: action, which ends
// the session with the cancel code before the window goes. The session therefore does not count as
// abandoned and nothing is logged.
TEST_F(SheetTest, TheSheetsCloseBoxEndsTheSessionAsCancelWhenItsOwnerAsks) {
    auto sheet = editor->window();
    begin_sheet();
    sheet->setDelegate(editor);
    post([&] { EXPECT_TRUE(app()->send_input(sheet, [&] { sheet->performClose(); })); });
    EXPECT_EQ(app()->runModalForWindow(sheet), NSModalResponseCancel);
    EXPECT_EQ(editor->calls.front(), "cancel:");
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(logged_containing("went away while its modal session ran")) << "the owner ended it";
    app()->endSheet(sheet);  // as the caller does after the session: harmless now
    EXPECT_TRUE(click_parent());
}

// Here the window has no delegate, so it closes while the session still runs. The session aborts
// with a log line, and the sheet is detached without endSheet; its modal delegate is still told,
// with the abort code.
TEST_F(SheetTest, ASheetThatGoesAwayUnendedGivesItsParentBack) {
    auto sheet = editor->window();
    begin_sheet();
    post([&] { app()->send_input(sheet, [&] { sheet->performClose(); }); });  // nobody asks: it just closes
    EXPECT_EQ(app()->runModalForWindow(sheet), NSModalResponseAbort);
    EXPECT_TRUE(logged_containing("went away while its modal session ran"));
    EXPECT_EQ(status->window()->attachedSheet(), nullptr);
    EXPECT_TRUE(click_parent());
    EXPECT_EQ(editor->calls.back(), "sheetDidEnd -1001 \"ctx\"");
}

// A missing sheet, or a window used as its own sheet, is an invalid argument. A parent that
// already has a sheet, or a sheet that already has a parent, is a logic error, and the existing
// pair stays attached.
TEST_F(SheetTest, BadSheetsAreRefused) {
    auto parent = status->window();
    auto other = window();
    EXPECT_THROW(app()->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(nullptr, parent, nullptr, std::nullopt, Value()),
                 std::invalid_argument);
    EXPECT_THROW(app()->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(parent, parent, nullptr, std::nullopt, Value()),
                 std::invalid_argument);
    begin_sheet();
    EXPECT_THROW(app()->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(other, parent, nullptr, std::nullopt, Value()),
                 std::logic_error)
        << "one sheet at a time";
    EXPECT_THROW(app()->beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(editor->window(), other, nullptr, std::nullopt,
                                                                                          Value()),
                 std::logic_error)
        << "a sheet hangs from one window";
    app()->endSheet(editor->window());
    app()->endSheet(editor->window());  // a second end changes nothing
    // The prefix test counts only the end messages among the editor's calls. One is expected
    // although endSheet ran twice.
    EXPECT_EQ(std::count_if(editor->calls.begin(), editor->calls.end(), [](const auto& c) { return c.rfind("sheetDidEnd", 0) == 0; }), 1);
}

}  // namespace
}  // namespace platform::appkit
