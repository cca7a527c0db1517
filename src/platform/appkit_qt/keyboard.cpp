// The keyboard: the model decides where the focus goes and what a key equivalent does. Qt's
// own Tab chain and shortcuts are not used; keys reach the model as the calls a person's keys
// make on the desktop the model comes from.
#include <QCoreApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QPainter>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include "platform/appkit/application.h"
#include "platform/appkit/control.h"
#include "platform/appkit/menu.h"
#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/peers.h"

namespace platform::appkit_qt {

using appkit::NSButton;
using appkit::NSUInteger;
using appkit::NSView;

namespace {

bool shown(const NSView& view) {
    for (const NSView* v = &view; v; v = v->superview().get())
        if (v->isHidden()) return false;
    return true;
}

// Whether the key is the button's: its key equivalent, or Escape for a button titled "Cancel"
// that has none, as dialogues go on the desktop the model comes from.
bool answers_key(const NSButton& button, const std::pair<std::string, NSUInteger>& pressed) {
    const std::string key = button.keyEquivalent();
    if (key.empty()) return pressed == std::pair<std::string, NSUInteger>{"\x1b", 0} && button.title() == "Cancel";
    return appkit::normal_key_equivalent(key, button.keyEquivalentModifierMask()) == pressed;
}

// The first visible, enabled button of the tree whose key equivalent the key is.
std::shared_ptr<NSButton> button_for_key(const std::shared_ptr<NSView>& root, const std::pair<std::string, NSUInteger>& pressed) {
    if (!root) return nullptr;
    if (auto button = std::dynamic_pointer_cast<NSButton>(root))
        if (button->isEnabled() && shown(*button) && answers_key(*button, pressed)) return button;
    for (const auto& subview : root->subviews())
        if (auto found = button_for_key(subview, pressed)) return found;
    return nullptr;
}

// The ring around a button, check box, table or drawn control (the padlock) that has the
// keyboard: the style draws none for them unless the focus came by Tab, and the model moves
// the focus itself.
class FocusRing final : public QWidget {
public:
    explicit FocusRing(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("tessalyFocusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), kWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2), 3, 3);
    }

public:
    static constexpr int kWidth = 2;
};

bool wants_ring(const QWidget& widget) {
    return qobject_cast<const QAbstractButton*>(&widget) || qobject_cast<const QAbstractItemView*>(&widget) ||
           widget.property(kWantsFocusRingProperty).toBool();
}

class KeyRouter final : public QObject {
public:
    explicit KeyRouter(PresenterCore& core) : core_(core) {}
    ~KeyRouter() override { delete ring_.data(); }

protected:
    bool eventFilter(QObject* target, QEvent* event) override {
        follow_focus_for_ring(target, *event);
        // A press is over once its key is released or the next key comes (announced by a
        // shortcut override); a later press may come at the same address.
        if (event->type() == QEvent::KeyRelease || event->type() == QEvent::ShortcutOverride) last_event_ = nullptr;
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::FocusIn) return false;
        auto* widget = qobject_cast<QWidget*>(target);
        if (!widget) return false;
        bool handled = false;
        if (event->type() == QEvent::FocusIn) {
            guarded("following Qt's focus", [&] { focused(*widget, static_cast<QFocusEvent&>(*event)); });
            return false;
        }
        // A key press goes to one widget and on to its parents while they ignore it: the
        // model hears of it once, where it is first delivered.
        bool passed_up = event == last_event_ && last_receiver_ && widget->isAncestorOf(last_receiver_);
        last_event_ = event;
        last_receiver_ = widget;
        if (passed_up) return false;
        WindowPeer* window = core_.window_peer_showing(widget->window());
        if (!window) return false;
        guarded("a key", [&] { handled = key(*window, *widget, static_cast<QKeyEvent&>(*event)); });
        return handled;
    }

private:
    PresenterCore& core_;
    const QEvent* last_event_ = nullptr;  // compared only, never read
    QPointer<QWidget> last_receiver_;
    // A plain widget pointer: the ring hears its own destruction here, when it is no longer
    // a FocusRing.
    QPointer<QWidget> ring_;
    QPointer<QWidget> ringed_;  // the widget the ring is around

    // The ring goes with the focus, and with the ringed widget when it moves or hides.
    void follow_focus_for_ring(QObject* target, const QEvent& event) {
        auto* widget = qobject_cast<QWidget*>(target);
        if (!widget || widget == ring_) return;
        switch (event.type()) {
            case QEvent::FocusIn:
                if (wants_ring(*widget) && core_.window_peer_showing(widget->window())) ringed_ = widget;
                else if (widget->isWindow()) return;  // the window only became active
                else ringed_ = nullptr;
                break;
            case QEvent::FocusOut:
                if (widget != ringed_ || static_cast<const QFocusEvent&>(event).reason() == Qt::ActiveWindowFocusReason) return;
                ringed_ = nullptr;
                break;
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ParentChange:
                if (widget != ringed_) return;
                break;
            default:
                return;
        }
        place_ring();
    }

    void place_ring() {
        QWidget* around = ringed_;
        if (!around || !around->isVisible() || !around->parentWidget()) {
            if (ring_) ring_->hide();
            return;
        }
        // A widget that fills its parent (a table, the document of its scroll view) would
        // leave the ring outside what the parent shows: the ring goes around the parent.
        while (!around->parentWidget()->isWindow() && around->parentWidget()->parentWidget() &&
               around->geometry() == around->parentWidget()->rect())
            around = around->parentWidget();
        if (!ring_ || ring_->parentWidget() != around->parentWidget()) {
            delete ring_.data();
            ring_ = new FocusRing(around->parentWidget());
        }
        const int w = FocusRing::kWidth;
        ring_->setGeometry(around->geometry().adjusted(-w, -w, w, w));
        ring_->show();
        ring_->raise();
        ring_->update();
    }

    bool key(WindowPeer& peer, QWidget& widget, QKeyEvent& event) {
        auto window = std::static_pointer_cast<appkit::NSWindow>(peer.window().self());
        const Qt::KeyboardModifiers commands = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        bool command = event.modifiers() & commands;
        // The line a table's cell is edited in takes its keys itself: Tab goes to the row's
        // next cell, Return and Escape end that edit, not the window's dialogue.
        if (!command && widget.property(kEditsCellProperty).toBool()) return false;
        auto pressed = key_equivalent(event.key(), event.modifiers());
        if (pressed.first.empty()) return false;
        // The window first: Tab along the key-view loop, then the control with the keyboard
        // (Space on a button, the keys of a table, Return on a link).
        if (!command) {
            bool taken = false;
            bool delivered = core_.deliver_input(window, "a key", [&] { taken = window->key_down(pressed.first, pressed.second); });
            if (taken || !delivered) return true;
        }
        // Return in a text of several lines starts a new line.
        if (!command && keeps_key(widget, event)) return false;
        // Ctrl+. cancels as Escape does, as on the desktop the model comes from.
        if (appkit::normal_key_equivalent(pressed.first, pressed.second) == std::pair<std::string, NSUInteger>{".", appkit::NSCommandKeyMask}) {
            pressed = {"\x1b", 0};
            command = false;
        }
        bool return_or_escape = pressed.first == "\r" || pressed.first == "\x1b";
        if (!command && !return_or_escape) return false;
        pressed = appkit::normal_key_equivalent(pressed.first, pressed.second);
        bool taken = false;
        bool delivered = core_.deliver_input(window, "a key equivalent", [&] {
            if (auto button = button_for_key(window->contentView(), pressed)) {
                button->send("performClick:", {Value(button)});
                taken = true;
            } else if (command) {
                if (auto menu = appkit::NSApplication::sharedApplication()->mainMenu())
                    taken = menu->performKeyEquivalent(pressed.first, pressed.second);
            } else if (pressed.first == "\x1b" &&
                       (window->isSheet() || appkit::NSApplication::sharedApplication()->modalWindow() == window)) {
                // A dialogue without a Cancel button is cancelled as its close box cancels it.
                window->send("performClose:", {Value()});
                taken = true;
            }
        });
        // A window that takes no input now (a modal session runs for another) does nothing
        // with a shortcut either.
        return taken || (command && !delivered);
    }

    static bool keeps_key(const QWidget& widget, const QKeyEvent& event) {
        if (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)
            if (auto* text = qobject_cast<const QTextEdit*>(&widget)) return !text->isReadOnly();
        return false;
    }

    void focused(QWidget& widget, const QFocusEvent& event) {
        if (core_.applying_focus || event.reason() == Qt::PopupFocusReason) return;
        ViewPeer* peer = core_.view_peer_showing(&widget);
        if (!peer || peer->focus_widget() != &widget) return;
        auto view = std::static_pointer_cast<NSView>(peer->view().self());
        auto window = view->window();
        if (!window || window->firstResponder() == view) return;
        peer->deliver_input("taking the focus", [&] { window->makeFirstResponder(view); });
        if (window->firstResponder() == view) return;
        // Refused: the focus goes back where the model has it, once Qt is done with this one.
        std::weak_ptr<appkit::NSWindow> weak = window;
        QMetaObject::invokeMethod(
            this,
            [this, weak] {
                auto window = weak.lock();
                auto* shown = window ? dynamic_cast<WindowPeer*>(core_.peer_of(*window)) : nullptr;
                if (shown) shown->show_focus();
            },
            Qt::QueuedConnection);
    }
};

}  // namespace

QObject* make_key_router(PresenterCore& core) {
    auto* router = new KeyRouter(core);
    QCoreApplication::instance()->installEventFilter(router);
    return router;
}

}  // namespace platform::appkit_qt
