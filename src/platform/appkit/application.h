// The application object: launching and running on the main run loop, termination, the
// application's menus, the route of actions without a target, modal sessions and sheets, and
// the gate through which a presenter hands a person's input to a window.
//
// Actions without a target go to the first responder of the key window and along its chain
// (views, the window, its window controller), then the window's delegate and controller, then
// the application and its delegate. A view sender's own window comes after the key window.
//
// Modal sessions: runModalForWindow: runs the main run loop nested, in the modal-panel mode,
// until stopModal, stopModalWithCode: or abortModal ends the innermost session (main-queue
// work and dispatch timers go on in that mode; platform timers and delayed performs wait for
// the default mode). While a session runs, only its window (and sheets on it) takes input, and
// a menu item reaches only receivers of that window, so menu validation disables the rest. A
// session whose window is ordered out or closed before anyone ended it ends as aborted, with a
// log line, rather than waiting for a window nobody can see. A window's delegate that answers
// windowShouldClose: decides what the close box does, and may end the session there (the
// company editor's close box counts as its Cancel that way).
//
// Sheets: beginSheet:… attaches a sheet to its parent window, which takes no input until
// endSheet: (or the sheet going away) detaches it. It does not run a session of its own; the
// caller runs one for the sheet's window when it wants to wait.
//
// Busy: run_busy_until waits for something outside the application (a child program) in a
// nested run of the main loop, in the default mode, so that windows are drawn and timers,
// watches and main-queue work go on. Meanwhile no window accepts input (what a person does is
// dropped, not kept for later), menu items reach nothing, and terminate: is refused; the
// presenter shows the busy state (it is told "busy") with a busy cursor. A wait given a way
// to stop what it waits for is the exception: stop_busy_wait (the presenter's Escape and
// Ctrl+.) asks for the stop, and terminate: (the only menu action that reaches anything then)
// asks for it too (unless it was asked already) and terminates once the wait is over.
//
// The last window: when a window that was on screen closes and no other regular window is
// visible or miniaturized, the delegate's applicationShouldTerminateAfterLastWindowClosed: is
// asked at the next turn of the main loop, and a true answer terminates the application.
// Windows that were never shown (made only to compute geometry) and sheets do not count.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/presenter.h"
#include "platform/appkit/window.h"

namespace platform::appkit {

class NSMenu;

class NSApplication : public NSResponder {
    TESSALY_RUNTIME_CLASS
public:
    // The process's application object, made on first use; making it installs its action
    // route and its window observer.
    static std::shared_ptr<NSApplication> sharedApplication();
    // Puts the shared application back to its first state for the next test: no delegate, not
    // launched or terminated, no menus, inactive, its own action route installed again. Refused
    // (std::logic_error) while a modal session runs.
    static void reset();

    NSApplication();
    ~NSApplication() override;

    // ---- delegate: kept (the program entry hands it over and keeps no reference of its own)
    runtime::Ref delegate() const { return delegate_; }
    void setDelegate(const runtime::Ref& delegate) { delegate_ = delegate; }

    // ---- launching, running, ending
    // Once: sends applicationDidFinishLaunching: to the delegate and posts the notification
    // "NSApplicationDidFinishLaunchingNotification". An error the delegate throws reaches the
    // caller, so that the program can report a failed start and exit.
    void finishLaunching();
    // Finishes launching, then runs the main run loop in the default mode until terminate:
    // (or a stop of the loop). Returns at once when the application was terminated before.
    // Refused (std::logic_error) while it already runs or off the main thread.
    void run();
    bool isRunning() const { return running_; }
    // Tells the delegate (applicationWillTerminate:) and observers
    // ("NSApplicationWillTerminateNotification"), then ends run() once the current turn is
    // over; the program's entry returns from there. Refused with a log line while a modal
    // session runs, so that nothing a session is editing is lost behind its back.
    void terminate(const Value& sender = Value());
    bool is_terminated() const { return terminated_; }
    void activateIgnoringOtherApps(bool ignoring);
    bool isActive() const { return active_; }

    // ---- windows
    std::vector<std::shared_ptr<NSWindow>> windows() const;
    std::shared_ptr<NSWindow> keyWindow() const;
    // The key window, or the window a key sheet is attached to.
    std::shared_ptr<NSWindow> mainWindow() const;
    // Brings every visible window to the front, keeping their order.
    void arrangeInFront(const Value& sender = Value());

    // ---- menus
    std::shared_ptr<NSMenu> mainMenu() const { return main_menu_; }
    void setMainMenu(const std::shared_ptr<NSMenu>& menu);
    std::shared_ptr<NSMenu> windowsMenu() const { return windows_menu_; }
    void setWindowsMenu(const std::shared_ptr<NSMenu>& menu);
    std::shared_ptr<NSMenu> helpMenu() const { return help_menu_; }
    void setHelpMenu(const std::shared_ptr<NSMenu>& menu);
    std::shared_ptr<NSMenu> servicesMenu() const { return services_menu_; }
    void setServicesMenu(const std::shared_ptr<NSMenu>& menu);

    // ---- actions (action.h routes through here once the application exists)
    bool sendAction_to_from(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender);
    runtime::Ref targetForAction_to_from(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender);
    // An informational alert with the bundle's name and version.
    void orderFrontStandardAboutPanel(const Value& sender = Value());

    // ---- modal sessions
    // Shows the window (key, in front) and runs a session for it; answers the code that
    // ended it: NSModalResponseStop, the code given to stopModalWithCode:, or
    // NSModalResponseAbort. A null, released or already modal window is refused
    // (std::invalid_argument, std::logic_error).
    NSInteger runModalForWindow(const std::shared_ptr<NSWindow>& window);
    // End the innermost session; with none running they only log.
    void stopModal();
    void stopModalWithCode(NSInteger code);
    void abortModal();
    // The window of the innermost session; nullptr for none or a dialog's session.
    std::shared_ptr<NSWindow> modalWindow() const;
    // Whether a session runs now.
    bool in_modal_session() const;
    // Runs a session for a presenter's dialog (alerts, open panels): `show` gets the dialog's
    // id and the function that answers it, which ends the session with its code. A session
    // that ends otherwise closes the dialog (Presenter::close_dialog) and answers its code.
    NSInteger run_dialog_session(const std::function<void(DialogId id, std::function<void(NSInteger)> answer)>& show);

    // ---- sheets
    // Attaches `sheet` to `window` near the top of its content and shows it as the key window.
    // When the sheet ends, `didEndSelector` (sheetDidEnd:returnCode:contextInfo:) is sent to
    // `delegate` when both are given. Refused: a null window or sheet (std::invalid_argument),
    // a window that already has a sheet, a sheet attached elsewhere, a released window
    // (std::logic_error).
    void beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(const std::shared_ptr<NSWindow>& sheet,
                                                                           const std::shared_ptr<NSWindow>& window,
                                                                           const runtime::Ref& delegate,
                                                                           const std::optional<std::string>& did_end_selector,
                                                                           const Value& context);
    // Detaches the sheet (it stays on screen until ordered out) and gives the key back to its
    // parent; a window that is no sheet is left alone.
    void endSheet(const std::shared_ptr<NSWindow>& sheet) { endSheet_returnCode(sheet, NSModalResponseStop); }
    void endSheet_returnCode(const std::shared_ptr<NSWindow>& sheet, NSInteger code);

    // ---- busy
    // Runs the main run loop nested until `done` answers true (see the header comment). A
    // stop of the loop meanwhile does not end the wait; it is passed on to the enclosing run
    // once `done` holds. `stop`, when given, is called (once) when someone asks the wait to
    // stop; the wait still lasts until `done`. Waits nest. On the main thread only
    // (std::logic_error).
    void run_busy_until(const std::function<bool()>& done, std::function<void()> stop = {});
    bool is_busy() const { return !busy_waits_.empty(); }
    // Whether the innermost wait was given a way to stop.
    bool busy_wait_stoppable() const;
    // Asks the innermost wait to stop; false when it cannot be stopped or was asked already.
    bool stop_busy_wait();

    // ---- a person's input, from the presenter
    // Whether input may reach the window now: the application is not busy, the window is
    // visible, has no sheet attached, and no session runs or the innermost session's window is this one or a window it hangs from.
    bool window_accepts_input(const NSWindow& window) const;
    // Runs `input` (a click, a keystroke, the close box) when the window accepts input;
    // answers whether it ran.
    bool send_input(const std::shared_ptr<NSWindow>& window, const std::function<void()>& input);

    struct Session;
    struct SheetRecord;

private:
    runtime::Ref delegate_;
    bool launched_ = false;
    bool running_ = false;
    bool terminated_ = false;
    bool active_ = false;
    std::shared_ptr<NSMenu> main_menu_;
    std::shared_ptr<NSMenu> windows_menu_;
    std::shared_ptr<NSMenu> help_menu_;
    std::shared_ptr<NSMenu> services_menu_;
    std::vector<std::shared_ptr<Session>> sessions_;
    std::vector<SheetRecord> sheets_;
    int window_observer_ = 0;
    unsigned generation_ = 0;
    // The waits in progress, innermost last.
    struct BusyWait {
        std::function<void()> stop;
        bool asked = false;
    };
    std::vector<BusyWait> busy_waits_;
    bool terminate_after_wait_ = false;

    NSInteger run_session(const std::shared_ptr<Session>& session, const std::function<void()>& begin);
    void end_session(Session& session, NSInteger code);
    void end_innermost(NSInteger code, const char* what);
    void window_event(NSWindow& window, WindowEvent event);
    void check_last_window(unsigned generation);
    runtime::Ref route(const std::string& action, const runtime::Ref& target, const runtime::Ref& sender) const;
    bool works_in_session(const runtime::Ref& receiver) const;
    void install();
};

// The shared application, as the platform's global names it.
std::shared_ptr<NSApplication> NSApp();

}  // namespace platform::appkit
