/*
 * Keeps an editable text in a storage that reports each change back to its view. What a person
 * types, deletes or pastes goes through replace_as_edit, which asks the delegate, changes the
 * storage, records an undo step and moves the selection. undo and redo replay those steps, and
 * in_edit_ tells text_did_change that such a change is the view's own; a change of the characters
 * from elsewhere drops the steps. Detection stores its finds as link attributes in the same
 * storage, and the click and keyboard handling reads them back from there.
 */
#include "platform/appkit/text_view.h"

#include <algorithm>

#include "platform/appkit/pasteboard.h"
#include "platform/appkit/text_detection.h"
#include "platform/services/workspace.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using namespace platform::services;

using runtime::Class;
using runtime::ClassBuilder;

// ---------------------------------------------------------------- NSTextStorage

const Class& NSTextStorage::runtime_class() {
    static const Class& cls = ClassBuilder<NSTextStorage>("NSTextStorage", NSMutableAttributedString::runtime_class()).build();
    return cls;
}

void NSTextStorage::edited() {
    // The storage is shared and may outlive its view; the owner is null then and the change goes
    // unreported.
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
            .method("shouldChangeTextInRange:replacementString:", &NSTextView::shouldChangeTextInRange_replacementString)
            .method("deleteBackward:", &NSTextView::deleteBackward)
            .method("deleteForward:", &NSTextView::deleteForward)
            .method("cut:", &NSTextView::cut)
            .method("copy:", &NSTextView::copy)
            .method("paste:", &NSTextView::paste)
            .method("pasteAsPlainText:", &NSTextView::pasteAsPlainText)
            .method("delete:", &NSTextView::delete_)
            .method("selectAll:", &NSTextView::selectAll)
            .method("undo:", &NSTextView::undo)
            .method("redo:", &NSTextView::redo)
            .property("allowsUndo", &NSTextView::allowsUndo, &NSTextView::setAllowsUndo)
            .method("validateMenuItem:",
                    [](NSTextView& v, const runtime::Ref& item) {
                        // A missing item, one without an action, or an action that is not a string
                        // counts as valid.
                        auto action = item && item->responds_to("action") ? item->send("action") : Value();
                        return !action.is_string() || v.validate_action(std::string(action.as_string()));
                    })
            .build();
    return cls;
}

// The storage holds a plain pointer to the view, so each constructor has to set it and the
// destructor has to clear it.
NSTextView::NSTextView() { storage_->set_owner(this); }

NSTextView::NSTextView(CGRect frame) : NSView(frame) { storage_->set_owner(this); }

NSTextView::~NSTextView() {
    // A storage that has meanwhile been given to another view keeps its new owner.
    if (storage_->owner() == this) storage_->set_owner(nullptr);
}

Value NSTextView::typing_attributes() const {
    return Value::dictionary({{NSFontAttributeName, Value(font_)}, {NSForegroundColorAttributeName, Value(text_color_)}});
}

// Runs for the view's own edits and for changes made in code alike. Comparing the characters with
// undo_base_ lets a change of attributes alone, such as a new font, keep the undo steps.
void NSTextView::text_did_change() {
    // A change made in code leaves the recorded steps pointing at text that is not there.
    if (!in_edit_ && (!undo_.empty() || !redo_.empty()) && storage_->utf16() != undo_base_) {
        undo_.clear();
        redo_.clear();
    }
    NSUInteger length = storage_->length();
    // A selection that reaches past the new end shrinks to an insertion point: with six units
    // left, location 4 and length 5 become location 4 and length 0; with three left, location 3.
    if (NSMaxRange(selected_) > length) selected_ = NSRange{std::min(selected_.location, length), 0};
    changed("string");
}

// A change made in code: it does not ask the delegate, works on a view that is not editable and
// records no step.
void NSTextView::setString(std::string_view text) {
    storage_->setAttributedString(NSAttributedString(text, typing_attributes()));
    setSelectedRange(NSRange{storage_->length(), 0});
}

void NSTextView::insertText(const Value& text) {
    // An attributed string keeps its own attributes; anything else is converted to a string and
    // takes the view's font and colour.
    std::shared_ptr<NSAttributedString> inserted = runtime::as<NSAttributedString>(text);
    if (!inserted) inserted = std::make_shared<NSAttributedString>(runtime::from_value<std::string>(text), typing_attributes());
    replace_as_edit(selected_, *inserted, true);
}

// ---------------------------------------------------------------- editing as a person edits

namespace {

std::shared_ptr<NSPasteboard> pasteboard() { return NSPasteboard::generalPasteboard(); }

// While it lives, a change of the storage is the view's own edit, not one made in code.
struct OwnEdit {
    // The flag is cleared on every way out, an exception included. It does not count nesting: an
    // inner guard on the same flag would clear it for the outer one too.
    bool& flag;
    explicit OwnEdit(bool& f) : flag(f) { flag = true; }
    // A copy would clear the flag when it was destroyed, while the edit was still running.
    OwnEdit(const OwnEdit&) = delete;
    ~OwnEdit() { flag = false; }
};

}  // namespace

bool NSTextView::shouldChangeTextInRange_replacementString(NSRange range, const std::string& replacement) {
    // The delegate is held weakly; this strong reference keeps it alive for the length of the
    // call.
    auto d = delegate();
    static constexpr const char* selector = "textView:shouldChangeTextInRange:replacementString:";
    if (!d || !d->responds_to(selector)) return true;
    return runtime::from_value<bool>(d->send(selector, {Value(self()), runtime::to_value(range), Value(replacement)}));
}

bool NSTextView::replace_as_edit(NSRange range, const NSAttributedString& text, bool typing) {
    if (!editable_) return false;
    // Clamped before anything reads the range, so the delegate, the recorded step and the storage
    // all see the same valid offsets.
    range = clamped_range(range, storage_->length());
    if (range.length == 0 && text.length() == 0) return false;  // nothing would change
    if (!shouldChangeTextInRange_replacementString(range, text.string())) return false;
    // Taken before the replacement, because the removed text can be read only while it is still in
    // the storage.
    Step step{range.location, storage_->utf16().substr(range.location, range.length), text.utf16(), typing};
    {
        // The guard covers the replacement alone. A change of the storage made later, in did_edit
        // for example, counts as made in code.
        OwnEdit own(in_edit_);
        storage_->replaceCharactersInRange_withAttributedString(range, text);
    }
    if (allows_undo_) {
        // "a" typed at 5 ends at 6, so a "b" typed at 6 joins it and one undo removes "ab". Typing
        // over a selection starts a new step, since it removes text, but what is typed next can
        // join that one. While there are steps to redo, nothing is joined.
        Step* last = undo_.empty() ? nullptr : &undo_.back();
        // Typing on at the insertion point grows the step before it.
        if (typing && last && last->typing && redo_.empty() && step.removed.empty() &&
            last->location + last->inserted.size() == step.location)
            last->inserted += step.inserted;
        else
            undo_.push_back(std::move(step));
        // The steps to redo start from a text that this edit has just replaced.
        redo_.clear();
        // Must follow the replacement: text_did_change compares later texts with this one and
        // would otherwise drop valid steps.
        undo_base_ = storage_->utf16();
    }
    // Comes after the replacement because setSelectedRange clamps to the current length.
    setSelectedRange(NSRange{range.location + text.length(), 0});
    did_edit();
    return true;
}

// Passing false for typing keeps each such edit a step of its own, which later typing does not
// join.
bool NSTextView::edit_text(NSRange range, std::string_view replacement) {
    return replace_as_edit(range, NSAttributedString(replacement, typing_attributes()), false);
}

void NSTextView::deleteBackward(const Value&) {
    NSRange range = selected_;
    if (range.length == 0) {
        if (range.location == 0) return;
        // Starts with the one unit before the insertion point and widens it if that is the second
        // half of a pair. With D83D DE00 at 4 and 5 and the insertion point at 6, the range goes
        // from location 5, length 1 to location 4, length 2.
        range = NSRange{range.location - 1, 1};
        // A character outside the basic plane is two code units; both go.
        const std::u16string& text = storage_->utf16();
        if (range.location > 0 && (text[range.location] & 0xFC00) == 0xDC00 && (text[range.location - 1] & 0xFC00) == 0xD800)
            range = NSRange{range.location - 1, 2};
    }
    edit_text(range, "");
}

void NSTextView::deleteForward(const Value&) {
    NSRange range = selected_;
    if (range.length == 0) {
        const std::u16string& text = storage_->utf16();
        if (range.location >= text.size()) return;
        // The first half of a pair takes the second with it; a first half that ends the text goes
        // alone.
        range.length = (text[range.location] & 0xFC00) == 0xD800 && range.location + 1 < text.size() ? 2 : 1;
    }
    edit_text(range, "");
}

void NSTextView::copy(const Value&) {
    // Returns before the pasteboard is cleared, so copying without a selection leaves its contents
    // as they were.
    if (!selectable_ || selected_.length == 0) return;
    auto board = pasteboard();
    board->clearContents();
    board->setString_forType(to_utf8(storage_->utf16().substr(selected_.location, selected_.length)), NSPasteboardTypeString);
}

void NSTextView::cut(const Value&) {
    if (!editable_ || selected_.length == 0) return;
    // Read before the edit, which removes the text and moves the selection. The pasteboard is
    // written only once the edit has gone through, so a refused cut leaves it alone.
    std::string text = to_utf8(storage_->utf16().substr(selected_.location, selected_.length));
    if (!edit_text(selected_, "")) return;
    auto board = pasteboard();
    board->clearContents();
    board->setString_forType(text, NSPasteboardTypeString);
}

void NSTextView::paste(const Value&) {
    auto text = pasteboard()->stringForType(NSPasteboardTypeString);
    // edit_text does the check for an editable view. The pasted text takes the view's own font and
    // colour and is undone in one step.
    if (text) edit_text(selected_, *text);
}

void NSTextView::delete_(const Value&) {
    if (selected_.length > 0) edit_text(selected_, "");
}

void NSTextView::selectAll(const Value&) {
    if (selectable_) setSelectedRange(NSRange{0, storage_->length()});
}

// Shared by undo and redo. It neither asks the delegate nor records anything, and the caller has
// to refresh undo_base_ afterwards. Steps hold characters only, so text that comes back gets the
// view's present font and colour.
void NSTextView::apply_step(NSUInteger location, NSUInteger length, const std::u16string& text) {
    OwnEdit own(in_edit_);
    storage_->replaceCharactersInRange_withAttributedString(NSRange{location, length},
                                                            NSAttributedString(to_utf8(text), typing_attributes()));
}

void NSTextView::undo(const Value&) {
    if (!editable_ || !canUndo()) return;
    Step step = std::move(undo_.back());
    undo_.pop_back();
    // Swaps the inserted text for the removed one. If "do" replaced "cat" at 5, the two units at 5
    // become "cat" again and the selection covers location 5, length 3.
    apply_step(step.location, step.inserted.size(), step.removed);
    undo_base_ = storage_->utf16();
    // Worked out before the step is moved to the redo list, as its strings can't be relied on
    // after that.
    NSRange restored{step.location, step.removed.size()};
    redo_.push_back(std::move(step));
    setSelectedRange(restored);
    did_edit();
}

void NSTextView::redo(const Value&) {
    if (!editable_ || !canRedo()) return;
    Step step = std::move(redo_.back());
    redo_.pop_back();
    apply_step(step.location, step.removed.size(), step.inserted);
    undo_base_ = storage_->utf16();
    NSRange after{step.location + step.inserted.size(), 0};
    // Typing after a redo starts a new step and does not grow the one just redone.
    step.typing = false;
    undo_.push_back(std::move(step));
    setSelectedRange(after);
    did_edit();
}

void NSTextView::setAllowsUndo(bool allows) {
    allows_undo_ = allows;
    // The history starts empty when undo is allowed again, so no old step can meet a text edited
    // in the meantime.
    if (!allows) {
        undo_.clear();
        redo_.clear();
    }
}

// Mirrors the checks the actions make themselves, so a change there belongs here too. The delegate
// is not asked, so it may still refuse an action that is enabled.
bool NSTextView::validate_action(const std::string& action) const {
    if (action == "cut:" || action == "delete:") return editable_ && selected_.length > 0;
    if (action == "copy:") return selectable_ && selected_.length > 0;
    if (action == "paste:" || action == "pasteAsPlainText:")
        return editable_ && pasteboard()->stringForType(NSPasteboardTypeString).has_value();
    if (action == "selectAll:") return selectable_ && storage_->length() > 0;
    if (action == "undo:") return editable_ && canUndo();
    if (action == "redo:") return editable_ && canRedo();
    return true;
}

void NSTextView::setSelectedRange(NSRange range) {
    range = clamped_range(range, storage_->length());
    // Setting the same range again sends no notification.
    if (range == selected_) return;
    selected_ = range;
    changed("selectedRange");
}

void NSTextView::apply_to_all(const char* attribute, const Value& value) {
    // An empty text has nothing to mark; the view's fields carry the font and colour to whatever
    // is typed next.
    if (storage_->length() > 0) storage_->addAttribute_value_range(attribute, value, NSRange{0, storage_->length()});
}

void NSTextView::setFont(const std::shared_ptr<NSFont>& font) {
    // Null brings back the default font, so font_ is not left empty by a caller.
    font_ = font ? font : NSFont::userFontOfSize(0);
    apply_to_all(NSFontAttributeName, Value(font_));
    changed("font");
}

void NSTextView::setTextColor(const std::shared_ptr<NSColor>& color) {
    // Null brings back the standard text colour, whereas setBackgroundColor stores a null as it
    // is.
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
    // Goes one way only: turning editing off leaves the text selectable.
    if (editable) selectable_ = true;
    changed("editable");
}

void NSTextView::setSelectable(bool selectable) {
    selectable_ = selectable;
    // Making the text selectable again does not make it editable again; that takes a call to
    // setEditable.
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
    // One linked unit anywhere in the range is enough to skip the whole find. Links set by code or
    // by an earlier run therefore stay untouched.
    auto unlinked = [&](NSRange range) {
        for (NSUInteger i = range.location; i < NSMaxRange(range); ++i)
            if (!storage_->attribute_atIndex_effectiveRange(NSLinkAttributeName, i).is_nil()) return false;
        return true;
    };
    // All finds are gathered before the storage is touched. Addresses come first and the test for
    // links runs as each mark is applied, so a date inside an address that was just linked gets no
    // link of its own.
    std::vector<std::pair<NSRange, Value>> marks;
    if (link_detection_)
        for (const auto& link : find_web_addresses(text)) marks.emplace_back(link.range, Value(link.url));
    if (data_detection_)
        for (const auto& date : find_dates(text)) marks.emplace_back(date.range, Value(date.date));
    // Brackets the marks as one group of edits; each beginEditing needs its endEditing.
    storage_->beginEditing();
    for (const auto& [range, target] : marks)
        if (unlinked(range)) storage_->addAttribute_value_range(NSLinkAttributeName, target, range);
    storage_->endEditing();
}

std::vector<std::pair<NSRange, Value>> NSTextView::links() const { return storage_->ranges_of(NSLinkAttributeName); }

namespace {

// The address a link leads to when it is a web address: a text, or a URL object.
platform::URLPtr web_address(const Value& link) {
    // A link to a date matches neither case and gives null, which keeps dates out of the keyboard
    // stops and away from the desktop's handler.
    if (link.is_string()) return platform::URL::with_string(std::string(link.as_string()));
    if (link.is_object()) return std::dynamic_pointer_cast<const platform::URL>(link.as_object());
    return nullptr;
}

}  // namespace

std::vector<std::pair<NSRange, Value>> NSTextView::web_links() const {
    auto all = links();
    all.erase(std::remove_if(all.begin(), all.end(), [](const auto& link) { return !web_address(link.second); }), all.end());
    return all;
}

bool NSTextView::clickedOnLink_atIndex(const Value& link, NSUInteger index) {
    constexpr std::string_view kClicked = "textView:clickedOnLink:atIndex:";
    // Only a true answer from the delegate ends the matter. After false, a web address is still
    // opened.
    if (auto d = delegate(); d && d->responds_to(kClicked) &&
                             runtime::from_value<bool>(d->send(kClicked, {Value(self()), link, Value(index)})))
        return true;
    auto address = web_address(link);
    return address && NSWorkspace::sharedWorkspace()->openURL(address);
}

// ---------------------------------------------------------------- the keyboard

void NSTextView::key_view_entered(bool forward) {
    const auto links = web_links();
    // Without web links the selection stays where it was.
    if (!links.empty()) setSelectedRange(forward ? links.front().first : links.back().first);
}

bool NSTextView::select_next_stop(bool forward) {
    const auto links = web_links();
    // The selection must equal a link's range exactly; a part of a link, or more than the link, is
    // not found, and the answer false lets the focus leave the view.
    auto at = std::find_if(links.begin(), links.end(), [&](const auto& link) { return link.first == selected_; });
    if (at == links.end()) return false;
    // No wrapping round: at the last link going forward, or the first going back, the answer is
    // false. This also keeps the step below inside the list.
    if (forward ? at + 1 == links.end() : at == links.begin()) return false;
    setSelectedRange((forward ? at + 1 : at - 1)->first);
    return true;
}

bool NSTextView::key_down(const std::string& key, NSUInteger modifiers) {
    if (!is_plain_key(key, modifiers, "\r") && !is_plain_key(key, modifiers, " ")) return false;
    // web_links returns a list of its own, so a delegate that changes the text while handling the
    // click does not disturb this loop.
    for (const auto& [range, link] : web_links())
        if (range == selected_ && range.length > 0) {
            // The key counts as used even when neither the delegate nor the desktop handled the
            // link, so it does not go on to replace the selected link.
            clickedOnLink_atIndex(link, range.location);
            return true;
        }
    return false;
}

}  // namespace platform::appkit
