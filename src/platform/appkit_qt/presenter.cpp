/*
 * Ties the window model to Qt by hanging a peer on model objects as they are shown, and takes the
 * peers away again on teardown. The constructor swaps in process-wide hooks (text measurer,
 * dialogs, screens, application peer) and keeps the measurer and dialogs it displaced for the
 * destructor. Model changes arrive through the window observer and the application peer; input
 * goes to the model through deliver_input. The peers set is the registry that focus lookups,
 * screen changes and modal changes scan, while peer_of starts from the object and rejects a peer
 * of another core.
 */
#include "platform/appkit_qt/presenter.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

#include "platform/appkit/application.h"
#include "platform/appkit/menu.h"
#include "platform/appkit/screen.h"
#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/dialogs.h"
#include "platform/appkit_qt/peers.h"
#include "platform/appkit_qt/run_loop_bridge.h"
#include "platform/appkit_qt/text_metrics.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/system_log.h"

namespace platform::appkit_qt {

using appkit::NSMenu;
using appkit::NSView;
using appkit::NSWindow;

// ---------------------------------------------------------------- PresenterCore

PresenterCore::PresenterCore()
    : bridge_(std::make_unique<RunLoopBridge>()),
      previous_measurer_(appkit::set_text_measurer(std::make_shared<QtTextMeasurer>())) {
    // Runs before any window gets a peer, so first_screen_ is known by the time a window has to be
    // placed.
    configure_screens();
    // Receiver of the screen connections below. Deleting it disconnects their lambdas, which
    // capture this and must not run after the core is gone.
    auto* context = new QObject;
    connections_.emplace_back(context);
    auto watch_screen = [this, context](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, context, [this] { configure_screens(); });
        QObject::connect(screen, &QScreen::availableGeometryChanged, context, [this] { configure_screens(); });
    };
    for (QScreen* screen : QGuiApplication::screens()) watch_screen(screen);
    auto* app = static_cast<QGuiApplication*>(QCoreApplication::instance());
    // Copies watch_screen, since the local is gone by the time a screen is plugged in.
    QObject::connect(app, &QGuiApplication::screenAdded, context, [this, watch_screen](QScreen* screen) {
        watch_screen(screen);
        configure_screens();
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, context, [this] { configure_screens(); });
    QObject::connect(app, &QGuiApplication::primaryScreenChanged, context, [this] { configure_screens(); });

    connections_.emplace_back(make_key_router(*this));
    dialogs_ = std::make_shared<QtDialogs>(*this);
    previous_dialogs_ = appkit::set_presenter(dialogs_);
    install_application_peer();
    // The application may be busy already; its peer reports only later changes, so the present
    // state is read once here.
    show_busy();

    // Observing starts before the windows already up are walked; one met both ways is harmless, as
    // window_shown returns early when a peer exists.
    window_observer_ = NSWindow::add_observer([this](NSWindow& window, appkit::WindowEvent event) {
        if (event == appkit::WindowEvent::OrderedIn) window_shown(window);
    });
    for (const auto& window : NSWindow::ordered_windows()) window_shown(*window);
}

PresenterCore::~PresenterCore() {
    // First, so that a window ordered in during the teardown gets no new peer.
    NSWindow::remove_observer(window_observer_);
    // Done by hand rather than through show_busy, which would keep the filter if the application
    // is still busy. The cursor override is popped here to match the push.
    if (busy_filter_) {
        delete busy_filter_;
        busy_filter_ = nullptr;
        QGuiApplication::restoreOverrideCursor();
    }
    // Expires the weak pointer held by a layout turn still queued on the main run loop, which then
    // returns without touching this core.
    alive_.reset();
    // Dialogs still up are answered (as a person who closed them) before their widgets go.
    static_cast<QtDialogs&>(*dialogs_).close_all();
    if (appkit::set_presenter(previous_dialogs_) != dialogs_) appkit::set_presenter(nullptr);
    if (application_peer_) {
        auto app = appkit::NSApplication::sharedApplication();
        // The application may carry a different peer by now, and that one is left in place.
        if (app->peer() == application_peer_.get()) app->set_peer(nullptr);
    }
    // Taking a peer away may take others with it (a window's views), so one at a time.
    while (!peers.empty()) {
        // Starts again from begin() each round, because one removal can erase several entries and
        // invalidate a held iterator. A peer its object no longer holds is just struck from the
        // set, so the loop moves on.
        PeerBase* peer = *peers.begin();
        if (peer->object().peer() == peer) peer->object().set_peer(nullptr);
        else peers.erase(peer);
    }
    // Peers leave their widgets to deferred deletion, which would otherwise wait for the event
    // loop; this carries it out while the core still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The entries are QPointers, so an object Qt has already deleted reads as null and deleting it
    // does nothing.
    for (auto& object : connections_) delete object.data();
    appkit::set_text_measurer(previous_measurer_);
    appkit::NSScreen::reset();
    bridge_.reset();
}

// The cast gives null for an object without a peer and for peers of another kind, such as
// ApplicationPeer. The core comparison then turns away peers of a different presenter.
PeerBase* PresenterCore::peer_of(const runtime::Object& object) const {
    auto* peer = dynamic_cast<PeerBase*>(object.peer());
    return peer && &peer->core() == this ? peer : nullptr;
}

ViewPeer* PresenterCore::view_peer_of(const runtime::Object& object) const { return dynamic_cast<ViewPeer*>(peer_of(object)); }

// The peer is attached before it is built, so lookups made during the build already find it. The
// returned pointer is not owning: it lasts while the view keeps this peer.
ViewPeer* PresenterCore::present_view(NSView& view, QWidget* parent, PeerBase* placed_by) {
    auto peer = make_view_peer(*this, view);
    view.set_peer(peer);
    peer->build(parent, placed_by);
    return peer.get();
}

void PresenterCore::replace_view_peer(NSView& view) {
    ViewPeer* old = view_peer_of(view);
    QWidget* parent = old && old->widget() ? old->widget()->parentWidget() : nullptr;
    if (!parent) return;
    // Read before forget_tree, which may destroy the old peer. The superview then presents its
    // subviews again, because Qt puts a newly made child widget on top of its siblings whatever
    // the model's order.
    PeerBase* placed_by = old->placed_by();
    forget_tree(view);
    present_view(view, parent, placed_by);
    if (auto superview = view.superview())
        if (ViewPeer* above = view_peer_of(*superview)) above->present_subviews();
}

// Descends even where a view has no peer of this core, since its subviews may still have one.
void PresenterCore::forget_tree(NSView& view) {
    if (peer_of(view)) view.set_peer(nullptr);
    for (const auto& subview : view.subviews()) forget_tree(*subview);
}

void PresenterCore::window_shown(NSWindow& window) {
    if (peer_of(window)) return;
    // A sheet leaves the request standing for the next window. Any other window uses it up, even
    // when the bar already belongs to a window. The choice is made before build, so the new peer
    // can find itself named as the bar's window.
    if (menu_bar_on_first_window_ && !window.isSheet()) {
        menu_bar_on_first_window_ = false;
        if (!menu_bar_window_.lock()) menu_bar_window_ = std::static_pointer_cast<NSWindow>(window.self());
    }
    guarded("showing a window", [&] {
        auto peer = std::make_shared<WindowPeer>(*this, window);
        window.set_peer(peer);
        peer->build();
    });
}

bool PresenterCore::deliver_input(const std::shared_ptr<NSWindow>& window, const char* what,
                                  const std::function<void()>& input) {
    // Stays false when the gate refuses the input, and also when the input throws before
    // send_input returns.
    bool ran = false;
    guarded(what, [&] { ran = appkit::NSApplication::sharedApplication()->send_input(window, input); });
    return ran;
}

void PresenterCore::schedule_layout(const std::shared_ptr<NSWindow>& window) {
    if (!window) return;
    for (const auto& pending : layout_pending_)
        if (pending.lock() == window) return;
    // An empty list means no turn is posted yet. Changes in windows A, B, A give the list A, B and
    // a single post, made for the first A.
    bool first = layout_pending_.empty();
    layout_pending_.push_back(window);
    if (!first) return;
    dispatch::RunLoop::main().post([this, alive = std::weak_ptr<bool>(alive_)] {
        // Must come before any use of this, which may be dangling once alive has expired.
        if (alive.expired()) return;
        // The list is emptied before the layouts run, so a request made by a layout finds it empty
        // and posts a fresh turn instead of changing the vector being walked.
        auto windows = std::move(layout_pending_);
        layout_pending_.clear();
        for (const auto& pending : windows)
            if (auto window = pending.lock()) guarded("laying out a window", [&] { window->layoutIfNeeded(); });
    });
}

// Follows the application's main menu, which it tells of by name.
class ApplicationPeer final : public runtime::Peer {
public:
    explicit ApplicationPeer(PresenterCore& core) : core_(core) {}
    void changed(runtime::Object&, std::string_view what) override {
        if (what == "mainMenu") guarded("showing the main menu", [&] { core_.show_main_menu(); });
        if (what == "busy") guarded("showing the busy state", [&] { core_.show_busy(); });
        if (what == "modalWindow")
            guarded("showing a modal session", [&] {
                // Walks a copy, so a peer added to or erased from the set by apply_flags cannot
                // invalidate the iteration.
                for (PeerBase* peer : std::vector<PeerBase*>(core_.peers.begin(), core_.peers.end()))
                    if (auto* window = dynamic_cast<WindowPeer*>(peer)) window->apply_flags();
            });
    }

private:
    PresenterCore& core_;
};

namespace {

// Drops a person's input while the application is busy: clicks, keys, the wheel, touches and
// shortcuts for the presenter's windows and menus. Dialogs of others (none is expected while
// busy) keep theirs. Installed last, so it sees events before every other filter. A wait that
// can be stopped keeps the ways to stop it: Escape and Ctrl+. ask the wait to stop, keys with
// Ctrl go to the main menu, and the menus open (the application lets only Quit reach anything,
// and the menus show the rest disabled).
class BusyFilter final : public QObject {
public:
    explicit BusyFilter(PresenterCore& core) : core_(core) {}

protected:
    // Returning true drops the event, false lets it go on. Types outside the list, such as paint
    // and timer events, pass, so windows keep redrawing during the wait.
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::Wheel:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::ShortcutOverride:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::TouchBegin:
            case QEvent::TouchUpdate:
            case QEvent::TouchEnd:
            case QEvent::TabletPress:
            case QEvent::InputMethod:
                break;
            default:
                return false;
        }
        // A window's own events reach its widgets next, where they are judged.
        if (watched->isWindowType()) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget) return true;  // a shortcut's action
        const QWidget* top = widget->window();
        // An open menu is a top-level widget of its own, but a menu bar sits inside its window, so
        // the bar has to be looked for among the parents.
        const bool in_menu = qobject_cast<const QMenu*>(top) || in_menu_bar(*widget);
        if (!core_.window_peer_showing(top) && !in_menu) return false;
        // A wait that cannot be stopped drops menu input too; the exceptions below apply only to a
        // stoppable one.
        if (!appkit::NSApplication::sharedApplication()->busy_wait_stoppable()) return true;
        if (in_menu) return false;
        // Only the press acts. Its ShortcutOverride and release are dropped silently, so one
        // keystroke asks once, and the press itself is swallowed afterwards as well.
        if (event->type() == QEvent::KeyPress)
            guarded("a key while busy", [&] { stop_key(static_cast<const QKeyEvent&>(*event)); });
        return true;
    }

private:
    PresenterCore& core_;

    static bool in_menu_bar(const QWidget& widget) {
        for (const QWidget* w = &widget; w; w = w->parentWidget())
            if (qobject_cast<const QMenuBar*>(w)) return true;
        return false;
    }

    static void stop_key(const QKeyEvent& event) {
        auto pressed = key_equivalent(event.key(), event.modifiers());
        if (pressed.first.empty()) return;
        // Both sides must be in normal form, because the comparisons below match key and modifiers
        // exactly. Ctrl+Q carries the command mask but equals neither pair, so it goes to the main
        // menu.
        pressed = appkit::normal_key_equivalent(pressed.first, pressed.second);
        auto app = appkit::NSApplication::sharedApplication();
        if (pressed == std::pair<std::string, appkit::NSUInteger>{"\x1b", 0} ||
            pressed == std::pair<std::string, appkit::NSUInteger>{".", appkit::NSCommandKeyMask}) {
            app->stop_busy_wait();
        } else if (pressed.second & appkit::NSCommandKeyMask) {
            if (auto menu = app->mainMenu()) menu->performKeyEquivalent(pressed.first, pressed.second);
        }
    }
};

}  // namespace

void PresenterCore::show_busy() {
    const bool busy = appkit::NSApplication::sharedApplication()->is_busy();
    // The filter pointer doubles as the record of what is shown. Repeated calls with the same
    // state do nothing, which keeps Qt's stack of override cursors balanced.
    if (busy == (busy_filter_ != nullptr)) return;
    if (busy) {
        busy_filter_ = new BusyFilter(*this);
        // Qt runs the most recently installed filter first, so while busy this one sees keys ahead
        // of the key router installed in the constructor.
        QCoreApplication::instance()->installEventFilter(busy_filter_);
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else {
        delete busy_filter_;
        busy_filter_ = nullptr;
        QGuiApplication::restoreOverrideCursor();
    }
}

void PresenterCore::install_application_peer() {
    auto app = appkit::NSApplication::sharedApplication();
    // Installs again if the application has lost this peer or the shared application is another
    // object; otherwise calling it repeatedly is free.
    if (application_peer_ && app->peer() == application_peer_.get()) return;
    application_peer_ = std::make_shared<ApplicationPeer>(*this);
    app->set_peer(application_peer_);
}

void PresenterCore::set_menu_bar_window(const std::shared_ptr<NSWindow>& window) {
    install_application_peer();
    auto old = menu_bar_window_.lock();
    // Stored before show_main_menu, which reads it. With nullptr the old window loses its bar and
    // show_main_menu finds no window to put one on.
    menu_bar_window_ = window;
    if (old && old != window)
        if (auto* peer = dynamic_cast<WindowPeer*>(peer_of(*old))) peer->set_menu_bar(nullptr);
    show_main_menu();
}

void PresenterCore::set_menu_bar_on_first_window() {
    install_application_peer();
    menu_bar_on_first_window_ = true;
}

void PresenterCore::show_main_menu() {
    auto menu = appkit::NSApplication::sharedApplication()->mainMenu();
    // shown_menu_ holds a strong reference, so a menu the application has already let go is still
    // alive here to have its peers removed.
    if (shown_menu_ && shown_menu_ != menu) forget_menu(*shown_menu_);
    shown_menu_ = menu;
    auto window = menu_bar_window_.lock();
    auto* peer = window ? dynamic_cast<WindowPeer*>(peer_of(*window)) : nullptr;
    // A window not yet shown has no peer, so nothing is made for it here.
    if (peer) peer->set_menu_bar(menu ? menu_bar_for(*menu, peer->widget()) : nullptr);
}

void PresenterCore::forget_menu(NSMenu& menu) {
    if (peer_of(menu)) menu.set_peer(nullptr);
    for (const auto& item : menu.itemArray())
        if (auto submenu = item->submenu()) forget_menu(*submenu);
}

QMenuBar* PresenterCore::menu_bar_for(NSMenu& menu, QWidget* window_widget) {
    // A bar is reused only inside the same window; when the bar moves to another window a new one
    // is made and its peer takes the old one's place on the menu.
    if (auto* peer = peer_of(menu))
        if (auto* bar = qobject_cast<QMenuBar*>(peer->widget()); bar && bar->parentWidget() == window_widget) return bar;
    auto* bar = new QMenuBar(window_widget);
    // Keeps the bar inside the window, even on platforms where Qt would hand it to a system-wide
    // menu bar.
    bar->setNativeMenuBar(false);
    auto peer = std::make_shared<MenuPeer>(*this, menu, bar);
    menu.set_peer(peer);
    peer->build();
    return bar;
}

QMenu* PresenterCore::menu_for(NSMenu& menu, QWidget* owner) {
    // A menu last shown as a bar, or under another owner, fails this test and gets a fresh QMenu.
    if (auto* peer = peer_of(menu))
        if (auto* shown = qobject_cast<QMenu*>(peer->widget()); shown && shown->parentWidget() == owner) return shown;
    auto* shown = new QMenu(owner);
    auto peer = std::make_shared<MenuPeer>(*this, menu, shown);
    menu.set_peer(peer);
    peer->build();
    return shown;
}

WindowPeer* PresenterCore::window_peer_showing(const QWidget* top) const {
    // Without this check, null would match a peer whose widget Qt has already deleted, as its
    // widget() is null too.
    if (!top) return nullptr;
    for (PeerBase* peer : peers)
        if (auto* window = dynamic_cast<WindowPeer*>(peer); window && window->widget() == top) return window;
    return nullptr;
}

ViewPeer* PresenterCore::view_peer_showing(const QWidget* widget) const {
    // Null is refused for the same reason as in window_peer_showing. The match is exact: a child
    // inside a view's widget does not find that view.
    if (!widget) return nullptr;
    for (PeerBase* peer : peers)
        if (auto* view = dynamic_cast<ViewPeer*>(peer); view && view->widget() == widget) return view;
    return nullptr;
}

QAction* PresenterCore::action_for(const appkit::NSMenuItem& item) const {
    auto menu = item.menu();
    auto* peer = menu ? dynamic_cast<MenuPeer*>(peer_of(*menu)) : nullptr;
    return peer ? peer->action_for(item) : nullptr;
}

void PresenterCore::configure_screens() {
    guarded("reading the screens", [&] {
        QScreen* primary = QGuiApplication::primaryScreen();
        // Leaves only the lambda: the model is told there are no screens, first_screen_ keeps its
        // last value, and the windows are still placed below.
        if (!primary) return appkit::NSScreen::configure({});
        // Set before describe runs, since every rectangle is converted relative to it. The primary
        // is described first so that it heads the model's list.
        first_screen_ = primary->geometry();
        std::vector<appkit::ScreenDescription> screens;
        auto describe = [&](QScreen* screen) {
            screens.push_back({to_model_screen(screen->geometry(), first_screen_),
                               to_model_screen(screen->availableGeometry(), first_screen_), screen->devicePixelRatio(),
                               utf8(screen->name())});
        };
        describe(primary);
        for (QScreen* screen : QGuiApplication::screens())
            if (screen != primary) describe(screen);
        appkit::NSScreen::configure(screens);
    });
    for (PeerBase* peer : peers)
        if (auto* window = dynamic_cast<WindowPeer*>(peer)) window->place();
}

// ---------------------------------------------------------------- Presenter

Presenter::Presenter() : core_(std::make_unique<PresenterCore>()) {}

// Defined here, where PresenterCore is a complete type; the public header only declares it, and
// unique_ptr needs the full type to delete it.
Presenter::~Presenter() = default;

void Presenter::set_menu_bar_window(const std::shared_ptr<NSWindow>& window) { core_->set_menu_bar_window(window); }

void Presenter::set_menu_bar_on_first_window() { core_->set_menu_bar_on_first_window(); }

QWidget* Presenter::widget_for(const runtime::Object& object) const {
    PeerBase* peer = core_->peer_of(object);
    return peer ? peer->widget() : nullptr;
}

QAction* Presenter::action_for(const appkit::NSMenuItem& item) const { return core_->action_for(item); }

bool Presenter::grab(const NSWindow& window, const std::string& png_path) const {
    QWidget* widget = widget_for(window);
    if (!widget) {
        platform::system_log("presenter: cannot grab " + window.describe() + ": it is not on screen");
        return false;
    }
    // Renders the widget itself rather than reading the display, so windows lying over it do not
    // show. The format is PNG whatever the path's extension.
    if (!widget->grab().save(qstring(png_path), "PNG")) {
        platform::system_log("presenter: cannot write " + png_path);
        return false;
    }
    return true;
}

}  // namespace platform::appkit_qt
