// Controls: views that show a cell and send an action. NSControl forwards its value, flags
// and action to its cell; buttons and text fields add their own properties. Their intrinsic
// size is the size their cell needs (text_measure.h), and sizeToFit takes it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/cell.h"
#include "platform/appkit/field_editor.h"
#include "platform/appkit/range.h"
#include "platform/appkit/view.h"

namespace platform::appkit {

class NSControl : public NSView {
    TESSALY_RUNTIME_CLASS
public:
    NSControl();
    explicit NSControl(std::shared_ptr<NSCell> cell);
    ~NSControl() override;

    std::shared_ptr<NSCell> cell() const { return cell_; }
    // A control always has a cell: nullptr is refused (std::invalid_argument).
    void setCell(const std::shared_ptr<NSCell>& cell);

    Value objectValue() const { return cell_->objectValue(); }
    void setObjectValue(const Value& value) { cell_->setObjectValue(value); }
    std::string stringValue() const { return cell_->stringValue(); }
    void setStringValue(std::string text) { cell_->setStringValue(std::move(text)); }
    NSInteger integerValue() const { return cell_->integerValue(); }
    void setIntegerValue(NSInteger value) { cell_->setIntegerValue(value); }
    double doubleValue() const { return cell_->doubleValue(); }
    void setDoubleValue(double value) { cell_->setDoubleValue(value); }
    bool isEnabled() const { return cell_->isEnabled(); }
    void setEnabled(bool enabled) { cell_->setEnabled(enabled); }
    NSInteger alignment() const { return cell_->alignment(); }
    void setAlignment(NSInteger alignment) { cell_->setAlignment(alignment); }
    std::shared_ptr<NSFont> font() const { return cell_->font(); }
    void setFont(const std::shared_ptr<NSFont>& font) { cell_->setFont(font); }
    runtime::Ref target() const { return cell_->target(); }
    void setTarget(const runtime::Ref& target) { cell_->setTarget(target); }
    std::optional<std::string> action() const { return cell_->action(); }
    void setAction(const std::optional<std::string>& action) { cell_->setAction(action); }

    // Sends the action to the target (or along the responder chain without one, action.h);
    // false when nothing answered or there is no action.
    bool sendAction_to(const std::optional<std::string>& action, const runtime::Ref& target);
    // Resizes the frame to the cell's size, keeping the origin.
    void sizeToFit();
    // A click: an enabled control moves its cell to the next state (a check box toggles) and
    // sends its action; a disabled one does nothing.
    void performClick(const Value& sender = Value());

    CGSize intrinsicContentSize() const override { return cell_->cellSize(); }
    CGFloat baselineOffsetFromTop() const override { return cell_->baselineOffsetFromTop(); }
    bool acceptsFirstResponder() const override { return cell_->acceptsFirstResponder(); }

private:
    std::shared_ptr<NSCell> cell_;
};

class NSButton : public NSControl {
    TESSALY_RUNTIME_CLASS
public:
    // A push button titled "Button" with the rounded bezel, as the plain constructor makes it.
    NSButton();
    std::shared_ptr<NSButtonCell> button_cell() const;

    std::string title() const { return button_cell()->title(); }
    void setTitle(std::string title) { button_cell()->setTitle(std::move(title)); }
    std::string alternateTitle() const { return button_cell()->alternateTitle(); }
    void setAlternateTitle(std::string title) { button_cell()->setAlternateTitle(std::move(title)); }
    NSInteger state() const { return button_cell()->state(); }
    void setState(NSInteger state) { button_cell()->setState(state); }
    bool allowsMixedState() const { return button_cell()->allowsMixedState(); }
    void setAllowsMixedState(bool allows) { button_cell()->setAllowsMixedState(allows); }
    NSUInteger buttonType() const { return button_cell()->buttonType(); }
    void setButtonType(NSUInteger type) { button_cell()->setButtonType(type); }
    NSUInteger bezelStyle() const { return button_cell()->bezelStyle(); }
    void setBezelStyle(NSUInteger style) { button_cell()->setBezelStyle(style); }
    bool isBordered() const { return button_cell()->isBordered(); }
    void setBordered(bool bordered) { button_cell()->setBordered(bordered); }
    std::string keyEquivalent() const { return button_cell()->keyEquivalent(); }
    void setKeyEquivalent(std::string key) { button_cell()->setKeyEquivalent(std::move(key)); }
    NSUInteger keyEquivalentModifierMask() const { return button_cell()->keyEquivalentModifierMask(); }
    void setKeyEquivalentModifierMask(NSUInteger mask) { button_cell()->setKeyEquivalentModifierMask(mask); }
    void setNextState() { button_cell()->setNextState(); }
    // Space presses the button that has the keyboard, as a click does (performClick:).
    bool key_down(const std::string& key, NSUInteger modifiers) override;
};

class NSTextField : public NSControl {
    TESSALY_RUNTIME_CLASS
public:
    // An editable, selectable, bezeled field that draws its background.
    NSTextField();
    std::shared_ptr<NSTextFieldCell> text_cell() const;

    std::optional<std::string> placeholderString() const { return text_cell()->placeholderString(); }
    void setPlaceholderString(const std::optional<std::string>& text) { text_cell()->setPlaceholderString(text); }
    std::shared_ptr<NSColor> textColor() const { return text_cell()->textColor(); }
    void setTextColor(const std::shared_ptr<NSColor>& color) { text_cell()->setTextColor(color); }
    std::shared_ptr<NSColor> backgroundColor() const { return text_cell()->backgroundColor(); }
    void setBackgroundColor(const std::shared_ptr<NSColor>& color) { text_cell()->setBackgroundColor(color); }
    bool drawsBackground() const { return text_cell()->drawsBackground(); }
    void setDrawsBackground(bool draws) { text_cell()->setDrawsBackground(draws); }
    bool wraps() const { return text_cell()->wraps(); }
    void setWraps(bool wraps) { text_cell()->setWraps(wraps); }
    bool isEditable() const { return cell()->isEditable(); }
    void setEditable(bool editable) { cell()->setEditable(editable); }
    bool isSelectable() const { return cell()->isSelectable(); }
    void setSelectable(bool selectable) { cell()->setSelectable(selectable); }
    bool isBezeled() const { return cell()->isBezeled(); }
    void setBezeled(bool bezeled) { cell()->setBezeled(bezeled); }
    bool isBordered() const { return cell()->isBordered(); }
    void setBordered(bool bordered) { cell()->setBordered(bordered); }
    runtime::Ref delegate() const { return delegate_.lock(); }
    void setDelegate(const runtime::Ref& delegate) { delegate_ = delegate; }

    // ---- editing (field_editor.h)
    // Taking the focus starts editing through a field editor, with the whole text selected;
    // giving it up ends the editing.
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;
    // The field editor while the field has the focus of its window; nullptr otherwise.
    std::shared_ptr<FieldEditor> currentEditor() const;
    // Gives the field the focus of its window, which selects its whole text.
    void selectText(const Value& sender = Value());
    // The field editor asks before every change a person makes; a field answers here for its
    // editor (it is the editor's delegate). Fields that restrict their input refine it; here
    // the field's own delegate decides when it answers the same question, and otherwise every
    // change is accepted.
    virtual bool textView_shouldChangeTextInRange_replacementString(const std::shared_ptr<NSTextView>& text_view,
                                                                    NSRange range, const std::string& replacement);

private:
    runtime::WeakRef delegate_;
    std::shared_ptr<FieldEditor> editor_;
};

}  // namespace platform::appkit
