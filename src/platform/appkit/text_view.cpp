#include "platform/appkit/text_view.h"

#include <algorithm>

#include "platform/appkit/text_detection.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

// ---------------------------------------------------------------- NSTextStorage

const Class& NSTextStorage::runtime_class() {
    static const Class& cls = ClassBuilder<NSTextStorage>("NSTextStorage", NSMutableAttributedString::runtime_class()).build();
    return cls;
}

void NSTextStorage::edited() {
    if (owner_) owner_->text_did_change();
}

// ---------------------------------------------------------------- NSTextView

const Class& NSTextView::runtime_class() {
    static const Class& cls =
        ClassBuilder<NSTextView>("NSTextView", NSView::runtime_class())
            .method("textStorage", &NSTextView::textStorage)
            .property("string", &NSTextView::string, [](NSTextView& v, std::string text) { v.setString(text); })
            .method("insertText:", &NSTextView::insertText)
            .property("selectedRange", &NSTextView::selectedRange, &NSTextView::setSelectedRange)
            .property("font", &NSTextView::font, &NSTextView::setFont)
            .property("textColor", &NSTextView::textColor, &NSTextView::setTextColor)
            .property("alignment", &NSTextView::alignment, &NSTextView::setAlignment)
            .property("backgroundColor", &NSTextView::backgroundColor, &NSTextView::setBackgroundColor)
            .property("drawsBackground", &NSTextView::drawsBackground, &NSTextView::setDrawsBackground)
            .bool_property("editable", &NSTextView::isEditable, &NSTextView::setEditable)
            .bool_property("selectable", &NSTextView::isSelectable, &NSTextView::setSelectable)
            .bool_property("richText", &NSTextView::isRichText, &NSTextView::setRichText)
            .bool_property("automaticLinkDetectionEnabled", &NSTextView::isAutomaticLinkDetectionEnabled,
                           &NSTextView::setAutomaticLinkDetectionEnabled)
            .bool_property("automaticDataDetectionEnabled", &NSTextView::isAutomaticDataDetectionEnabled,
                           &NSTextView::setAutomaticDataDetectionEnabled)
            .method("checkTextInDocument:", &NSTextView::checkTextInDocument)
            .property("delegate", &NSTextView::delegate, &NSTextView::setDelegate)
            .build();
    return cls;
}

NSTextView::NSTextView() { storage_->set_owner(this); }

NSTextView::NSTextView(CGRect frame) : NSView(frame) { storage_->set_owner(this); }

NSTextView::~NSTextView() {
    if (storage_->owner() == this) storage_->set_owner(nullptr);
}

Value NSTextView::typing_attributes() const {
    return Value::dictionary({{NSFontAttributeName, Value(font_)}, {NSForegroundColorAttributeName, Value(text_color_)}});
}

void NSTextView::text_did_change() {
    NSUInteger length = storage_->length();
    if (NSMaxRange(selected_) > length) selected_ = NSRange{std::min(selected_.location, length), 0};
    changed("string");
}

void NSTextView::setString(std::string_view text) {
    storage_->setAttributedString(NSAttributedString(text, typing_attributes()));
    setSelectedRange(NSRange{storage_->length(), 0});
}

void NSTextView::insertText(const Value& text) {
    if (!editable_) return;
    std::shared_ptr<NSAttributedString> inserted = runtime::as<NSAttributedString>(text);
    if (!inserted) inserted = std::make_shared<NSAttributedString>(runtime::from_value<std::string>(text), typing_attributes());
    NSRange at = selected_;
    storage_->replaceCharactersInRange_withAttributedString(at, *inserted);
    setSelectedRange(NSRange{at.location + inserted->length(), 0});
}

void NSTextView::setSelectedRange(NSRange range) {
    NSUInteger length = storage_->length();
    range.location = std::min(range.location, length);
    range.length = std::min(range.length, length - range.location);
    if (range == selected_) return;
    selected_ = range;
    changed("selectedRange");
}

void NSTextView::apply_to_all(const char* attribute, const Value& value) {
    if (storage_->length() > 0) storage_->addAttribute_value_range(attribute, value, NSRange{0, storage_->length()});
}

void NSTextView::setFont(const std::shared_ptr<NSFont>& font) {
    font_ = font ? font : NSFont::userFontOfSize(0);
    apply_to_all(NSFontAttributeName, Value(font_));
    changed("font");
}

void NSTextView::setTextColor(const std::shared_ptr<NSColor>& color) {
    text_color_ = color ? color : NSColor::named("textColor");
    apply_to_all(NSForegroundColorAttributeName, Value(text_color_));
    changed("textColor");
}

void NSTextView::setAlignment(NSInteger alignment) {
    alignment_ = alignment;
    changed("alignment");
}

void NSTextView::setBackgroundColor(const std::shared_ptr<NSColor>& color) {
    background_color_ = color;
    changed("backgroundColor");
}

void NSTextView::setDrawsBackground(bool draws) {
    draws_background_ = draws;
    changed("drawsBackground");
}

void NSTextView::setEditable(bool editable) {
    editable_ = editable;
    if (editable) selectable_ = true;
    changed("editable");
}

void NSTextView::setSelectable(bool selectable) {
    selectable_ = selectable;
    if (!selectable) editable_ = false;
    changed("selectable");
}

void NSTextView::setRichText(bool rich) {
    rich_text_ = rich;
    changed("richText");
}

void NSTextView::setAutomaticLinkDetectionEnabled(bool enabled) {
    link_detection_ = enabled;
    changed("automaticLinkDetectionEnabled");
}

void NSTextView::setAutomaticDataDetectionEnabled(bool enabled) {
    data_detection_ = enabled;
    changed("automaticDataDetectionEnabled");
}

void NSTextView::checkTextInDocument(const Value&) {
    if (!link_detection_ && !data_detection_) return;
    const std::u16string& text = storage_->utf16();
    auto unlinked = [&](NSRange range) {
        for (NSUInteger i = range.location; i < NSMaxRange(range); ++i)
            if (!storage_->attribute_atIndex_effectiveRange(NSLinkAttributeName, i).is_nil()) return false;
        return true;
    };
    std::vector<std::pair<NSRange, Value>> marks;
    if (link_detection_)
        for (const auto& link : find_web_addresses(text)) marks.emplace_back(link.range, Value(link.url));
    if (data_detection_)
        for (const auto& date : find_dates(text)) marks.emplace_back(date.range, Value(date.date));
    storage_->beginEditing();
    for (const auto& [range, target] : marks)
        if (unlinked(range)) storage_->addAttribute_value_range(NSLinkAttributeName, target, range);
    storage_->endEditing();
}

std::vector<std::pair<NSRange, Value>> NSTextView::links() const { return storage_->ranges_of(NSLinkAttributeName); }

}  // namespace platform::appkit
