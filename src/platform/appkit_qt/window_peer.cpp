// Windows: a top-level widget whose client area is the window's content rectangle (the title
// bar is the window manager's), placed from the model's y-up screen coordinates.
#include <QCloseEvent>
#include <QMenuBar>
#include <QMetaObject>
#include <QWidget>
#include <utility>

#include "platform/appkit/application.h"
#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/peers.h"

namespace platform::appkit_qt {

using appkit::NSWindow;

namespace {

class WindowWidget final : public QWidget {
public:
    std::function<void()> on_close;
    std::function<void()> on_geometry;
    std::function<void()> on_activated;
    std::function<void()> on_state;

protected:
    // The close box asks the model, which closes the window (or refuses) by itself.
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        if (on_close) on_close();
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (on_geometry) on_geometry();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        if (on_geometry) on_geometry();
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        if (event->type() == QEvent::ActivationChange && isActiveWindow() && on_activated) on_activated();
        if (event->type() == QEvent::WindowStateChange && on_state) on_state();
    }
};

}  // namespace

WindowPeer::WindowPeer(PresenterCore& core, NSWindow& window) : PeerBase(core, window) {}

WindowPeer::~WindowPeer() {
    // A sheet's widget is a child of this one; it stays on screen as long as its own peer does.
    if (widget_)
        for (QWidget* child : widget_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (child->isWindow() && core().window_peer_showing(child)) {
                bool visible = child->isVisible();
                child->setParent(nullptr, child->windowFlags());
                if (visible) child->show();
            }
    if (auto content = content_.lock())
        if (ViewPeer* peer = core().view_peer_of(*content); peer && peer->placed_by() == this) core().forget_tree(*content);
}

void WindowPeer::build() {
    auto* widget = new WindowWidget;
    widget->setObjectName(qstring(window().class_name()));
    std::weak_ptr<PeerBase> peer = shared_from_this();
    auto window_of = [peer]() -> std::shared_ptr<WindowPeer> { return std::static_pointer_cast<WindowPeer>(peer.lock()); };
    widget->on_close = [window_of] {
        auto self = window_of();
        if (!self) return;
        auto window = std::static_pointer_cast<NSWindow>(self->window().self());
        self->core().deliver_input(window, "the close box", [&] { window->send("performClose:", {Value()}); });
    };
    widget->on_geometry = [window_of] {
        if (auto self = window_of()) self->moved_or_resized_by_user();
    };
    widget->on_activated = [window_of] {
        auto self = window_of();
        if (!self || self->placing_ || !self->window().isVisible() || self->window().isKeyWindow()) return;
        // Qt has the window active already: asking it again would answer with events of its
        // own for windows that were active a moment ago, and the two would chase each other.
        self->activated_by_qt_ = true;
        guarded("activating a window", [&] { self->window().self()->send("makeKeyWindow"); });
        self->activated_by_qt_ = false;
    };
    widget->on_state = [window_of] {
        auto self = window_of();
        if (!self || self->placing_) return;
        bool minimized = self->widget()->isMinimized();
        if (minimized == self->window().isMiniaturized()) return;
        guarded("minimizing a window",
                [&] { self->window().self()->send(minimized ? "miniaturize:" : "deminiaturize:", {Value()}); });
    };
    widget_ = widget;
    widget->setWindowTitle(qstring(window().title()));
    apply_flags();
    present_content();
    if (core().menu_bar_window().get() == &window()) core().show_main_menu();
    place();
    show_change("visible");
    show_focus();
}

void WindowPeer::show_change(std::string_view what) {
    QWidget* widget = widget_;
    if (what == "title") widget->setWindowTitle(qstring(window().title()));
    if (what == "frame") place();
    if (what == "contentView") present_content();
    if (what == "firstResponder") show_focus();
    if (what == "styleMask" || what == "level" || what == "sheetParent") {
        apply_flags();
        place();
    }
    placing_ = true;
    if (what == "visible" || what == "miniaturized") {
        if (window().isMiniaturized()) widget->showMinimized();
        else if (window().isVisible()) widget->showNormal();
        else widget->hide();
    }
    // Window managers raise the window they activate.
    if (what == "keyWindow" && window().isKeyWindow() && !activated_by_qt_) widget->activateWindow();
    placing_ = false;
}

int WindowPeer::menu_bar_height() const { return menu_bar_ ? menu_bar_->sizeHint().height() : 0; }

void WindowPeer::set_menu_bar(QMenuBar* bar) {
    if (menu_bar_ == bar) return;
    if (menu_bar_) menu_bar_->hide();
    menu_bar_ = bar;
    if (bar) bar->show();
    place();
}

void WindowPeer::place() {
    if (!widget_) return;
    CGRect content = window().contentRectForFrameRect(window().frame());
    int bar = menu_bar_height();
    QRect client = to_qt_screen(content, core().first_screen());
    client.setTop(client.top() - bar);  // the menu bar sits above the content
    placing_ = true;
    if (window().styleMask() & appkit::NSResizableWindowMask) {
        widget_->setMinimumSize(0, 0);
        widget_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        widget_->setFixedSize(client.size());
    }
    widget_->setGeometry(client);
    placed_ = client;
    placing_ = false;
    if (menu_bar_) menu_bar_->setGeometry(0, 0, client.width(), bar);
    if (auto view = content_.lock())
        if (ViewPeer* peer = core().view_peer_of(*view)) place_child(*peer);
}

void WindowPeer::place_child(ViewPeer& content) {
    if (!content.widget()) return;
    CGSize size = content.view().frame().size;
    content.widget()->setGeometry(pixel_rect(0, menu_bar_height(), size.width, size.height));
}

void WindowPeer::moved_or_resized_by_user() {
    if (placing_ || !widget_ || !widget_->isVisible()) return;
    QRect client = widget_->geometry();
    if (client == placed_) return;  // where the model put it, within a pixel's rounding
    if (!(window().styleMask() & appkit::NSResizableWindowMask) && client.size() != placed_.size()) {
        // A window that cannot be resized keeps its size, whatever a window manager that does
        // not heed the fixed size did: only the move is taken, and the size goes back once Qt
        // is done with this resize.
        client.setSize(placed_.size());
        std::weak_ptr<PeerBase> peer = shared_from_this();
        QMetaObject::invokeMethod(
            widget_,
            [peer] {
                if (auto self = std::static_pointer_cast<WindowPeer>(peer.lock())) self->place();
            },
            Qt::QueuedConnection);
    }
    placed_ = client;
    int bar = menu_bar_height();
    CGRect content = to_model_screen(QRect(client.x(), client.y() + bar, client.width(), client.height() - bar), core().first_screen());
    CGRect frame = window().frameRectForContentRect(content);
    guarded("moving or resizing a window", [&] { window().setFrame_display(frame, true); });
}

void WindowPeer::present_content() {
    auto content = window().contentView();
    if (auto old = content_.lock(); old && old != content)
        if (ViewPeer* peer = core().view_peer_of(*old); peer && peer->placed_by() == this) core().forget_tree(*old);
    content_ = content;
    if (!content) return;
    ViewPeer* peer = core().view_peer_of(*content);
    if (!peer || peer->placed_by() != this || !peer->widget()) peer = core().present_view(*content, widget_, this);
    place_child(*peer);
}

void WindowPeer::show_focus() {
    if (!widget_) return;
    ViewPeer* focused = nullptr;
    if (auto view = std::dynamic_pointer_cast<appkit::NSView>(window().firstResponder())) focused = core().view_peer_of(*view);
    QWidget* target = focused ? focused->focus_widget() : nullptr;
    if (target && target->window() != widget_) target = nullptr;
    bool applying = std::exchange(core().applying_focus, true);
    if (target) target->setFocus(Qt::OtherFocusReason);
    else if (QWidget* current = widget_->focusWidget()) current->clearFocus();
    core().applying_focus = applying;
    if (target) focused->focus_taken();
}

void WindowPeer::apply_flags() {
    if (!widget_) return;
    NSUInteger mask = window().styleMask();
    auto parent_window = window().sheetParent();
    auto* parent = parent_window ? dynamic_cast<WindowPeer*>(core().peer_of(*parent_window)) : nullptr;
    QWidget* parent_widget = parent ? parent->widget() : nullptr;
    // A sheet is a dialog of its parent window, which it blocks; the window of a modal
    // session blocks all the others.
    Qt::WindowFlags flags = parent_widget ? Qt::Dialog : Qt::Window;
    Qt::WindowModality modality = Qt::NonModal;
    if (parent_widget) modality = Qt::WindowModal;
    else if (appkit::NSApplication::sharedApplication()->modalWindow().get() == &window()) modality = Qt::ApplicationModal;
    if (!(mask & appkit::NSTitledWindowMask)) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
        if (mask & appkit::NSClosableWindowMask) flags |= Qt::WindowCloseButtonHint;
        if (mask & appkit::NSMiniaturizableWindowMask) flags |= Qt::WindowMinimizeButtonHint;
        if (mask & appkit::NSResizableWindowMask) flags |= Qt::WindowMaximizeButtonHint;
    }
    if (window().level() >= appkit::NSFloatingWindowLevel) flags |= Qt::WindowStaysOnTopHint;
    if (flags == widget_->windowFlags() && parent_widget == widget_->parentWidget() && modality == widget_->windowModality())
        return;
    // Modality takes effect when a window is shown, and new flags or a new parent take the
    // widget off the screen: it comes back as it was.
    bool visible = widget_->isVisible();
    placing_ = true;
    if (visible) widget_->hide();
    widget_->setParent(parent_widget, flags);
    widget_->setWindowModality(modality);
    if (visible) widget_->show();
    placing_ = false;
}

}  // namespace platform::appkit_qt
