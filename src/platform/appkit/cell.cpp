/*
 * Holds what a control shows and works out the room it needs. Setters store the value, bring
 * paired flags into line and end in did_change, which reports on the cell, then on its control
 * view if it has one, and asks that view to measure again when the needed size may differ. Text
 * cells keep a general value and convert it on reading, while button cells turn any value into a
 * state. The size methods add padding and insets to what the text measurer returns, and the
 * baseline methods use the same insets or heights, so the two must change together.
 */
#include "platform/appkit/cell.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/appkit/text_measure.h"
#include "platform/appkit/view.h"
#include "platform/foundation/text.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

namespace {

// Types listed here change state in setNextState(); a button of any other type keeps its state
// there.
bool toggles(NSUInteger type) {
    return type == NSPushOnPushOffButton || type == NSToggleButton || type == NSSwitchButton || type == NSRadioButton ||
           type == NSOnOffButton;
}

}  // namespace

// ---------------------------------------------------------------- NSCell

const Class& NSCell::runtime_class() {
    // intValue and floatValue share the accessors of integerValue and doubleValue, so both names
    // read and write the same value at the same width.
    static const Class& cls =
        ClassBuilder<NSCell>("NSCell", runtime::Object::runtime_class())
            .method("initTextCell:", &NSCell::initTextCell)
            .property("objectValue", &NSCell::objectValue, &NSCell::setObjectValue)
            .property("stringValue", &NSCell::stringValue, &NSCell::setStringValue)
            .property("integerValue", &NSCell::integerValue, &NSCell::setIntegerValue)
            .property("intValue", &NSCell::integerValue, &NSCell::setIntegerValue)
            .property("doubleValue", &NSCell::doubleValue, &NSCell::setDoubleValue)
            .property("floatValue", &NSCell::doubleValue, &NSCell::setDoubleValue)
            .property("title", &NSCell::title, &NSCell::setTitle)
            .property("state", &NSCell::state, &NSCell::setState)
            .property("allowsMixedState", &NSCell::allowsMixedState, &NSCell::setAllowsMixedState)
            .bool_property("enabled", &NSCell::isEnabled, &NSCell::setEnabled)
            .bool_property("editable", &NSCell::isEditable, &NSCell::setEditable)
            .bool_property("selectable", &NSCell::isSelectable, &NSCell::setSelectable)
            .bool_property("bezeled", &NSCell::isBezeled, &NSCell::setBezeled)
            .bool_property("bordered", &NSCell::isBordered, &NSCell::setBordered)
            .property("alignment", &NSCell::alignment, &NSCell::setAlignment)
            .property("font", &NSCell::font, &NSCell::setFont)
            .property("tag", &NSCell::tag, &NSCell::setTag)
            .property("representedObject", &NSCell::representedObject, &NSCell::setRepresentedObject)
            .property("target", &NSCell::target, &NSCell::setTarget)
            .property("action", &NSCell::action, &NSCell::setAction)
            .method("controlView", &NSCell::controlView)
            .method("cellSize", &NSCell::cellSize)
            .method("setNextState", &NSCell::setNextState)
            .build();
    return cls;
}

NSCell::NSCell() = default;

NSCell::~NSCell() = default;

std::shared_ptr<NSCell> NSCell::initTextCell(std::string text) {
    setStringValue(std::move(text));
    return std::static_pointer_cast<NSCell>(self());
}

// The view pointer is null for a cell without a control, such as a table's, and then only the cell
// itself reports. Pass true for affects_size whenever cellSize() could give another result, or the
// control keeps its old intrinsic size.
void NSCell::did_change(std::string_view property, bool affects_size) {
    changed(property);
    if (!control_view_) return;
    control_view_->changed(property);
    if (affects_size) control_view_->invalidateIntrinsicContentSize();
}

void NSCell::setObjectValue(const Value& value) {
    // An equal value ends here without a report. A new one is reported as "stringValue" whichever
    // setter brought it, so listeners must watch that name.
    if (value == value_) return;
    value_ = value;
    did_change("stringValue", true);
}

std::string NSCell::stringValue() const { return objectValue().is_nil() ? std::string() : objectValue().to_text(); }

NSInteger NSCell::integerValue() const {
    // Reads through the virtual objectValue(), so a button cell answers with its state.
    Value v = objectValue();
    if (v.is_number() || v.is_bool()) return runtime::from_value<NSInteger>(v);
    // Text reads as the number it begins with, 0 when it begins with none.
    std::string text = v.is_nil() ? std::string() : v.to_text();
    // "12 items" gives 12, "3.9" gives 3 and "abc" gives 0. Text beyond the range of long long
    // gives the nearest limit.
    return static_cast<NSInteger>(std::strtoll(text.c_str(), nullptr, 10));
}

double NSCell::doubleValue() const {
    Value v = objectValue();
    if (v.is_number()) return v.as_real();
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    return v.is_nil() ? 0.0 : platform::leading_real(v.to_text());
}

void NSCell::setDoubleValue(double value) {
    // The check comes before the store, so the cell's old value is still in place while the number
    // is examined.
    require_finite(value, "cell value");
    setObjectValue(Value(value));
}

void NSCell::setState(NSInteger state) {
    // The state is normalized before it is compared: 5 becomes on, and setting it on a cell that
    // is already on reports nothing.
    if (state != NSOffState && !(allows_mixed_ && state == NSMixedState)) state = NSOnState;
    if (state == state_) return;
    state_ = state;
    did_change("state", false);
}

void NSCell::setAllowsMixedState(bool allows) {
    allows_mixed_ = allows;
    // A mixed cell cannot stay mixed once the flag is off, so it turns on. Listeners then hear
    // "state" before "allowsMixedState".
    if (!allows && state_ == NSMixedState) setState(NSOnState);
    did_change("allowsMixedState", false);
}

void NSCell::setEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    did_change("enabled", false);
}

void NSCell::setEditable(bool editable) {
    editable_ = editable;
    // The other flag follows without a report of its own; only "editable" is announced. Turning
    // editing off leaves the text selectable.
    if (editable) selectable_ = true;
    did_change("editable", false);
}

void NSCell::setSelectable(bool selectable) {
    selectable_ = selectable;
    if (!selectable) editable_ = false;
    did_change("selectable", false);
}

void NSCell::setBezeled(bool bezeled) {
    bezeled_ = bezeled;
    // Only turning the bezel on touches the border; turning it off does not bring an earlier
    // border back.
    if (bezeled) bordered_ = false;
    did_change("bezeled", true);
}

void NSCell::setBordered(bool bordered) {
    bordered_ = bordered;
    if (bordered) bezeled_ = false;
    did_change("bordered", true);
}

void NSCell::setAlignment(NSInteger alignment) {
    alignment_ = alignment;
    did_change("alignment", false);
}

void NSCell::setFont(const std::shared_ptr<NSFont>& font) {
    // The size and baseline methods dereference the font without a test, so null is replaced by a
    // default font here.
    font_ = font ? font : std::make_shared<NSFont>();
    did_change("font", true);
}

std::shared_ptr<NSView> NSCell::controlView() const {
    return control_view_ ? std::static_pointer_cast<NSView>(control_view_->self()) : nullptr;
}

// At most one of the two flags is set, as their setters clear each other; with neither, the inset
// is 0.
CGFloat NSCell::frame_inset() const { return bezeled_ ? kTextFieldBezelInset : bordered_ ? kTextFieldBorderInset : 0; }

// The inset counts on all four sides, the text padding only left and right. Text of 40 by 14 with
// a padding of 2 and an inset of 3 needs 50 by 20.
CGSize NSCell::cellSize() const {
    CGSize text = text_measurer().measure(stringValue(), *font_);
    CGFloat inset = frame_inset();
    return CGSize{text.width + 2 * (kTextCellHorizontalPadding + inset), text.height + 2 * inset};
}

CGFloat NSCell::baselineOffsetFromTop() const { return frame_inset() + text_measurer().metrics(*font_).ascender; }

// ---------------------------------------------------------------- NSTextFieldCell

const Class& NSTextFieldCell::runtime_class() {
    static const Class& cls =
        ClassBuilder<NSTextFieldCell>("NSTextFieldCell", NSCell::runtime_class())
            .property("placeholderString", &NSTextFieldCell::placeholderString, &NSTextFieldCell::setPlaceholderString)
            .property("textColor", &NSTextFieldCell::textColor, &NSTextFieldCell::setTextColor)
            .property("backgroundColor", &NSTextFieldCell::backgroundColor, &NSTextFieldCell::setBackgroundColor)
            .property("drawsBackground", &NSTextFieldCell::drawsBackground, &NSTextFieldCell::setDrawsBackground)
            .property("wraps", &NSTextFieldCell::wraps, &NSTextFieldCell::setWraps)
            .build();
    return cls;
}

NSTextFieldCell::NSTextFieldCell() = default;

void NSTextFieldCell::setPlaceholderString(const std::optional<std::string>& placeholder) {
    placeholder_ = placeholder;
    // The placeholder is measured only while the text is empty, so otherwise a new one cannot
    // alter the size.
    did_change("placeholderString", stringValue().empty());
}

void NSTextFieldCell::setTextColor(const std::shared_ptr<NSColor>& color) {
    text_color_ = color;
    did_change("textColor", false);
}

void NSTextFieldCell::setBackgroundColor(const std::shared_ptr<NSColor>& color) {
    background_color_ = color;
    did_change("backgroundColor", false);
}

void NSTextFieldCell::setDrawsBackground(bool draws) {
    draws_background_ = draws;
    did_change("drawsBackground", false);
}

CGSize NSTextFieldCell::cellSize() const {
    std::string text = stringValue();
    if (text.empty() && placeholder_) text = *placeholder_;
    CGSize size = text_measurer().measure(text, *font());
    CGFloat inset = frame_inset();
    return CGSize{size.width + 2 * (kTextCellHorizontalPadding + inset), size.height + 2 * inset};
}

void NSTextFieldCell::setWraps(bool wraps) {
    wraps_ = wraps;
    did_change("wraps", false);
}

// The height of the bounds is ignored and their width is returned unchanged when the cell wraps.
// With a width of 200, a padding of 2 and an inset of 3, lines break at 190, and the inset is
// added to the height above and below.
CGSize NSTextFieldCell::cellSizeForBounds(CGRect bounds) const {
    if (!wraps_) return cellSize();
    std::string text = stringValue();
    if (text.empty() && placeholder_) text = *placeholder_;
    CGFloat inset = frame_inset();
    CGFloat padding = 2 * (kTextCellHorizontalPadding + inset);
    CGFloat height = text_measurer().wrapped_height(text, *font(), bounds.size.width - padding);
    return CGSize{bounds.size.width, height + 2 * inset};
}

CGFloat NSTextFieldCell::baselineOffsetFromTop() const { return NSCell::baselineOffsetFromTop(); }

const Class& NSTableHeaderCell::runtime_class() {
    static const Class& cls = ClassBuilder<NSTableHeaderCell>("NSTableHeaderCell", NSTextFieldCell::runtime_class()).build();
    return cls;
}

// ---------------------------------------------------------------- NSButtonCell

const Class& NSButtonCell::runtime_class() {
    // A button's title is stored apart from its value, so "title" is registered again with the
    // button's own accessors; stringValue still goes through objectValue and gives the state as
    // text.
    static const Class& cls =
        ClassBuilder<NSButtonCell>("NSButtonCell", NSCell::runtime_class())
            .property("title", &NSButtonCell::title, &NSButtonCell::setTitle)
            .property("alternateTitle", &NSButtonCell::alternateTitle, &NSButtonCell::setAlternateTitle)
            .property("buttonType", &NSButtonCell::buttonType, &NSButtonCell::setButtonType)
            .property("bezelStyle", &NSButtonCell::bezelStyle, &NSButtonCell::setBezelStyle)
            .property("keyEquivalent", &NSButtonCell::keyEquivalent, &NSButtonCell::setKeyEquivalent)
            .property("keyEquivalentModifierMask", &NSButtonCell::keyEquivalentModifierMask,
                      &NSButtonCell::setKeyEquivalentModifierMask)
            .build();
    return cls;
}

NSButtonCell::NSButtonCell() {
    // No control view is set during construction, so these calls report on the cell alone.
    setBordered(true);
    setSelectable(false);
}

void NSButtonCell::setObjectValue(const Value& value) {
    if (value.is_nil()) return setState(NSOffState);
    // A number above the signed range (a record's flag as another tool wrote it) is on, as any
    // other number but zero: it has no NSInteger to be read as.
    if (value.is_large_unsigned()) return setState(NSOnState);
    // setState() does the rest: 0 is off, 7 is on, and the mixed value stays mixed only if the
    // cell allows it.
    if (value.is_number()) return setState(static_cast<NSInteger>(value.as_int()));
    setState(runtime::from_value<bool>(value) ? NSOnState : NSOffState);
}

void NSButtonCell::setTitle(std::string title) {
    if (title == title_) return;
    title_ = std::move(title);
    did_change("title", true);
}

void NSButtonCell::setAlternateTitle(std::string title) {
    alternate_title_ = std::move(title);
    // cellSize() measures the main title only, so this one never calls for a new size.
    did_change("alternateTitle", false);
}

void NSButtonCell::setButtonType(NSUInteger type) {
    // The type must be stored first because is_check_or_radio() reads it. Going back to a push
    // button later does not restore the border.
    button_type_ = type;
    if (is_check_or_radio()) setBordered(false);
    did_change("buttonType", true);
}

void NSButtonCell::setBezelStyle(NSUInteger style) {
    bezel_style_ = style;
    did_change("bezelStyle", true);
}

void NSButtonCell::setKeyEquivalent(std::string key) {
    key_equivalent_ = std::move(key);
    did_change("keyEquivalent", false);
}

void NSButtonCell::setKeyEquivalentModifierMask(NSUInteger mask) {
    key_mask_ = mask;
    did_change("keyEquivalentModifierMask", false);
}

void NSButtonCell::setNextState() {
    if (!toggles(button_type_)) return;
    // Choosing a radio button that is on leaves it on; this method never turns one off.
    if (button_type_ == NSRadioButton) return setState(NSOnState);
    // With the mixed state allowed the order is on, off, mixed, on; without it the cell swaps
    // between on and off.
    if (state() == NSOnState)
        setState(NSOffState);
    else if (state() == NSOffState && allowsMixedState())
        setState(NSMixedState);
    else
        setState(NSOnState);
}

CGSize NSButtonCell::cellSize() const {
    CGSize text = text_measurer().measure(title_, *font());
    // With a mark of 14, a gap of 4 and a title of 50 by 16, the cell needs 68 by 16. An empty
    // title drops the gap too and leaves a width of 14.
    if (is_check_or_radio()) {
        double width = kCheckBoxMarkSize + (title_.empty() ? 0 : kCheckBoxTitleGap + text.width);
        return CGSize{width, std::max(kCheckBoxMarkSize, text.height)};
    }
    double padding = bezel_style_ == NSRoundedBezelStyle ? kButtonTitlePadding : kSquareButtonTitlePadding;
    // A rounded button has a fixed height whatever its font; the other styles grow with the text.
    double height = bezel_style_ == NSRoundedBezelStyle ? kRoundedButtonHeight : text.height + 2 * kButtonVerticalPadding;
    return CGSize{text.width + 2 * padding, height};
}

// Centers the text line in the cell's own height: for a height of 24, a line of 16 and an ascender
// of 12, the baseline is at 4 + 12 = 16.
CGFloat NSButtonCell::baselineOffsetFromTop() const {
    FontMetrics m = text_measurer().metrics(*font());
    return (cellSize().height - m.line_height) / 2 + m.ascender;
}

}  // namespace platform::appkit
