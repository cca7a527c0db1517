#include "platform/appkit/control.h"

#include <stdexcept>

#include "platform/appkit/action.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

// ---------------------------------------------------------------- NSControl

const Class& NSControl::runtime_class() {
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
    if (!cell_) throw std::invalid_argument("a control needs a cell");
    cell_->set_control_view(this);
}

NSControl::~NSControl() {
    if (cell_->control_view_pointer() == this) cell_->set_control_view(nullptr);
}

void NSControl::setCell(const std::shared_ptr<NSCell>& cell) {
    if (!cell) throw std::invalid_argument("a control needs a cell");
    if (cell == cell_) return;
    if (cell_->control_view_pointer() == this) cell_->set_control_view(nullptr);
    cell_ = cell;
    cell_->set_control_view(this);
    changed("cell");
    invalidateIntrinsicContentSize();
}

bool NSControl::sendAction_to(const std::optional<std::string>& action, const runtime::Ref& target) {
    if (!action) return false;
    return send_action(*action, target, self());
}

void NSControl::sizeToFit() { setFrameSize(cell_->cellSize()); }

void NSControl::performClick(const Value&) {
    if (!isEnabled()) return;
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

std::shared_ptr<NSButtonCell> NSButton::button_cell() const {
    auto cell = std::dynamic_pointer_cast<NSButtonCell>(this->cell());
    if (!cell) throw std::logic_error("a button's cell must be a button cell");
    return cell;
}

// ---------------------------------------------------------------- NSTextField

const Class& NSTextField::runtime_class() {
    static const Class& cls =
        ClassBuilder<NSTextField>("NSTextField", NSControl::runtime_class())
            .property("placeholderString", &NSTextField::placeholderString, &NSTextField::setPlaceholderString)
            .property("textColor", &NSTextField::textColor, &NSTextField::setTextColor)
            .property("backgroundColor", &NSTextField::backgroundColor, &NSTextField::setBackgroundColor)
            .property("drawsBackground", &NSTextField::drawsBackground, &NSTextField::setDrawsBackground)
            .bool_property("editable", &NSTextField::isEditable, &NSTextField::setEditable)
            .bool_property("selectable", &NSTextField::isSelectable, &NSTextField::setSelectable)
            .bool_property("bezeled", &NSTextField::isBezeled, &NSTextField::setBezeled)
            .bool_property("bordered", &NSTextField::isBordered, &NSTextField::setBordered)
            .property("delegate", &NSTextField::delegate, &NSTextField::setDelegate)
            .build();
    return cls;
}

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
