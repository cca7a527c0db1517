// The padlock: a lock drawn closed or open beside the line that says what a click does. A
// click is the padlock's performClick:; while the authorizer is asked it takes no clicks.
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>
#include <functional>

#include "platform/appkit/authorization_view.h"
#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/peers.h"

namespace platform::appkit_qt {

using appkit::SFAuthorizationView;

namespace {

class PadlockWidget final : public QWidget {
public:
    using QWidget::QWidget;
    bool open = false;
    QString text;
    std::function<void()> on_click;

    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text) + kText + 4, 32}; }

protected:
    static constexpr int kText = 34;  // where the line begins, right of the lock

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ink = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText);
        // The body low enough that the lifted shackle of the open lock still fits above it.
        QRectF body(6, height() / 2.0 + 1, 18, 13);
        double left = body.left() + 3, right = left + 12, top = body.top();
        QPainterPath shackle;
        if (open) {  // lifted: its left leg still in the body, its right leg free
            double lift = 6;
            shackle.moveTo(left, top + 1);
            shackle.lineTo(left, top - 5 - lift);
            shackle.arcTo(QRectF(left, top - 11 - lift, 12, 12), 180, -180);
            shackle.lineTo(right, top - lift - 2);
        } else {
            shackle.moveTo(left, top + 1);
            shackle.lineTo(left, top - 5);
            shackle.arcTo(QRectF(left, top - 11, 12, 12), 180, -180);
            shackle.lineTo(right, top + 1);
        }
        painter.setPen(QPen(ink, 2.2));
        painter.drawPath(shackle);
        painter.setPen(QPen(ink, 1));
        painter.setBrush(palette().color(QPalette::Button));
        painter.drawRoundedRect(body, 2.5, 2.5);
        painter.setPen(ink);
        painter.drawText(QRect(kText, 0, width() - kText, height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && on_click) on_click();
    }
};

class PadlockPeer final : public ViewPeer {
public:
    using ViewPeer::ViewPeer;
    SFAuthorizationView& padlock() const { return static_cast<SFAuthorizationView&>(view()); }

protected:
    QWidget* make_widget(QWidget* parent) override {
        auto* widget = new PadlockWidget(parent);
        widget->setCursor(Qt::PointingHandCursor);
        widget->setProperty(kWantsFocusRingProperty, true);
        std::weak_ptr<PeerBase> peer = shared_from_this();
        widget->on_click = [peer] {
            auto self = std::static_pointer_cast<PadlockPeer>(peer.lock());
            if (!self) return;
            auto padlock = self->view().self();
            self->deliver_input("a click on the padlock", [&] { padlock->send("performClick:", {Value()}); });
        };
        return widget;
    }

    void show_property(std::string_view what) override {
        if (!what.empty() && what != "authorizationState") return;
        auto* widget = static_cast<PadlockWidget*>(widget_.data());
        auto state = padlock().authorizationState();
        widget->open = state == appkit::SFAuthorizationViewUnlockedState;
        widget->text = widget->open ? QStringLiteral("Click the lock to prevent further changes.")
                                    : QStringLiteral("Click the lock to make changes.");
        widget->setEnabled(state != appkit::SFAuthorizationViewInProgressState);
        retake_focus();
        show_state_to_screen_readers(*widget);
        widget->update();
    }

private:
    // A drawing has no text of its own: its name says what it is and whether it is locked,
    // its description what a click does.
    static void show_state_to_screen_readers(PadlockWidget& widget) {
        widget.setAccessibleName(widget.open ? QStringLiteral("Padlock, unlocked") : QStringLiteral("Padlock, locked"));
        widget.setAccessibleDescription(widget.text);
    }
};

}  // namespace

std::shared_ptr<ViewPeer> make_padlock_peer(PresenterCore& core, appkit::NSView& padlock) {
    return std::make_shared<PadlockPeer>(core, padlock);
}

}  // namespace platform::appkit_qt
