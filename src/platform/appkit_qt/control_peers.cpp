// Buttons: push buttons, check boxes and radio buttons.
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include "platform/appkit/control.h"
#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/peers.h"

namespace platform::appkit_qt {

using appkit::NSButton;

namespace {

// ---------------------------------------------------------------- buttons

enum class ButtonKind { Push, CheckBox, Radio };

// Anything but a check box or radio button is a push button, including the types that stay down;
// show_state() tells those apart through toggles(), so changing between them needs no new widget.
ButtonKind kind_of(const NSButton& button) {
    switch (button.buttonType()) {
        case appkit::NSSwitchButton:
            return ButtonKind::CheckBox;
        case appkit::NSRadioButton:
            return ButtonKind::Radio;
        default:
            return ButtonKind::Push;
    }
}

// The push button types that show their state by staying down. For other push types show_state()
// makes the widget uncheckable, so it springs back after a click.
bool toggles(NSUInteger type) {
    return type == appkit::NSPushOnPushOffButton || type == appkit::NSToggleButton || type == appkit::NSOnOffButton;
}

class ButtonPeer final : public ViewPeer {
public:
    using ViewPeer::ViewPeer;
    NSButton& button() const { return static_cast<NSButton&>(view()); }

protected:
    QWidget* make_widget(QWidget* parent) override {
        kind_ = kind_of(button());
        QAbstractButton* widget;
        switch (kind_) {
            case ButtonKind::CheckBox:
                widget = new QCheckBox(parent);
                break;
            case ButtonKind::Radio: {
                auto* radio = new QRadioButton(parent);
                radio->setAutoExclusive(false);  // the model decides which radio button is on
                widget = radio;
                break;
            }
            default: {
                auto* push = new QPushButton(parent);
                // Qt would otherwise let a focused button in a dialog act as the default one; here
                // only the key equivalent decides that, in show_property().
                push->setAutoDefault(false);
                widget = push;
                break;
            }
        }
        // A click leaves the focus where it was, as on the desktop the model comes from.
        widget->setFocusPolicy(Qt::NoFocus);
        std::weak_ptr<PeerBase> peer = shared_from_this();
        // Listens to clicked, which Qt emits for a user's click but not for setChecked(), so
        // show_state() can set the state without sending another performClick:.
        QObject::connect(widget, &QAbstractButton::clicked, [peer] {
            auto self = std::static_pointer_cast<ButtonPeer>(peer.lock());
            if (!self) return;
            auto button = self->view().self();
            self->deliver_input("a click", [&] { button->send("performClick:", {Value()}); });
            // Qt moved the check mark already; the model may not have.
            if (auto still = std::static_pointer_cast<ButtonPeer>(peer.lock()); still && still->widget())
                still->show_state();
        });
        return widget;
    }

    // False once the button type calls for another widget class, such as a check box turned into a
    // radio button.
    bool fits() const override { return kind_of(button()) == kind_; }

    void show_property(std::string_view what) override {
        auto* widget = static_cast<QAbstractButton*>(widget_.data());
        bool all = what.empty();
        if (all || what == "title" || what == "alternateTitle" || what == "state" || what == "buttonType") show_state();
        if (all || what == "enabled") {
            widget->setEnabled(button().isEnabled());
            // Qt takes the focus away from a widget when it is disabled, so the focus is dealt
            // with after the enabled state is set.
            retake_focus();
        }
        if (all || what == "font") widget->setFont(qt_font(*button().font()));
        if (auto* push = qobject_cast<QPushButton*>(widget)) {
            if (all || what == "bordered" || what == "bezelStyle") push->setFlat(!button().isBordered());
            // A button whose key equivalent is Return is drawn as the default button; any other
            // key clears that.
            if (all || what == "keyEquivalent") push->setDefault(button().keyEquivalent() == "\r");
        }
    }

public:
    // Copies state and title from the model, overwriting what Qt did on its own during a click.
    // The two go together because a toggling push button that is on shows its alternate title, if
    // it has one: "Play" with the alternate "Stop" reads "Stop" while down.
    void show_state() {
        auto* widget = static_cast<QAbstractButton*>(widget_.data());
        NSInteger state = button().state();
        std::string title = button().title();
        if (kind_ == ButtonKind::Push) {
            bool toggle = toggles(button().buttonType());
            // Must come before setChecked(), which Qt ignores on a button that is not checkable.
            widget->setCheckable(toggle);
            widget->setChecked(toggle && state == appkit::NSOnState);
            if (toggle && state == appkit::NSOnState && !button().alternateTitle().empty()) title = button().alternateTitle();
        } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
            check->setTristate(button().allowsMixedState());
            check->setCheckState(state == appkit::NSMixedState ? Qt::PartiallyChecked
                                 : state == appkit::NSOnState  ? Qt::Checked
                                                               : Qt::Unchecked);
        } else {
            // A radio button has no third state, so a mixed state shows as off.
            widget->setChecked(state == appkit::NSOnState);
        }
        widget->setText(plain_title(title));
    }

private:
    ButtonKind kind_ = ButtonKind::Push;
};

}  // namespace

std::shared_ptr<ViewPeer> make_button_peer(PresenterCore& core, appkit::NSView& button) {
    return std::make_shared<ButtonPeer>(core, button);
}

}  // namespace platform::appkit_qt
