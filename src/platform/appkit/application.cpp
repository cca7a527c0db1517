/*
 * Runs the application object: launching and quitting, finding who takes an action, modal
 * sessions, sheets and busy waits. Waiting code spins the main run loop on a condition; whoever
 * ends the wait sets a flag and wakes the loop, and the waiting frame then cleans up after itself.
 * Sessions and busy waits nest, and their lists decide what menus may reach and which windows take
 * input, with the innermost unfinished session having the say. Window events arrive through an
 * observer and end the sessions and sheets whose window went away.
 */
#include "platform/appkit/application.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "platform/appkit/action.h"
#include "platform/appkit/alert.h"
#include "platform/services/bundle.h"
#include "platform/services/log.h"
#include "platform/appkit/menu.h"
#include "platform/services/notification_center.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/files.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using namespace platform::services;

using runtime::Class;
using runtime::ClassBuilder;
using runtime::Ref;

// One modal session, from run_session until its frame unwinds. has_window is kept apart from
// window because an expired weak pointer and one that was never set look the same; a dialog's
// session has no window. The response starts as aborted, so a session that ends without a code
// reports that.
struct NSApplication::Session {
    std::weak_ptr<NSWindow> window;
    bool has_window = false;
    bool done = false;
    bool answered = false;  // a dialog's session ended by the dialog's own answer
    NSInteger response = NSModalResponseAbort;
};

// What endSheet_returnCode needs to tell the delegate. The sheet and the delegate are held weakly,
// so the record keeps neither alive; without a selector nobody is told.
struct NSApplication::SheetRecord {
    std::weak_ptr<NSWindow> sheet;
    runtime::WeakRef delegate;
    std::optional<std::string> selector;
    Value context;
};

namespace {

// The receivers of one window, in the order the platform asks them.
Ref window_route(const std::shared_ptr<NSWindow>& window, const std::string& action,
                 const std::shared_ptr<NSView>& sender_view) {
    if (auto found = chain_answering(window->firstResponder(), action)) return found;
    // A button clicked while a field of its window has the focus: its own superviews next.
    if (sender_view && sender_view->window() == window)
        if (auto found = chain_answering(sender_view, action)) return found;
    if (auto found = answering(window, action)) return found;
    if (auto found = answering(window->delegate(), action)) return found;
    return answering(window->windowController(), action);
}

// The key goes to the frontmost window that can take it, as it does on screen.
void give_key_to_frontmost(const NSApplication& app, const NSWindow* except = nullptr) {
    // Stops at the first window that qualifies. The caller passes as `except` a window that is on
    // its way out, which the list may still hold.
    for (const auto& window : NSWindow::ordered_windows()) {
        if (window.get() != except && app.window_accepts_input(*window)) {
            window->makeKeyWindow();
            return;
        }
    }
}

std::string title_of(const NSWindow& window) { return "\"" + window.title() + "\""; }

// A missing key, a nil value and an info that is no dictionary all give an empty string, so
// callers need one test. Other values that are not strings, such as a number, are described.
std::string info_text(const Value& info, const char* key) {
    const Value* v = info.is_dictionary() ? info.find(key) : nullptr;
    if (!v) return "";
    if (v->is_string()) return std::string(v->as_string());
    if (v->is_nil()) return "";
    return v->describe();
}

}  // namespace

// ---------------------------------------------------------------- the shared object

const Class& NSApplication::runtime_class() {
    static const Class& cls =
        // Making one by name gives the one there is.
        ClassBuilder<NSApplication>("NSApplication", &NSResponder::runtime_class(),
                                    [] { return std::static_pointer_cast<runtime::Object>(sharedApplication()); })
            .class_method("sharedApplication", [](const Class&) { return sharedApplication(); })
            .property("delegate", &NSApplication::delegate, &NSApplication::setDelegate)
            .method("finishLaunching", &NSApplication::finishLaunching)
            .method("run", &NSApplication::run)
            .method("isRunning", &NSApplication::isRunning)
            .method("terminate:", &NSApplication::terminate)
            .method("activateIgnoringOtherApps:", &NSApplication::activateIgnoringOtherApps)
            .method("isActive", &NSApplication::isActive)
            .method("windows", &NSApplication::windows)
            .method("keyWindow", &NSApplication::keyWindow)
            .method("mainWindow", &NSApplication::mainWindow)
            .method("arrangeInFront:", &NSApplication::arrangeInFront)
            .property("mainMenu", &NSApplication::mainMenu, &NSApplication::setMainMenu)
            .property("windowsMenu", &NSApplication::windowsMenu, &NSApplication::setWindowsMenu)
            .property("helpMenu", &NSApplication::helpMenu, &NSApplication::setHelpMenu)
            .property("servicesMenu", &NSApplication::servicesMenu, &NSApplication::setServicesMenu)
            .method("sendAction:to:from:", &NSApplication::sendAction_to_from)
            .method("targetForAction:to:from:", &NSApplication::targetForAction_to_from)
            .method("orderFrontStandardAboutPanel:", &NSApplication::orderFrontStandardAboutPanel)
            .method("runModalForWindow:", &NSApplication::runModalForWindow)
            .method("stopModal", &NSApplication::stopModal)
            .method("stopModalWithCode:", &NSApplication::stopModalWithCode)
            .method("abortModal", &NSApplication::abortModal)
            .method("modalWindow", &NSApplication::modalWindow)
            .method("beginSheet:modalForWindow:modalDelegate:didEndSelector:contextInfo:",
                    &NSApplication::beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo)
            .method("endSheet:", &NSApplication::endSheet)
            .method("endSheet:returnCode:", &NSApplication::endSheet_returnCode)
            .build();
    return cls;
}

NSApplication::NSApplication() = default;

NSApplication::~NSApplication() = default;

std::shared_ptr<NSApplication> NSApplication::sharedApplication() {
    // Never destroyed: windows and observers may still speak to it while statics go away.
    static auto* app = new std::shared_ptr<NSApplication>;
    // The pointer is stored before install() runs, so a call back into sharedApplication() from
    // there finds this object instead of making a second one.
    if (!*app) {
        *app = std::make_shared<NSApplication>();
        (*app)->install();
    }
    return *app;
}

std::shared_ptr<NSApplication> NSApp() { return NSApplication::sharedApplication(); }

// Runs at creation and again on each reset. The route is simply set anew, but the observer is
// added once: a second one would handle each window event twice.
void NSApplication::install() {
    set_action_route([](const std::string& action, const Ref& target, const Ref& sender) {
        return sharedApplication()->route(action, target, sender);
    });
    if (!window_observer_)
        window_observer_ = NSWindow::add_observer([](NSWindow& window, WindowEvent event) {
            sharedApplication()->window_event(window, event);
        });
}

void NSApplication::reset() {
    auto app = sharedApplication();
    // A running session has a run_session frame waiting on the stack. Emptying the list under it
    // would leave stopModal and abortModal nothing to find, and the frame would go on waiting.
    if (app->in_modal_session()) throw std::logic_error("the application cannot be reset while a modal session runs");
    app->sessions_.clear();
    app->sheets_.clear();
    app->delegate_.reset();
    app->launched_ = app->running_ = app->terminated_ = app->active_ = app->terminate_after_wait_ = false;
    app->main_menu_.reset();
    app->windows_menu_.reset();
    app->help_menu_.reset();
    app->services_menu_.reset();
    ++app->generation_;  // a last-window check still queued belongs to the state before
    app->install();
}

// ---------------------------------------------------------------- launching, running, ending

void NSApplication::finishLaunching() {
    if (launched_) return;
    // Set before anyone is told, so a delegate that calls finishLaunching again from its handler
    // returns at once. The delegate hears first, then the observers, with the same notification
    // object.
    launched_ = true;
    auto note = std::make_shared<NSNotification>("NSApplicationDidFinishLaunchingNotification", Value(self()), Value());
    if (auto d = delegate_; d && d->responds_to("applicationDidFinishLaunching:"))
        d->send("applicationDidFinishLaunching:", {Value(note)});
    NSNotificationCenter::defaultCenter()->postNotification(note);
}

void NSApplication::run() {
    if (!dispatch::RunLoop::is_main_thread()) throw std::logic_error("the application runs on the main thread");
    if (running_) throw std::logic_error("the application is already running");
    if (terminated_) return;
    finishLaunching();
    // The delegate or an observer may have called terminate: while launching; the loop is then not
    // entered.
    if (terminated_) return;
    running_ = true;
    // Clears running_ on every way out, an exception from a handler included, so that a later
    // run() is not refused.
    struct Ending {
        bool& running;
        ~Ending() { running = false; }
    } ending{running_};
    dispatch::RunLoop::main().run_until_done([this] { return terminated_; });
}

void NSApplication::terminate(const Value&) {
    if (terminated_) return;
    // The modal session is tested before the busy wait, so a quit during a session is refused even
    // if a stoppable wait is running too.
    if (in_modal_session()) {
        NSLog("terminate: refused while a modal session runs");
        return;
    }
    if (is_busy()) {
        // Quitting stops what can be stopped, and happens once it has ended.
        if (busy_wait_stoppable()) {
            // The flag goes up before the stop is asked for, since the stop callback may itself
            // run a nested wait. The outermost wait reads the flag as it leaves and queues the
            // real terminate. A second quit meanwhile does not ask the same wait to stop again.
            terminate_after_wait_ = true;
            stop_busy_wait();
            return;
        }
        NSLog("terminate: refused while the application waits for a program to end");
        return;
    }
    // Set first, so a terminate: sent by the delegate or an observer during the notifications does
    // nothing. Nothing here leaves the process: run() returns once its condition sees the flag,
    // and the wake at the end makes a sleeping loop look.
    terminated_ = true;
    auto note = std::make_shared<NSNotification>("NSApplicationWillTerminateNotification", Value(self()), Value());
    if (auto d = delegate_; d && d->responds_to("applicationWillTerminate:")) d->send("applicationWillTerminate:", {Value(note)});
    NSNotificationCenter::defaultCenter()->postNotification(note);
    dispatch::RunLoop::main().wake();
}

void NSApplication::activateIgnoringOtherApps(bool) {
    active_ = true;
    // A window that already has the key keeps it.
    if (!NSWindow::keyWindow()) give_key_to_frontmost(*this);
    changed("active");
}

// ---------------------------------------------------------------- windows

std::vector<std::shared_ptr<NSWindow>> NSApplication::windows() const { return NSWindow::windows(); }

std::shared_ptr<NSWindow> NSApplication::keyWindow() const { return NSWindow::keyWindow(); }

// Climbs from the key window through its sheet parents: with a sheet on a sheet holding the key,
// the answer is the window at the bottom of the stack.
std::shared_ptr<NSWindow> NSApplication::mainWindow() const {
    auto window = NSWindow::keyWindow();
    while (window && window->sheetParent()) window = window->sheetParent();
    return window;
}

void NSApplication::arrangeInFront(const Value&) {
    // A copy, because orderFront changes the order while the loop runs. Going from back to front
    // keeps the arrangement: for A, B, C from the front, C is raised first and A last, so A ends
    // on top.
    auto front_to_back = NSWindow::ordered_windows();
    for (auto it = front_to_back.rbegin(); it != front_to_back.rend(); ++it) (*it)->orderFront();
}

void NSApplication::window_event(NSWindow& window, WindowEvent event) {
    if (event != WindowEvent::OrderedOut && event != WindowEvent::WillClose) return;
    // Read before endSheet_returnCode detaches the window; asked later, a closing sheet would pass
    // for an ordinary window and set off the last-window check.
    bool was_sheet = window.isSheet();

    // Nobody can end a session or a sheet whose window is gone: end them here.
    for (const auto& session : sessions_) {
        // end_session marks the session and leaves it in the list, so ending one inside this loop
        // does not disturb the iteration. The waiting run_session frame removes it.
        if (session->done || !session->has_window || session->window.lock().get() != &window) continue;
        NSLog("the window " + title_of(window) + " went away while its modal session ran; the session ends as aborted");
        end_session(*session, NSModalResponseAbort);
    }
    // A sheet closed by its close box (or ordered out before endSheet:) gives its parent back;
    // the delegate learns it from the code.
    if (was_sheet) endSheet_returnCode(std::static_pointer_cast<NSWindow>(window.self()), NSModalResponseAbort);
    if (event == WindowEvent::WillClose) {
        // A sheet cannot outlast the window it hangs from. It is detached and its delegate told
        // before it is ordered out.
        if (auto sheet = window.attachedSheet()) {
            endSheet_returnCode(sheet, NSModalResponseAbort);
            sheet->orderOut();
        }
    }
    // Sessions and sheets are ended even before launching; handing on the key and quitting with
    // the last window wait for finishLaunching.
    if (!launched_) return;

    if (event == WindowEvent::OrderedOut && !NSWindow::keyWindow()) give_key_to_frontmost(*this, &window);
    if (event == WindowEvent::WillClose && !was_sheet) {
        // A window missing from the application's list does not count towards the last one
        // closing.
        auto shown = NSWindow::windows();
        bool counted = std::any_of(shown.begin(), shown.end(), [&](const auto& w) { return w.get() == &window; });
        if (counted) {
            // The window is only about to close at this point, so the check is put off to a later
            // turn of the main queue. The generation is copied now and compared then, which drops
            // a check that a reset has overtaken.
            unsigned generation = generation_;
            dispatch::main_queue()->async([generation] { sharedApplication()->check_last_window(generation); });
        }
    }
}

void NSApplication::check_last_window(unsigned generation) {
    if (generation != generation_ || terminated_ || !launched_) return;
    // A miniaturized window still counts as open, a sheet does not. With none left the delegate
    // decides, and without a delegate that answers the question the application stays.
    for (const auto& window : NSWindow::windows())
        if ((window->isVisible() || window->isMiniaturized()) && !window->isSheet()) return;
    auto d = delegate_;
    if (!d || !d->responds_to("applicationShouldTerminateAfterLastWindowClosed:")) return;
    if (runtime::from_value<bool>(d->send("applicationShouldTerminateAfterLastWindowClosed:", {Value(self())})))
        terminate();
}

// ---------------------------------------------------------------- menus

void NSApplication::setMainMenu(const std::shared_ptr<NSMenu>& menu) {
    main_menu_ = menu;
    changed("mainMenu");
}

void NSApplication::setWindowsMenu(const std::shared_ptr<NSMenu>& menu) {
    windows_menu_ = menu;
    changed("windowsMenu");
}

void NSApplication::setHelpMenu(const std::shared_ptr<NSMenu>& menu) {
    help_menu_ = menu;
    changed("helpMenu");
}

void NSApplication::setServicesMenu(const std::shared_ptr<NSMenu>& menu) {
    services_menu_ = menu;
    changed("servicesMenu");
}

// ---------------------------------------------------------------- actions

bool NSApplication::works_in_session(const Ref& receiver) const {
    // The receiver must not be null. It passes when its window is the modal one or a sheet
    // somewhere above it, or when it is that window's delegate or controller. During a dialog's
    // session modalWindow() is null, so worksWhenModal is the one way left.
    if (auto modal = modalWindow()) {
        auto window = std::dynamic_pointer_cast<NSWindow>(receiver);
        if (auto view = std::dynamic_pointer_cast<NSView>(receiver)) window = view->window();
        for (; window; window = window->sheetParent())
            if (window == modal) return true;
        if (receiver == modal->delegate() || receiver == modal->windowController()) return true;
    }
    return receiver->responds_to("worksWhenModal") && runtime::from_value<bool>(receiver->send("worksWhenModal"));
}

Ref NSApplication::route(const std::string& action, const Ref& target, const Ref& sender) const {
    // A menu item stands for the whole application; while a session runs it may only reach
    // what belongs to the session's window.
    const bool from_menu = dynamic_cast<const NSMenuItem*>(sender.get()) != nullptr;
    // While the application is busy no menu item finds a receiver, except terminate: when the
    // innermost wait can be stopped, which lets Quit interrupt that wait.
    if (from_menu && is_busy() && !(action == "terminate:" && busy_wait_stoppable())) return nullptr;
    bool restricted = from_menu && in_modal_session();
    // Turns a receiver that the session shuts out into null, so the search below goes on as if it
    // had not answered. With an explicit target there is no further search.
    auto allowed = [&](const Ref& found) { return found && (!restricted || works_in_session(found)) ? found : nullptr; };
    if (target) return allowed(answering(target, action));

    auto sender_view = std::dynamic_pointer_cast<NSView>(sender);
    std::vector<std::shared_ptr<NSWindow>> windows;
    if (auto key = NSWindow::keyWindow()) windows.push_back(key);
    // The sender's own window comes after the key window, and is left out when it is the same one,
    // so no window is asked twice.
    if (auto own = sender_view ? sender_view->window() : nullptr; own && (windows.empty() || windows[0] != own))
        windows.push_back(own);
    for (const auto& window : windows)
        if (auto found = allowed(window_route(window, action, sender_view))) return found;
    // A view in no window still has its own responder chain, which no window_route call above has
    // covered.
    if (sender_view && !sender_view->window())
        if (auto found = chain_answering(sender_view, action)) return found;

    // The method is const but the receiver it answers is not, hence the cast. The application
    // comes before its delegate.
    auto me = std::const_pointer_cast<NSApplication>(std::static_pointer_cast<const NSApplication>(self()));
    if (auto found = allowed(answering(me, action))) return found;
    return allowed(answering(delegate_, action));
}

bool NSApplication::sendAction_to_from(const std::string& action, const Ref& target, const Ref& sender) {
    return send_action(action, target, sender);
}

Ref NSApplication::targetForAction_to_from(const std::string& action, const Ref& target, const Ref& sender) {
    return target_for_action(action, target, sender);
}

void NSApplication::orderFrontStandardAboutPanel(const Value&) {
    auto bundle = NSBundle::mainBundle();
    const Value& info = bundle->infoDictionary();
    std::string name = info_text(info, "CFBundleName");
    // A bundle without a name shows the file name of its executable.
    if (name.empty()) name = files::basename(bundle->executablePath());
    std::string version = info_text(info, "CFBundleShortVersionString");
    std::string build = info_text(info, "CFBundleVersion");
    // With a build number alone, that number takes the version's place: build "57" gives "Version
    // 57".
    if (version.empty()) std::swap(version, build);
    std::string text;
    // Version "1.2" with build "57" gives "Version 1.2 (57)"; when both are "1.2" the build is
    // left out.
    if (!version.empty()) text = "Version " + version + (build.empty() || build == version ? "" : " (" + build + ")");
    if (std::string copyright = info_text(info, "NSHumanReadableCopyright"); !copyright.empty())
        text += (text.empty() ? "" : "\n") + copyright;
    auto alert = std::make_shared<NSAlert>();
    alert->setAlertStyle(NSInformationalAlertStyle);
    alert->setMessageText(name);
    alert->setInformativeText(text);
    alert->runModal();
}

// ---------------------------------------------------------------- modal sessions

NSInteger NSApplication::run_session(const std::shared_ptr<Session>& session, const std::function<void()>& begin) {
    if (!dispatch::RunLoop::is_main_thread()) throw std::logic_error("a modal session runs on the main thread");
    // Listed before begin() shows anything, so input and menu checks made while the window comes
    // up already respect the session. If begin() itself ends the session, done is set before the
    // loop starts.
    sessions_.push_back(session);
    changed("modalWindow");
    // Takes this very session out by identity instead of popping the last entry, and does so when
    // begin() or a handler throws as well.
    struct Leave {
        NSApplication& app;
        const std::shared_ptr<Session>& session;
        ~Leave() {
            app.sessions_.erase(std::remove(app.sessions_.begin(), app.sessions_.end(), session), app.sessions_.end());
            app.changed("modalWindow");
        }
    } leave{*this, session};
    begin();
    // A stop of the loop itself ends the session, as stopping the application does.
    if (dispatch::RunLoop::main().run_until_done([&] { return session->done; }, dispatch::kModalPanelRunLoopMode) ==
        dispatch::RunLoop::RunResult::Stopped)
        end_session(*session, NSModalResponseStop);
    // If the session had already ended when the loop was stopped, end_session above did nothing
    // and the earlier code is kept.
    return session->response;
}

void NSApplication::end_session(Session& session, NSInteger code) {
    // The first ending wins; a later code for the same session is ignored.
    if (session.done) return;
    session.done = true;
    session.response = code;
    // The loop may be asleep with no event due, and would not look at done until something else
    // woke it.
    dispatch::RunLoop::main().wake();
}

void NSApplication::end_innermost(NSInteger code, const char* what) {
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
        // An ended session stays listed until its frame unwinds, so it is stepped over: two
        // stopModal calls in one turn end the two innermost sessions. An outer session ended this
        // way returns to its caller only after the inner frame has returned.
        if ((*it)->done) continue;
        end_session(**it, code);
        return;
    }
    NSLog(std::string(what) + " with no modal session running");
}

void NSApplication::stopModal() { end_innermost(NSModalResponseStop, "stopModal"); }

void NSApplication::stopModalWithCode(NSInteger code) { end_innermost(code, "stopModalWithCode:"); }

void NSApplication::abortModal() { end_innermost(NSModalResponseAbort, "abortModal"); }

// Null has more than one meaning: no session runs, the innermost is a dialog's, or its window is
// gone. Use in_modal_session() to learn whether one runs.
std::shared_ptr<NSWindow> NSApplication::modalWindow() const {
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it)
        if (!(*it)->done) return (*it)->has_window ? (*it)->window.lock() : nullptr;
    return nullptr;
}

bool NSApplication::in_modal_session() const {
    return std::any_of(sessions_.begin(), sessions_.end(), [](const auto& s) { return !s->done; });
}

NSInteger NSApplication::runModalForWindow(const std::shared_ptr<NSWindow>& window) {
    if (!window) throw std::invalid_argument("runModalForWindow: needs a window");
    if (window->is_released())
        throw std::logic_error("the window " + title_of(*window) + " was released when it closed and cannot run a modal session");
    // The window is not null here, so the empty pointers of dialog sessions cannot match it.
    for (const auto& session : sessions_)
        if (!session->done && session->window.lock() == window)
            throw std::logic_error("the window " + title_of(*window) + " already runs a modal session");
    auto session = std::make_shared<Session>();
    session->window = window;
    session->has_window = true;
    return run_session(session, [&] { window->makeKeyAndOrderFront(); });
}

NSInteger NSApplication::run_dialog_session(const std::function<void(DialogId, std::function<void(NSInteger)>)>& show) {
    static DialogId last_id = 0;
    DialogId id = ++last_id;
    auto session = std::make_shared<Session>();
    // The presenter may keep the answer function longer than the session lasts. Through a weak
    // pointer a late call finds nothing and keeps nothing alive.
    std::weak_ptr<Session> weak = session;
    auto answer = [weak](NSInteger code) {
        auto s = weak.lock();
        if (!s || s->done) return;  // too late: the session ended another way
        s->answered = true;
        sharedApplication()->end_session(*s, code);
    };
    NSInteger code = run_session(session, [&] { show(id, answer); });
    // The session was ended from elsewhere, by abortModal for example, so the dialog may still be
    // showing and the presenter is told to take it down.
    if (!session->answered) presenter().close_dialog(id);
    return code;
}

// ---------------------------------------------------------------- sheets

void NSApplication::beginSheet_modalForWindow_modalDelegate_didEndSelector_contextInfo(
    const std::shared_ptr<NSWindow>& sheet, const std::shared_ptr<NSWindow>& window, const Ref& delegate,
    const std::optional<std::string>& did_end_selector, const Value& context) {
    // These checks all come before the first change, so a refused call leaves neither window half
    // attached.
    if (!sheet || !window) throw std::invalid_argument("beginSheet: needs a sheet and a window to attach it to");
    if (sheet == window) throw std::invalid_argument("a window cannot be its own sheet");
    if (sheet->is_released() || window->is_released())
        throw std::logic_error("a window released when it closed cannot take part in a sheet");
    if (window->attachedSheet()) throw std::logic_error("the window " + title_of(*window) + " already has a sheet");
    if (sheet->isSheet()) throw std::logic_error("the window " + title_of(*sheet) + " is already a sheet");
    // Hangs from the bottom of the parent's title bar, centred across it.
    CGRect parent = window->frame();
    CGRect content = window->contentRectForFrameRect(parent);
    CGSize size = sheet->frame().size;
    // For a parent at x 100 and 801 wide and a sheet 400 wide, 100 + 200.5 is floored to 300.
    // Vertically, content at y 50 and 500 high with a sheet 200 high gives 350, which puts the
    // sheet's top at 550, level with the top of the content.
    sheet->setFrameOrigin(CGPoint{std::floor(parent.origin.x + (parent.size.width - size.width) / 2),
                                  content.origin.y + content.size.height - size.height});
    // Recorded before the sheet is attached and shown, so an event that ends it during those calls
    // finds the record and the delegate is told.
    sheets_.push_back(SheetRecord{sheet, delegate, did_end_selector, context});
    window->set_attached_sheet(sheet);
    sheet->makeKeyAndOrderFront();
}

void NSApplication::endSheet_returnCode(const std::shared_ptr<NSWindow>& sheet, NSInteger code) {
    if (!sheet) return;
    // Without a parent the sheet has already been ended, so ending it again does nothing and the
    // delegate is not told a second time.
    auto parent = sheet->sheetParent();
    if (!parent) return;
    // Detached before the delegate is called: window_accepts_input refuses a window with a sheet,
    // and the delegate may want to use the parent or begin another sheet on it.
    parent->set_attached_sheet(nullptr);
    auto it = std::find_if(sheets_.begin(), sheets_.end(), [&](const SheetRecord& r) { return r.sheet.lock() == sheet; });
    if (it == sheets_.end()) return;
    // Copied because erasing invalidates the iterator, and erased before the send so that the
    // delegate finds the list already up to date. The sheet is not ordered out here; that is left
    // to the caller.
    SheetRecord record = *it;
    sheets_.erase(it);
    auto delegate = record.delegate.lock();
    if (!delegate || !record.selector) return;
    if (!delegate->responds_to(*record.selector)) {
        NSLog("the sheet's delegate does not answer " + *record.selector);
        return;
    }
    delegate->send(*record.selector, {Value(sheet), Value(code), record.context});
}

// ---------------------------------------------------------------- busy

void NSApplication::run_busy_until(const std::function<bool()>& done, std::function<void()> stop) {
    if (!dispatch::RunLoop::is_main_thread()) throw std::logic_error("the application waits on the main thread");
    // A condition that already holds never makes the application busy, so nobody observing "busy"
    // sees it flicker.
    if (done()) return;
    busy_waits_.push_back({std::move(stop), false});
    // Reported for the outermost wait alone; a nested one changes nothing for observers, and the
    // destructor below keeps the same rule on the way out.
    if (busy_waits_.size() == 1) changed("busy");
    struct Leave {
        NSApplication& app;
        ~Leave() {
            app.busy_waits_.pop_back();
            if (!app.busy_waits_.empty()) return;
            app.changed("busy");
            // Quit was asked for during the wait: once the waiting code has finished its turn.
            if (std::exchange(app.terminate_after_wait_, false)) {
                auto weak = std::weak_ptr<runtime::Object>(app.self());
                dispatch::main_queue()->async([weak] {
                    if (auto me = std::static_pointer_cast<NSApplication>(weak.lock())) me->terminate();
                });
            }
        }
    } leave{*this};
    // Stopping the loop does not end this wait, since the caller needs done() to hold on return.
    // The stop is remembered and issued once more at the end, so that the loop further out still
    // gets it.
    bool stopped = false;
    while (!done())
        if (dispatch::RunLoop::main().run_until_done(done) == dispatch::RunLoop::RunResult::Stopped) stopped = true;
    if (stopped) dispatch::RunLoop::main().stop();
}

// Asks the innermost wait alone: a stoppable wait beneath one that cannot be stopped does not
// count.
bool NSApplication::busy_wait_stoppable() const { return !busy_waits_.empty() && busy_waits_.back().stop; }

bool NSApplication::stop_busy_wait() {
    // asked is set before the callback runs, so one wait is asked to stop once, even if the
    // callback leads back here.
    if (!busy_wait_stoppable() || busy_waits_.back().asked) return false;
    busy_waits_.back().asked = true;
    auto stop = busy_waits_.back().stop;  // may start a nested wait of its own
    stop();
    return true;
}

// ---------------------------------------------------------------- input

bool NSApplication::window_accepts_input(const NSWindow& window) const {
    // A window with a sheet takes no input; the sheet does in its place.
    if (is_busy() || !window.isVisible() || window.is_released() || window.attachedSheet()) return false;
    // The innermost unfinished session alone decides. Its window passes, and so do sheets hanging
    // from it, found by climbing the parents. For a dialog modal is null and matches no window, so
    // all of them are shut out.
    for (auto it = sessions_.rbegin(); it != sessions_.rend(); ++it) {
        if ((*it)->done) continue;
        auto modal = (*it)->has_window ? (*it)->window.lock() : nullptr;
        for (auto w = std::const_pointer_cast<NSWindow>(std::static_pointer_cast<const NSWindow>(window.self())); w;
             w = w->sheetParent())
            if (w == modal) return true;
        return false;
    }
    return true;
}

// False means the input was dropped; it is not kept for later.
bool NSApplication::send_input(const std::shared_ptr<NSWindow>& window, const std::function<void()>& input) {
    if (!window || !window_accepts_input(*window)) return false;
    input();
    return true;
}

}  // namespace platform::appkit
