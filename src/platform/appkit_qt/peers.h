// The presenter's peers: one per model window, view and menu on screen, each owning the Qt
// widget that shows its object. A peer hangs from its model object (runtime::Peer), hears of
// every change by the property's name and shows it; input on its widget goes back as the
// model calls a headless test would make. Internal to the presenter.
#pragma once

#include <QPointer>
#include <QRect>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "platform/appkit/menu.h"
#include "platform/appkit/presenter.h"
#include "platform/appkit/text_measure.h"
#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/runtime/object.h"

class QAbstractScrollArea;
class QAction;
class QMenu;
class QMenuBar;
class QScreen;
class QWidget;

namespace platform::appkit_qt {

class PresenterCore;
class RunLoopBridge;

// Marks the line in which a table's cell is edited: Return and Escape are that edit's.
inline constexpr const char kEditsCellProperty[] = "tessalyEditsCell";
// Marks a widget that draws a control of its own (no style's frame shows its focus): it wears
// the focus ring while it has the keyboard.
inline constexpr const char kWantsFocusRingProperty[] = "tessalyWantsFocusRing";
class WindowPeer;

class PeerBase : public runtime::Peer, public std::enable_shared_from_this<PeerBase> {
public:
    PeerBase(PresenterCore& core, runtime::Object& object);
    ~PeerBase() override;
    PeerBase(const PeerBase&) = delete;
    PeerBase& operator=(const PeerBase&) = delete;

    PresenterCore& core() const { return core_; }
    runtime::Object& object() const { return object_; }
    // The widget that shows the object; nullptr once Qt has deleted it.
    QWidget* widget() const { return widget_; }

    // Shows a change of the object, behind the exception barrier.
    void changed(runtime::Object& object, std::string_view what) final;

    // Puts a widget that this peer places (a window's content view, a scroll view's
    // document) where it belongs.
    virtual void place_child(class ViewPeer&) {}

protected:
    // Shows one property, or every property when `what` is empty.
    virtual void show_change(std::string_view what) = 0;
    // The widget goes when the peer goes: hidden now, deleted once Qt is back in the outermost
    // run (it may be the very widget whose signal led here).
    QPointer<QWidget> widget_;

private:
    PresenterCore& core_;
    runtime::Object& object_;  // owns this peer, so it outlives it
};

// A view on screen. The base class shows a plain (or flipped) view: a widget at the view's
// frame that holds its subviews' widgets.
class ViewPeer : public PeerBase {
public:
    ViewPeer(PresenterCore& core, appkit::NSView& view);
    // Lets go of the peers of the subviews it presented, which may outlive the view.
    ~ViewPeer() override;
    appkit::NSView& view() const { return static_cast<appkit::NSView&>(object()); }

    // Makes the widget under `parent`, shows every property and presents the subviews.
    void build(QWidget* parent, PeerBase* placed_by);
    // Puts the widget at the view's frame, or asks the peer that places it.
    void place();
    // Hands a person's input on this view to the model (PresenterCore::deliver_input).
    bool deliver_input(const char* what, const std::function<void()>& input);
    PeerBase* placed_by() const { return placed_by_; }
    // A scroll view's document that scrolls by itself (a table, a text view): its scroll area.
    virtual QAbstractScrollArea* scroll_area() const { return nullptr; }
    // Gives every subview a peer under container(), stacks them in the model's order and
    // lets go of the peers of views that left.
    virtual void present_subviews();
    // The widget that has Qt's keyboard focus while the view is its window's first responder.
    virtual QWidget* focus_widget() const { return widget_; }
    // The view became its window's first responder and its widget has Qt's focus.
    virtual void focus_taken() {}
    // Gives Qt's focus back to the widget while the view is its window's first responder (Qt
    // takes it away from a widget that hides or is disabled, and never gives it back).
    void retake_focus();

protected:
    virtual QWidget* make_widget(QWidget* parent);
    // Whether this peer's kind of widget still suits the view (a text field that became
    // editable needs another); a peer that no longer fits is replaced.
    virtual bool fits() const { return true; }
    // Shows one property of the view's own class, or all of them when `what` is empty; the
    // frame, the tree, hidden and the tool-tip are shown for every view.
    virtual void show_property(std::string_view) {}
    // Where the subviews' widgets go; nullptr for a peer that shows its subviews otherwise.
    virtual QWidget* container() const { return widget_; }
    // After a change of frame or bounds: the subviews' places in this widget move too (the
    // y of a subview of an unflipped view counts from the bottom).
    virtual void place_subviews();

private:
    void show_change(std::string_view what) final;
    void show_accessibility();
    PeerBase* placed_by_ = nullptr;
    std::vector<std::weak_ptr<appkit::NSView>> presented_;
};

// A window on screen: a top-level widget whose client area is the content rectangle, with
// the main menu's bar above the content when the window shows it.
class WindowPeer : public PeerBase {
public:
    WindowPeer(PresenterCore& core, appkit::NSWindow& window);
    ~WindowPeer() override;
    appkit::NSWindow& window() const { return static_cast<appkit::NSWindow&>(object()); }

    void build();
    void place_child(ViewPeer& content) override;
    // Shows the menu bar of the main menu above the content (nullptr: none).
    void set_menu_bar(QMenuBar* bar);
    QWidget* menu_bar() const { return menu_bar_; }
    // The model's frame changed, or the screens did: the widget follows.
    void place();
    // What the window manager did to the widget, told to the model.
    void moved_or_resized_by_user();
    // Qt's focus goes to the widget of the window's first responder.
    void show_focus();
    // The window's place among the others: a sheet is a window-modal child of its parent, the
    // window of a modal session blocks the others.
    void apply_flags();

protected:
    void show_change(std::string_view what) override;

private:
    QPointer<QWidget> menu_bar_;
    std::weak_ptr<appkit::NSView> content_;
    QRect placed_;          // where the model last put the widget
    bool placing_ = false;  // moves and activations made here are not the user's
    bool activated_by_qt_ = false;
    int menu_bar_height() const;
    void present_content();
};

// A menu on screen: the main menu as a menu bar, every other menu as a QMenu.
class MenuPeer : public PeerBase {
public:
    // `host` (a QMenuBar or a QMenu) shows the menu's items.
    MenuPeer(PresenterCore& core, appkit::NSMenu& menu, QWidget* host);
    appkit::NSMenu& menu() const { return static_cast<appkit::NSMenu&>(object()); }
    void build() { show_change({}); }
    QAction* action_for(const appkit::NSMenuItem& item) const;

protected:
    void show_change(std::string_view what) override;

private:
    struct Shown {
        std::weak_ptr<appkit::NSMenuItem> item;
        QPointer<QAction> action;
    };
    std::map<const appkit::NSMenuItem*, Shown> actions_;
    void show_item(appkit::NSMenuItem& item, QAction& action);
};

// Everything the peers share: the widgets made for objects, the screens, the main menu.
class PresenterCore {
public:
    PresenterCore();
    ~PresenterCore();

    // The peer of this presenter that shows `object`, or nullptr.
    PeerBase* peer_of(const runtime::Object& object) const;
    ViewPeer* view_peer_of(const runtime::Object& object) const;

    // Gives the view (and its subviews) a new peer with its widget under `parent`.
    ViewPeer* present_view(appkit::NSView& view, QWidget* parent, PeerBase* placed_by = nullptr);
    // Gives a view whose peer no longer fits a new one in the same place.
    void replace_view_peer(appkit::NSView& view);
    // Lets go of the peers of a view and its subviews, where they are this presenter's.
    void forget_tree(appkit::NSView& view);

    // A window ordered on screen: its peer, made on first showing.
    void window_shown(appkit::NSWindow& window);

    // Hands a person's input to the model through the application's gate: nothing reaches a
    // window behind a sheet or outside the running modal session. Answers whether it ran.
    bool deliver_input(const std::shared_ptr<appkit::NSWindow>& window, const char* what, const std::function<void()>& input);
    // A view of the window needs layout: the window lays itself out at the next turn of the
    // main run loop, once for all the changes of this one.
    void schedule_layout(const std::shared_ptr<appkit::NSWindow>& window);

    // Follows the application (its main menu, its modal sessions, its busy state) by name.
    void install_application_peer();
    // The application is busy or no longer: a busy cursor over everything, and a person's
    // input to this presenter's windows and menus dropped, before Qt's widgets act on it.
    void show_busy();
    // The application's main menu is shown as the menu bar of this window.
    void set_menu_bar_window(const std::shared_ptr<appkit::NSWindow>& window);
    std::shared_ptr<appkit::NSWindow> menu_bar_window() const { return menu_bar_window_.lock(); }
    // The next window shown that is not a sheet gets the bar, unless a window has it already.
    void set_menu_bar_on_first_window();
    // The application's main menu changed: the bar follows.
    void show_main_menu();
    // Lets go of the peers of a menu and its submenus.
    void forget_menu(appkit::NSMenu& menu);
    // The widget that shows `menu` (made on first use): a menu bar in `window_widget`, or
    // a QMenu owned by `owner` for a submenu.
    QMenuBar* menu_bar_for(appkit::NSMenu& menu, QWidget* window_widget);
    QMenu* menu_for(appkit::NSMenu& menu, QWidget* owner);
    QAction* action_for(const appkit::NSMenuItem& item) const;

    // The peer of the window that `top` (a top-level widget) shows, and of the view a widget
    // shows; nullptr for widgets of others.
    WindowPeer* window_peer_showing(const QWidget* top) const;
    ViewPeer* view_peer_showing(const QWidget* widget) const;
    // Set while Qt's focus is moved to follow the model, so that it is not taken for a click.
    bool applying_focus = false;

    // The first screen's geometry in Qt's desktop coordinates.
    QRect first_screen() const { return first_screen_; }
    // Tells the model about Qt's screens.
    void configure_screens();

    std::set<PeerBase*> peers;

private:
    std::unique_ptr<RunLoopBridge> bridge_;
    std::shared_ptr<appkit::Presenter> dialogs_;
    std::shared_ptr<appkit::Presenter> previous_dialogs_;
    std::shared_ptr<const appkit::TextMeasurer> previous_measurer_;
    int window_observer_ = 0;
    QRect first_screen_;
    std::shared_ptr<appkit::NSMenu> shown_menu_;  // the main menu the bar shows
    std::weak_ptr<appkit::NSWindow> menu_bar_window_;
    bool menu_bar_on_first_window_ = false;
    std::shared_ptr<runtime::Peer> application_peer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for work posted to the run loop
    std::vector<std::weak_ptr<appkit::NSWindow>> layout_pending_;
    std::vector<QPointer<QObject>> connections_;  // contexts of connections to Qt's signals
    QObject* busy_filter_ = nullptr;  // while busy; owned here
};

// The peer for a view of any of the model's classes.
std::shared_ptr<ViewPeer> make_view_peer(PresenterCore& core, appkit::NSView& view);
// The peers of the view classes, each in its own file.
std::shared_ptr<ViewPeer> make_button_peer(PresenterCore& core, appkit::NSView& button);
std::shared_ptr<ViewPeer> make_text_field_peer(PresenterCore& core, appkit::NSView& field);
std::shared_ptr<ViewPeer> make_text_view_peer(PresenterCore& core, appkit::NSView& text_view);
std::shared_ptr<ViewPeer> make_table_peer(PresenterCore& core, appkit::NSView& table);
std::shared_ptr<ViewPeer> make_box_peer(PresenterCore& core, appkit::NSView& box);
std::shared_ptr<ViewPeer> make_scroll_view_peer(PresenterCore& core, appkit::NSView& scroll_view);
std::shared_ptr<ViewPeer> make_tab_view_peer(PresenterCore& core, appkit::NSView& tab_view);
std::shared_ptr<ViewPeer> make_padlock_peer(PresenterCore& core, appkit::NSView& padlock);

// Hands the keyboard to the model: every key without Ctrl, Alt or Meta to the window
// (NSWindow::key_down: Tab and Shift-Tab along the key-view loop, other keys to the first
// responder), then Return and Escape (and Ctrl+.) to the window's buttons with those key
// equivalents, keys with Ctrl, Alt or Meta to those buttons and then the main menu's items; a
// widget that takes Qt's focus makes its view the first responder. Watches every event of the application (an event filter), for windows
// of this presenter only.
QObject* make_key_router(PresenterCore& core);

}  // namespace platform::appkit_qt
