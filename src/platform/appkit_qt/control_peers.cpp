// Buttons and text fields.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "platform/appkit/control.h"
#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/peers.h"

namespace platform::appkit_qt {

using appkit::NSButton;
using appkit::NSTextField;

namespace {

// A title as Qt shows it: an ampersand would mark a mnemonic.
QString plain_title(const std::string& title) { return qstring(title).replace(u'&', QStringLiteral("&&")); }

// Paints a role in the colour, or back in the style's own colour for `fallback`.
void set_palette_color(QWidget& widget, QPalette::ColorRole role, const std::optional<QColor>& color,
                       QPalette::ColorRole fallback) {
    QPalette palette = widget.palette();
    palette.setColor(role, color ? *color : QApplication::palette(&widget).color(fallback));
    widget.setPalette(palette);
}
void set_palette_color(QWidget& widget, QPalette::ColorRole role, const std::optional<QColor>& color) {
    set_palette_color(widget, role, color, role);
}

// ---------------------------------------------------------------- buttons

enum class ButtonKind { Push, CheckBox, Radio };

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
                push->setAutoDefault(false);
                widget = push;
                break;
            }
        }
        std::weak_ptr<PeerBase> peer = shared_from_this();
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

    bool fits() const override { return kind_of(button()) == kind_; }

    void show_property(std::string_view what) override {
        auto* widget = static_cast<QAbstractButton*>(widget_.data());
        bool all = what.empty();
        if (all || what == "title" || what == "alternateTitle" || what == "state" || what == "buttonType") show_state();
        if (all || what == "enabled") widget->setEnabled(button().isEnabled());
        if (all || what == "font") widget->setFont(qt_font(*button().font()));
        if (auto* push = qobject_cast<QPushButton*>(widget)) {
            if (all || what == "bordered" || what == "bezelStyle") push->setFlat(!button().isBordered());
            if (all || what == "keyEquivalent") push->setDefault(button().keyEquivalent() == "\r");
        }
    }

public:
    void show_state() {
        auto* widget = static_cast<QAbstractButton*>(widget_.data());
        NSInteger state = button().state();
        std::string title = button().title();
        if (kind_ == ButtonKind::Push) {
            bool toggle = toggles(button().buttonType());
            widget->setCheckable(toggle);
            widget->setChecked(toggle && state == appkit::NSOnState);
            if (toggle && state == appkit::NSOnState && !button().alternateTitle().empty()) title = button().alternateTitle();
        } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
            check->setTristate(button().allowsMixedState());
            check->setCheckState(state == appkit::NSMixedState ? Qt::PartiallyChecked
                                 : state == appkit::NSOnState  ? Qt::Checked
                                                               : Qt::Unchecked);
        } else {
            widget->setChecked(state == appkit::NSOnState);
        }
        widget->setText(plain_title(title));
    }

private:
    ButtonKind kind_ = ButtonKind::Push;
};

// ---------------------------------------------------------------- text fields

// An editable or bezeled field is a line edit; anything else is a label.
bool is_label(const NSTextField& field) { return !field.isEditable() && !field.isBezeled(); }

class TextFieldPeer final : public ViewPeer {
public:
    using ViewPeer::ViewPeer;
    NSTextField& field() const { return static_cast<NSTextField&>(view()); }

protected:
    QWidget* make_widget(QWidget* parent) override {
        label_ = is_label(field());
        if (label_) {
            auto* label = new QLabel(parent);
            label->setTextFormat(Qt::PlainText);
            return label;
        }
        auto* edit = new QLineEdit(parent);
        std::weak_ptr<PeerBase> peer = shared_from_this();
        auto peer_of = [peer] { return std::static_pointer_cast<TextFieldPeer>(peer.lock()); };
        // Each keystroke reaches the model at once, so nothing typed is lost; typing the model
        // does not take shows the model's text again.
        QObject::connect(edit, &QLineEdit::textEdited, [peer_of](const QString& text) {
            auto self = peer_of();
            if (!self) return;
            auto field = self->view().self();
            bool taken = self->deliver_input("typing", [&] { field->send("setStringValue:", {Value(utf8(text))}); });
            if (auto still = peer_of(); !taken && still && still->widget()) still->show_property("stringValue");
        });
        QObject::connect(edit, &QLineEdit::returnPressed, [peer_of] {
            auto self = peer_of();
            if (!self) return;
            auto& field = static_cast<NSTextField&>(self->view());
            auto keep = field.self();
            self->deliver_input("the return key", [&] {
                keep->send("sendAction:to:", {runtime::Convert<std::optional<std::string>>::to(field.action()), Value(field.target())});
            });
        });
        return edit;
    }

    bool fits() const override { return is_label(field()) == label_; }

    void show_property(std::string_view what) override {
        bool all = what.empty();
        QWidget* widget = widget_;
        if (all || what == "enabled") widget->setEnabled(field().isEnabled());
        if (all || what == "font") widget->setFont(qt_font(*field().font()));
        if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
            if (all || what == "stringValue") {
                QString text = qstring(field().stringValue());
                if (edit->text() != text) edit->setText(text);  // the same text keeps the cursor where it is
            }
            if (all || what == "placeholderString") edit->setPlaceholderText(qstring(field().placeholderString().value_or("")));
            if (all || what == "alignment") edit->setAlignment(qt_alignment(field().alignment()) | Qt::AlignVCenter);
            if (all || what == "editable" || what == "selectable") edit->setReadOnly(!field().isEditable());
            if (all || what == "bezeled" || what == "bordered") edit->setFrame(field().isBezeled() || field().isBordered());
            if (all || what == "textColor") set_palette_color(*edit, QPalette::Text, painted_color(field().textColor()));
            if (all || what == "backgroundColor" || what == "drawsBackground")
                set_palette_color(*edit, QPalette::Base,
                                  field().drawsBackground() ? painted_color(field().backgroundColor()) : QColor(Qt::transparent));
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (all || what == "stringValue") label->setText(qstring(field().stringValue()));
            if (all || what == "alignment") label->setAlignment(qt_alignment(field().alignment()) | Qt::AlignTop);
            if (all || what == "selectable")
                label->setTextInteractionFlags(field().isSelectable() ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
            if (all || what == "bordered") {
                // The cell's padding, so that a label sized to fit its text shows all of it.
                int inset = field().isBordered() ? static_cast<int>(appkit::kTextFieldBorderInset) : 0;
                int pad = static_cast<int>(appkit::kTextCellHorizontalPadding) + inset;
                label->setFrameShape(field().isBordered() ? QFrame::Box : QFrame::NoFrame);
                label->setLineWidth(inset);
                label->setContentsMargins(pad - inset, 0, pad - inset, 0);
            }
            if (all || what == "textColor") set_palette_color(*label, QPalette::WindowText, painted_color(field().textColor()));
            if (all || what == "backgroundColor" || what == "drawsBackground") {
                label->setAutoFillBackground(field().drawsBackground());
                set_palette_color(*label, QPalette::Window, painted_color(field().backgroundColor()), QPalette::Base);
            }
        }
    }

private:
    bool label_ = false;
};

}  // namespace

std::shared_ptr<ViewPeer> make_button_peer(PresenterCore& core, appkit::NSView& button) {
    return std::make_shared<ButtonPeer>(core, button);
}

std::shared_ptr<ViewPeer> make_text_field_peer(PresenterCore& core, appkit::NSView& field) {
    return std::make_shared<TextFieldPeer>(core, field);
}

}  // namespace platform::appkit_qt
