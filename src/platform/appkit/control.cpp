/*
 * Ties controls to their cells, their targets and the keyboard focus. Each control holds a
 * non-null shared cell, and the cell points back with a raw pointer that the constructor,
 * setCell() and the destructor keep in step. A click advances the cell's state and then sends the
 * action to the target. A text field adds an editor that is made when the field takes the focus
 * and dropped when it gives it up; menu actions reach that editor through currentEditor().
 */
#include "platform/appkit/control.h"

#include <stdexcept>

#include "platform/appkit/action.h"
#include "platform/appkit/field_editor.h"
#include "platform/appkit/window.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

// ---------------------------------------------------------------- NSControl

const Class& NSControl::runtime_class() {
    // intValue and floatValue are second names for integerValue and doubleValue. They run the same
    // accessors, so these bindings do not narrow the value to a smaller type.
    static const Class& cls =
        ClassBuilder<NSControl>("NSControl", NSView::runtime_class())
            .property("cell", &NSControl::cell, &NSControl::setCell)
            .property("objectValue", &NSControl::objectValue, &NSControl::setObjectValue)
            .property("stringValue", &NSControl::stringValue, &NSControl::setStringValue)
            .property("integerValue", &NSControl::integerValue, &NSControl::setIntegerValue)
            .property("intValue", &NSControl::integerValue, &NSControl::setIntegerValue)
            .property("doubleValue", &NSControl::doubleValue, &NSControl::setDoubleValue)
            .property("floatValue", &NSControl::doubleValue, &NSControl::setDoubleValue)
            .bool_property("enabled", &NSControl::isEnabled, &NSControl::setEnabled)
            .property("alignment", &NSControl::alignment, &NSControl::setAlignment)
            .property("font", &NSControl::font, &NSControl::setFont)
            .property("target", &NSControl::target, &NSControl::setTarget)
            .property("action", &NSControl::action, &NSControl::setAction)
            .method("sendAction:to:", &NSControl::sendAction_to)
            .method("sizeToFit", &NSControl::sizeToFit)
            .method("performClick:", &NSControl::performClick)
            .build();
    return cls;
}

NSControl::NSControl() : NSControl(std::make_shared<NSCell>()) {}

NSControl::NSControl(std::shared_ptr<NSCell> cell) : cell_(std::move(cell)) {
    // Tests the member, because the parameter has been moved from and is null by now. When this
    // throws, the destructor does not run, so it can rely on cell_ being set.
    if (!cell_) throw std::invalid_argument("a control needs a cell");
    cell_->set_control_view(this);
}

NSControl::~NSControl() {
    // The cell is shared and may have been given to another control since, which points it there.
    // Clearing the pointer without this test would cut that control off from its cell.
    if (cell_->control_view_pointer() == this) cell_->set_control_view(nullptr);
}

void NSControl::setCell(const std::shared_ptr<NSCell>& cell) {
    if (!cell) throw std::invalid_argument("a control needs a cell");
    // Setting the same cell again stops here, so it causes neither a change notice nor a new
    // layout size.
    if (cell == cell_) return;
    // Others may keep the old cell alive, so it must not go on pointing at this control. As in the
    // destructor, a cell that already points elsewhere is left alone.
    if (cell_->control_view_pointer() == this) cell_->set_control_view(nullptr);
    cell_ = cell;
    cell_->set_control_view(this);
    // Both notices come after the swap, so whatever reads the cell in response finds the new one,
    // already attached.
    changed("cell");
    invalidateIntrinsicContentSize();
}

// Returns false at once when there is no action. An empty string still counts as an action, and a
// null target is passed on; send_action() deals with both. The control itself is the sender.
bool NSControl::sendAction_to(const std::optional<std::string>& action, const runtime::Ref& target) {
    if (!action) return false;
    return send_action(*action, target, self());
}

void NSControl::sizeToFit() { setFrameSize(cell_->cellSize()); }

// The argument is ignored: the target receives this control as sender, not whoever asked for the
// click. A disabled control neither changes state nor sends.
void NSControl::performClick(const Value&) {
    if (!isEnabled()) return;
    // The state moves on before the action goes out, so a target that reads it sees the value
    // after the click.
    cell_->setNextState();
    sendAction_to(action(), target());
}

// ---------------------------------------------------------------- NSButton

const Class& NSButton::runtime_class() {
    static const Class& cls =
        ClassBuilder<NSButton>("NSButton", NSControl::runtime_class())
            .property("title", &NSButton::title, &NSButton::setTitle)
            .property("alternateTitle", &NSButton::alternateTitle, &NSButton::setAlternateTitle)
            .property("state", &NSButton::state, &NSButton::setState)
            .property("allowsMixedState", &NSButton::allowsMixedState, &NSButton::setAllowsMixedState)
            .property("buttonType", &NSButton::buttonType, &NSButton::setButtonType)
            .property("bezelStyle", &NSButton::bezelStyle, &NSButton::setBezelStyle)
            .bool_property("bordered", &NSButton::isBordered, &NSButton::setBordered)
            .property("keyEquivalent", &NSButton::keyEquivalent, &NSButton::setKeyEquivalent)
            .property("keyEquivalentModifierMask", &NSButton::keyEquivalentModifierMask,
                      &NSButton::setKeyEquivalentModifierMask)
            .method("setNextState", &NSButton::setNextState)
            .build();
    return cls;
}

NSButton::NSButton() : NSControl(std::make_shared<NSButtonCell>()) {}

// Returns whether the key was used. Just the space key, as is_plain_key() judges it with the
// modifiers, presses the button.
bool NSButton::key_down(const std::string& key, NSUInteger modifiers) {
    if (!is_plain_key(key, modifiers, " ")) return false;
    // Goes by message rather than by a direct C++ call, so the runtime's lookup chooses which
    // performClick: runs.
    send("performClick:", {Value(self())});
    return true;
}

// setCell() accepts any NSCell, so the kind is checked at each use. A wrong one throws instead of
// giving null, and callers can use the result without a test.
std::shared_ptr<NSButtonCell> NSButton::button_cell() const {
    auto cell = std::dynamic_pointer_cast<NSButtonCell>(this->cell());
    if (!cell) throw std::logic_error("a button's cell must be a button cell");
    return cell;
}

// ---------------------------------------------------------------- NSTextField

namespace {

// This list serves twice: each name becomes a method that forwards to the editor, and
// validateMenuItem: asks the editor about these names. An action added here gets both.
constexpr const char* kEditorActions[] = {"cut:",    "copy:",      "paste:", "pasteAsPlainText:",
                                          "delete:", "selectAll:", "undo:",  "redo:"};

bool is_editor_action(const std::string& action) {
    for (const char* a : kEditorActions)
        if (action == a) return true;
    return false;
}

}  // namespace

const Class& NSTextField::runtime_class() {
    static const Class& cls = []() -> const Class& {
        ClassBuilder<NSTextField> builder("NSTextField", NSControl::runtime_class());
        builder
            .property("placeholderString", &NSTextField::placeholderString, &NSTextField::setPlaceholderString)
            .property("textColor", &NSTextField::textColor, &NSTextField::setTextColor)
            .property("backgroundColor", &NSTextField::backgroundColor, &NSTextField::setBackgroundColor)
            .property("drawsBackground", &NSTextField::drawsBackground, &NSTextField::setDrawsBackground)
            .property("wraps", &NSTextField::wraps, &NSTextField::setWraps)
            .bool_property("editable", &NSTextField::isEditable, &NSTextField::setEditable)
            .bool_property("selectable", &NSTextField::isSelectable, &NSTextField::setSelectable)
            .bool_property("bezeled", &NSTextField::isBezeled, &NSTextField::setBezeled)
            .bool_property("bordered", &NSTextField::isBordered, &NSTextField::setBordered)
            .property("delegate", &NSTextField::delegate, &NSTextField::setDelegate)
            .method("currentEditor", &NSTextField::currentEditor)
            .method("selectText:", &NSTextField::selectText)
            .method("textView:shouldChangeTextInRange:replacementString:",
                    &NSTextField::textView_shouldChangeTextInRange_replacementString);
        // The Edit menu's actions reach the field first (it has the focus) and go on to its editor.
        for (const char* action : kEditorActions) {
            // Capturing the bare pointer is enough, as it points to a string literal that lasts as
            // long as the program. Without a current editor the action does nothing.
            builder.method(action, [action](NSTextField& field, const Value& sender) {
                if (auto editor = field.currentEditor()) editor->send(action, {sender});
            });
        }
        builder.method("validateMenuItem:", [](NSTextField& field, const runtime::Ref& item) {
            // A null item, or one that has no action method, gives an empty Value; that is not a
            // string, so the item is enabled below.
            Value action = item && item->responds_to("action") ? item->send("action") : Value();
            if (!action.is_string() || !is_editor_action(std::string(action.as_string()))) return true;
            // For example, copy: is refused while the field lacks the focus, since there is no
            // editor to ask, but an action outside the list was already accepted above.
            auto editor = field.currentEditor();
            return editor && editor->validate_action(std::string(action.as_string()));
        });
        return builder.build();
    }();
    return cls;
}

bool NSTextField::becomeFirstResponder() {
    // Each gain of focus starts with a new editor, so nothing carries over from an earlier
    // session.
    editor_ = std::make_shared<FieldEditor>();
    editor_->begin(std::static_pointer_cast<NSTextField>(self()));
    return true;
}

// Lets go of the editor and agrees in all cases. Code that still holds the shared pointer keeps
// that editor alive, but currentEditor() returns null from here on.
bool NSTextField::resignFirstResponder() {
    editor_.reset();
    return true;
}

std::shared_ptr<FieldEditor> NSTextField::currentEditor() const {
    if (!editor_) return nullptr;
    auto w = window();
    // Having an editor is not enough: the window must also name this field as its first responder.
    // An editor is thus not handed out for a field outside a window or while the focus is
    // elsewhere.
    if (!w || w->firstResponder().get() != this) return nullptr;
    editor_->follow_field();
    return editor_;
}

// A field that has the focus keeps its editor and gets its text selected. Otherwise it asks its
// window for the focus, and without a window nothing happens.
void NSTextField::selectText(const Value&) {
    auto w = window();
    if (!w) return;
    if (w->firstResponder().get() == this) {
        if (auto editor = currentEditor()) editor->selectAll();
        return;
    }
    w->makeFirstResponder(std::static_pointer_cast<NSResponder>(self()));
}

bool NSTextField::textView_shouldChangeTextInRange_replacementString(const std::shared_ptr<NSTextView>& text_view,
                                                                     NSRange range, const std::string& replacement) {
    static constexpr const char* selector = "textView:shouldChangeTextInRange:replacementString:";
    auto d = delegate();
    // The delegate's method is optional. With no delegate, or one that lacks the method, the
    // change is allowed; otherwise its answer decides.
    if (!d || !d->responds_to(selector)) return true;
    return runtime::from_value<bool>(d->send(selector, {Value(text_view), runtime::to_value(range), Value(replacement)}));
}

// The base constructor has attached the text field cell before this body runs, so text_cell()
// finds the right kind. A new field starts editable, with a bezel and a drawn background.
NSTextField::NSTextField() : NSControl(std::make_shared<NSTextFieldCell>()) {
    cell()->setEditable(true);
    cell()->setBezeled(true);
    text_cell()->setDrawsBackground(true);
}

std::shared_ptr<NSTextFieldCell> NSTextField::text_cell() const {
    auto cell = std::dynamic_pointer_cast<NSTextFieldCell>(this->cell());
    if (!cell) throw std::logic_error("a text field's cell must be a text field cell");
    return cell;
}

}  // namespace platform::appkit
