// Cells: what a control shows and how (its value, title, font, flags), kept apart from the
// control so that tables can show one cell in many rows. A control forwards its properties
// to its cell; a cell that belongs to a control tells the control's presenter about every
// visible change.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/appkit/color.h"
#include "platform/appkit/font.h"
#include "platform/appkit/geometry.h"
#include "platform/runtime/object.h"

namespace platform::appkit {

class NSView;

class NSCell : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSCell();
    ~NSCell() override;
    std::shared_ptr<NSCell> initTextCell(std::string text);

    // ---- value
    virtual Value objectValue() const { return value_; }
    virtual void setObjectValue(const Value& value);
    std::string stringValue() const;
    void setStringValue(std::string text) { setObjectValue(Value(std::move(text))); }
    NSInteger integerValue() const;
    void setIntegerValue(NSInteger value) { setObjectValue(Value(value)); }
    double doubleValue() const;
    void setDoubleValue(double value);
    virtual std::string title() const { return stringValue(); }
    virtual void setTitle(std::string title) { setStringValue(std::move(title)); }

    // ---- state and flags
    NSInteger state() const { return state_; }
    // Any state other than off is on unless the cell allows the mixed state.
    void setState(NSInteger state);
    bool allowsMixedState() const { return allows_mixed_; }
    void setAllowsMixedState(bool allows);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // Editable implies selectable; not selectable implies not editable.
    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    bool isSelectable() const { return selectable_; }
    void setSelectable(bool selectable);
    // A bezel and a plain border exclude each other.
    bool isBezeled() const { return bezeled_; }
    void setBezeled(bool bezeled);
    bool isBordered() const { return bordered_; }
    void setBordered(bool bordered);
    NSInteger alignment() const { return alignment_; }
    void setAlignment(NSInteger alignment);
    std::shared_ptr<NSFont> font() const { return font_; }
    // nullptr goes back to the system font.
    void setFont(const std::shared_ptr<NSFont>& font);
    NSInteger tag() const { return tag_; }
    void setTag(NSInteger tag) { tag_ = tag; }
    const Value& representedObject() const { return represented_; }
    void setRepresentedObject(const Value& object) { represented_ = object; }

    // ---- action
    runtime::Ref target() const { return target_.lock(); }
    void setTarget(const runtime::Ref& target) { target_ = target; }
    std::optional<std::string> action() const { return action_; }
    void setAction(const std::optional<std::string>& action) { action_ = action; }

    // ---- the control that shows the cell (none for a table's cell)
    std::shared_ptr<NSView> controlView() const;
    void set_control_view(NSView* view) { control_view_ = view; }
    NSView* control_view_pointer() const { return control_view_; }

    // ---- geometry, through the text measurer
    // The size the cell needs to show its content whole.
    virtual CGSize cellSize() const;
    // From the top of the cell to its text's baseline.
    virtual CGFloat baselineOffsetFromTop() const;
    virtual bool acceptsFirstResponder() const { return enabled_ && selectable_; }
    // Moves a toggling cell to its next state (a push button's stays).
    virtual void setNextState() {}

protected:
    // Tells the cell's and the control's presenters, and re-measures the control when the
    // change alters the size the cell needs.
    void did_change(std::string_view property, bool affects_size);
    // The inset of the content on every side: the bezel's or border's.
    CGFloat frame_inset() const;

private:
    Value value_ = Value("");
    NSInteger state_ = 0;
    bool allows_mixed_ = false;
    bool enabled_ = true;
    bool editable_ = false;
    bool selectable_ = false;
    bool bezeled_ = false;
    bool bordered_ = false;
    NSInteger alignment_ = NSNaturalTextAlignment;
    std::shared_ptr<NSFont> font_ = std::make_shared<NSFont>();
    NSInteger tag_ = 0;
    Value represented_;
    runtime::WeakRef target_;
    std::optional<std::string> action_;
    NSView* control_view_ = nullptr;  // cleared by the control when it goes
};

class NSTextFieldCell : public NSCell {
    TESSALY_RUNTIME_CLASS
public:
    NSTextFieldCell();
    const std::optional<std::string>& placeholderString() const { return placeholder_; }
    void setPlaceholderString(const std::optional<std::string>& placeholder);
    std::shared_ptr<NSColor> textColor() const { return text_color_; }
    void setTextColor(const std::shared_ptr<NSColor>& color);
    std::shared_ptr<NSColor> backgroundColor() const { return background_color_; }
    void setBackgroundColor(const std::shared_ptr<NSColor>& color);
    bool drawsBackground() const { return draws_background_; }
    void setDrawsBackground(bool draws);
    // A wrapping cell breaks its text into lines at its width, between words where it can;
    // otherwise the text stays on its lines and what does not fit is cut.
    bool wraps() const { return wraps_; }
    void setWraps(bool wraps);

    // The text (the placeholder while the value is empty), with the text padding and the
    // bezel's or border's inset.
    CGSize cellSize() const override;
    // The size the cell needs within `bounds`: a wrapping cell as high as its text is once
    // broken into lines at the bounds' width; any other cell its cellSize.
    CGSize cellSizeForBounds(CGRect bounds) const;
    CGFloat baselineOffsetFromTop() const override;

private:
    std::optional<std::string> placeholder_;
    std::shared_ptr<NSColor> text_color_ = NSColor::named("controlTextColor");
    std::shared_ptr<NSColor> background_color_ = NSColor::named("textBackgroundColor");
    bool draws_background_ = false;
    bool wraps_ = false;
};

class NSTableHeaderCell : public NSTextFieldCell {
    TESSALY_RUNTIME_CLASS
public:
    NSTableHeaderCell() = default;
};

class NSButtonCell : public NSCell {
    TESSALY_RUNTIME_CLASS
public:
    NSButtonCell();

    // A button's value is its state.
    Value objectValue() const override { return Value(state()); }
    void setObjectValue(const Value& value) override;
    std::string title() const override { return title_; }
    void setTitle(std::string title) override;
    const std::string& alternateTitle() const { return alternate_title_; }
    void setAlternateTitle(std::string title);
    NSUInteger buttonType() const { return button_type_; }
    // A check box or radio button loses its bezel and border.
    void setButtonType(NSUInteger type);
    NSUInteger bezelStyle() const { return bezel_style_; }
    void setBezelStyle(NSUInteger style);
    const std::string& keyEquivalent() const { return key_equivalent_; }
    void setKeyEquivalent(std::string key);
    NSUInteger keyEquivalentModifierMask() const { return key_mask_; }
    void setKeyEquivalentModifierMask(NSUInteger mask);

    bool is_check_or_radio() const { return button_type_ == NSSwitchButton || button_type_ == NSRadioButton; }
    CGSize cellSize() const override;
    CGFloat baselineOffsetFromTop() const override;
    bool acceptsFirstResponder() const override { return isEnabled(); }
    void setNextState() override;

private:
    std::string title_ = "Button";
    std::string alternate_title_;
    NSUInteger button_type_ = NSMomentaryPushInButton;
    NSUInteger bezel_style_ = NSRoundedBezelStyle;
    std::string key_equivalent_;
    NSUInteger key_mask_ = 0;
};

}  // namespace platform::appkit
