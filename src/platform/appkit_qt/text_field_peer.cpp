// Text fields: an editable or bezeled field is a line edit, anything else a label.
//
// The line edit never changes its own text. Every key, input-method commit, paste, cut, undo
// and middle-click paste becomes the call the field's editor (its field editor) makes for a
// person, so that the field and its delegate decide each change before it happens; the widget
// then shows the field's text and the editor's selection. A validator that accepts only the
// field's text stops whatever path of Qt's own might still try to change it.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QValidator>
#include <algorithm>

#include "platform/appkit/control.h"
#include "platform/appkit_qt/convert.h"
#include "platform/appkit_qt/peers.h"

namespace platform::appkit_qt {

using appkit::FieldEditor;
using appkit::NSRange;
using appkit::NSTextField;

namespace {

// Accepts the text the field holds and nothing else.
class ModelTextValidator final : public QValidator {
public:
    using QValidator::QValidator;
    QString expected;
    State validate(QString& input, int&) const override { return input == expected ? Acceptable : Invalid; }
};

// A line edit whose changes are asked for rather than made.
class FieldLineEdit final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    std::function<bool(QKeyEvent&)> on_key;  // true: the key was the field's
    std::function<void(const QString& text, int start, int length)> on_commit;
    std::function<void(const QPoint& at)> on_context_menu;
    std::function<void(const QPoint& at)> on_middle_click;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (on_key && on_key(*event)) return event->accept();
        QLineEdit::keyPressEvent(event);
    }
    void inputMethodEvent(QInputMethodEvent* event) override {
        // The text being composed is Qt's to show; what is committed is a change like typing.
        QInputMethodEvent composing(event->preeditString(), event->attributes());
        QLineEdit::inputMethodEvent(&composing);
        if (on_commit && (!event->commitString().isEmpty() || event->replacementLength() > 0))
            on_commit(event->commitString(), event->replacementStart(), event->replacementLength());
        event->accept();
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (on_context_menu) on_context_menu(event->globalPos());
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::MiddleButton && on_middle_click) {
            on_middle_click(event->position().toPoint());
            return event->accept();
        }
        QLineEdit::mouseReleaseEvent(event);
    }
};

// An editable or bezeled field is a line edit; anything else is a label.
bool is_label(const NSTextField& field) { return !field.isEditable() && !field.isBezeled(); }

// The Edit menu's actions, as the line edit's context menu offers them.
struct EditAction {
    const char* action;
    const char* title;
    QKeySequence::StandardKey key;
};
constexpr EditAction kEditActions[] = {
    {"undo:", "Undo", QKeySequence::Undo},
    {"redo:", "Redo", QKeySequence::Redo},
    {nullptr, nullptr, QKeySequence::UnknownKey},
    {"cut:", "Cut", QKeySequence::Cut},
    {"copy:", "Copy", QKeySequence::Copy},
    {"paste:", "Paste", QKeySequence::Paste},
    {"delete:", "Delete", QKeySequence::UnknownKey},
    {nullptr, nullptr, QKeySequence::UnknownKey},
    {"selectAll:", "Select All", QKeySequence::SelectAll},
};

// Hears of the field editor's selection, which the Edit menu's actions (Select All) change
// without the field's own value changing.
class EditorFollower final : public runtime::Peer {
public:
    std::function<void()> on_selection;
    void changed(runtime::Object&, std::string_view what) override {
        if (what == "selectedRange" && on_selection) guarded("following a field's editor", on_selection);
    }
};

class TextFieldPeer final : public ViewPeer {
public:
    using ViewPeer::ViewPeer;
    NSTextField& field() const { return static_cast<NSTextField&>(view()); }

    void focus_taken() override { show_text(); }

protected:
    QWidget* make_widget(QWidget* parent) override {
        label_ = is_label(field());
        if (label_) {
            auto* label = new QLabel(parent);
            label->setTextFormat(Qt::PlainText);
            return label;
        }
        auto* edit = new FieldLineEdit(parent);
        validator_ = new ModelTextValidator(edit);
        edit->setValidator(validator_);
        edit->setAcceptDrops(false);
        edit->setFocusPolicy(Qt::ClickFocus);  // Tab goes along the window's key-view loop
        std::weak_ptr<PeerBase> peer = shared_from_this();
        auto peer_of = [peer] { return std::static_pointer_cast<TextFieldPeer>(peer.lock()); };
        edit->on_key = [peer_of](QKeyEvent& event) {
            auto self = peer_of();
            return self && self->key(event);
        };
        edit->on_commit = [peer_of](const QString& text, int start, int length) {
            if (auto self = peer_of()) self->commit(text, start, length);
        };
        edit->on_context_menu = [peer_of](const QPoint& at) {
            if (auto self = peer_of()) self->context_menu(at);
        };
        edit->on_middle_click = [peer_of](const QPoint& at) {
            if (auto self = peer_of()) self->paste_selection(at);
        };
        // Where the caret and the selection are is the editor's to know: the Edit menu copies
        // and pastes there.
        auto follow_selection = [peer_of] {
            auto self = peer_of();
            if (!self || self->showing_) return;
            guarded("following a field's selection", [&] {
                if (auto editor = self->field().currentEditor()) editor->setSelectedRange(self->selection());
            });
        };
        QObject::connect(edit, &QLineEdit::selectionChanged, follow_selection);
        QObject::connect(edit, &QLineEdit::cursorPositionChanged, follow_selection);
        QObject::connect(edit, &QLineEdit::returnPressed, [peer_of] {
            auto self = peer_of();
            if (!self) return;
            auto& field = self->field();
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
            if (all || what == "stringValue" || what == "objectValue") show_text();
            if (all || what == "placeholderString") edit->setPlaceholderText(qstring(field().placeholderString().value_or("")));
            if (all || what == "alignment") edit->setAlignment(qt_alignment(field().alignment()) | Qt::AlignVCenter);
            if (all || what == "editable" || what == "selectable") edit->setReadOnly(!field().isEditable());
            if (all || what == "bezeled" || what == "bordered") edit->setFrame(field().isBezeled() || field().isBordered());
            if (all || what == "textColor") set_palette_color(*edit, QPalette::Text, painted_color(field().textColor()));
            if (all || what == "backgroundColor" || what == "drawsBackground")
                set_palette_color(*edit, QPalette::Base,
                                  field().drawsBackground() ? painted_color(field().backgroundColor()) : QColor(Qt::transparent));
        } else if (auto* label = qobject_cast<QLabel*>(widget)) {
            if (all || what == "stringValue" || what == "objectValue") label->setText(qstring(field().stringValue()));
            if (all || what == "alignment") label->setAlignment(qt_alignment(field().alignment()) | Qt::AlignTop);
            if (all || what == "wraps") label->setWordWrap(field().wraps());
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
    bool showing_ = false;
    bool editing_ = false;  // a step of this peer's runs on the editor; it shows the outcome itself
    QPointer<ModelTextValidator> validator_;
    std::shared_ptr<EditorFollower> follower_;

    // The editor of the field while it has the focus tells this peer of its selection.
    void follow_editor() {
        auto editor = field().currentEditor();
        if (!editor) return;
        if (!follower_) {
            follower_ = std::make_shared<EditorFollower>();
            std::weak_ptr<PeerBase> peer = shared_from_this();
            // Shown once the editor is done: mid-edit, the field does not have the new text
            // yet, and asking it for its editor would put its old text back into the editor.
            follower_->on_selection = [peer] {
                auto self = std::static_pointer_cast<TextFieldPeer>(peer.lock());
                if (!self || !self->widget() || self->showing_ || self->editing_) return;
                QMetaObject::invokeMethod(
                    self->widget(),
                    [peer] {
                        auto later = std::static_pointer_cast<TextFieldPeer>(peer.lock());
                        if (later && later->widget() && !later->editing_) later->show_text();
                    },
                    Qt::QueuedConnection);
            };
        }
        if (editor->peer() != follower_.get()) editor->set_peer(follower_);
    }

    FieldLineEdit* edit() const { return static_cast<FieldLineEdit*>(widget_.data()); }

    NSRange selection() const {
        FieldLineEdit* e = edit();
        if (e->hasSelectedText())
            return NSRange{static_cast<NSUInteger>(e->selectionStart()), static_cast<NSUInteger>(e->selectionLength())};
        return NSRange{static_cast<NSUInteger>(e->cursorPosition()), 0};
    }

    // The field's text, and the editor's selection while the field is being edited.
    void show_text() {
        FieldLineEdit* e = edit();
        if (!e) return;
        showing_ = true;
        QString text = qstring(field().stringValue());
        validator_->expected = text;
        if (e->text() != text) e->setText(text);
        follow_editor();
        if (auto editor = field().currentEditor()) {
            NSRange range = appkit::clamped_range(editor->selectedRange(), static_cast<NSUInteger>(text.size()));
            if (range.length > 0) e->setSelection(static_cast<int>(range.location), static_cast<int>(range.length));
            else e->setCursorPosition(static_cast<int>(range.location));
        }
        showing_ = false;
    }

    // Runs one step on the field's editor as a person's input: the field takes the focus of
    // its window first, and the editor starts from the selection the widget shows. Whatever
    // the field decided, the widget shows its text afterwards.
    void edit_with(const char* what, const std::function<void(FieldEditor&)>& step) {
        auto keep = field().self();
        auto field = std::static_pointer_cast<NSTextField>(keep);
        NSRange shown = selection();
        editing_ = true;
        struct Done {
            bool& editing;
            ~Done() { editing = false; }
        } done{editing_};
        deliver_input(what, [&] {
            auto window = field->window();
            if (!window) return;
            if (window->firstResponder() != field && !window->makeFirstResponder(field)) return;
            auto editor = field->currentEditor();
            if (!editor) return;
            editor->setSelectedRange(shown);
            step(*editor);
        });
        if (widget_) show_text();
    }

    // An action of the Edit menu, sent to the field as the menu sends it.
    void edit_action(const char* action) {
        auto field = field_ref();
        edit_with(action, [&](FieldEditor&) { field->send(action, {Value(field)}); });
    }

    std::shared_ptr<runtime::Object> field_ref() const { return field().self(); }

    // A range the line edit computes (a word, the rest of the line) from where its caret is.
    NSRange range_moved_by(const std::function<void(QLineEdit&)>& move) {
        FieldLineEdit* e = edit();
        showing_ = true;
        int start = e->hasSelectedText() ? e->selectionStart() : e->cursorPosition();
        int end = e->hasSelectedText() ? e->selectionEnd() : start;
        e->setCursorPosition(start);
        move(*e);
        int moved = e->cursorPosition();
        showing_ = false;
        int from = std::min(moved, start), to = std::max(moved, end);
        return NSRange{static_cast<NSUInteger>(from), static_cast<NSUInteger>(to - from)};
    }

    void delete_range(const char* what, NSRange range) {
        edit_with(what, [&](FieldEditor& editor) {
            if (range.length > 0) editor.edit_text(range, "");
        });
    }

    bool key(QKeyEvent& event) {
        for (const auto& entry : kEditActions)
            if (entry.action && entry.key != QKeySequence::UnknownKey && event.matches(entry.key)) {
                edit_action(entry.action);
                return true;
            }
        if (event.matches(QKeySequence::DeleteStartOfWord))
            return delete_range("deleting a word", range_moved_by([](QLineEdit& e) { e.cursorWordBackward(false); })), true;
        if (event.matches(QKeySequence::DeleteEndOfWord))
            return delete_range("deleting a word", range_moved_by([](QLineEdit& e) { e.cursorWordForward(false); })), true;
        if (event.matches(QKeySequence::DeleteEndOfLine))
            return delete_range("deleting to the end", range_moved_by([](QLineEdit& e) { e.end(false); })), true;
        if (event.matches(QKeySequence::DeleteCompleteLine)) {
            edit_with("deleting the line", [](FieldEditor& editor) {
                editor.selectAll();
                editor.delete_();
            });
            return true;
        }
        if (event.key() == Qt::Key_Backspace) {
            edit_with("the backspace key", [](FieldEditor& editor) { editor.deleteBackward(); });
            return true;
        }
        if (event.key() == Qt::Key_Delete) {
            edit_with("the delete key", [](FieldEditor& editor) { editor.deleteForward(); });
            return true;
        }
        QString text = event.text();
        // By characters, not UTF-16 units: the two halves of an emoji are not printable apart.
        const QList<uint> characters = text.toUcs4();
        bool printable = !characters.isEmpty() && std::all_of(characters.begin(), characters.end(),
                                                              [](uint c) { return QChar::isPrint(static_cast<char32_t>(c)); });
        if (printable && !(event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier))) {
            std::string typed = utf8(text);
            edit_with("typing", [&](FieldEditor& editor) { editor.insertText(Value(typed)); });
            return true;
        }
        return false;  // moving the caret, Return: the line edit's own
    }

    void commit(const QString& text, int start, int length) {
        NSRange range = selection();
        if (start != 0 || length != 0) {
            int from = std::clamp(static_cast<int>(range.location) + start, 0, static_cast<int>(edit()->text().size()));
            range = NSRange{static_cast<NSUInteger>(from), static_cast<NSUInteger>(std::max(0, length))};
        }
        std::string typed = utf8(text);
        edit_with("typing", [&](FieldEditor& editor) { editor.edit_text(range, typed); });
    }

    void paste_selection(const QPoint& at) {
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (!clipboard->supportsSelection() || edit()->isReadOnly()) return;
        std::string text = utf8(clipboard->text(QClipboard::Selection));
        if (text.empty()) return;
        NSRange range{static_cast<NSUInteger>(edit()->cursorPositionAt(at)), 0};
        edit_with("pasting the selection", [&](FieldEditor& editor) { editor.edit_text(range, text); });
    }

    void context_menu(const QPoint& at) {
        auto* menu = new QMenu(widget_);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        auto editor = field().currentEditor();
        std::weak_ptr<PeerBase> peer = shared_from_this();
        for (const auto& entry : kEditActions) {
            if (!entry.action) {
                menu->addSeparator();
                continue;
            }
            QAction* action = menu->addAction(QString::fromLatin1(entry.title));
            if (entry.key != QKeySequence::UnknownKey) action->setShortcut(QKeySequence(entry.key));
            action->setEnabled(editor && editor->validate_action(entry.action));
            const char* name = entry.action;
            QObject::connect(action, &QAction::triggered, [peer, name] {
                if (auto self = std::static_pointer_cast<TextFieldPeer>(peer.lock()); self && self->widget()) self->edit_action(name);
            });
        }
        menu->popup(at);
    }
};

}  // namespace

std::shared_ptr<ViewPeer> make_text_field_peer(PresenterCore& core, appkit::NSView& field) {
    return std::make_shared<TextFieldPeer>(core, field);
}

}  // namespace platform::appkit_qt
