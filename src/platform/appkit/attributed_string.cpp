/*
 * Keeps a text as UTF-16 code units beside a list of runs whose lengths add up to the length of
 * the text. Lookups walk the runs from the start, adding up lengths until they pass the index. An
 * edit checks its range, splits the runs at both ends of it, changes the whole runs in between,
 * joins equal neighbours again and then reports the change. Changes to the characters all go
 * through replace(), which keeps text and runs in step. The report waits while an editing pair is
 * open.
 */
#include "platform/appkit/attributed_string.h"

#include <stdexcept>

#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

namespace {

// Nil stands for no attributes. The copy keeps later edits of the caller's dictionary from
// reaching the run that stores it.
Value attribute_dictionary(const Value& attributes) {
    if (attributes.is_nil()) return Value::dictionary();
    if (!attributes.is_dictionary()) runtime::conversion_error("Dictionary", attributes);
    return attributes.copy();
}

// The callers dereference the result at once, so a value that converts to a null pointer has to be
// stopped here.
std::shared_ptr<NSAttributedString> attributed_arg(const Value& v) {
    auto s = runtime::from_value<std::shared_ptr<NSAttributedString>>(v);
    if (!s) throw std::invalid_argument("an attributed string is required");
    return s;
}

}  // namespace

// ---------------------------------------------------------------- NSAttributedString

const Class& NSAttributedString::runtime_class() {
    // Built once, on the first call. The two effectiveRange: selectors accept their last argument
    // and drop it; the range comes back only through the C++ pointer parameter.
    static const Class& cls =
        ClassBuilder<NSAttributedString>("NSAttributedString", runtime::Object::runtime_class())
            .method("initWithString:", &NSAttributedString::initWithString)
            .method("initWithString:attributes:", &NSAttributedString::initWithString_attributes)
            .method("string", &NSAttributedString::string)
            .method("length", &NSAttributedString::length)
            .method("attributesAtIndex:effectiveRange:",
                    [](NSAttributedString& s, NSUInteger i, const Value&) { return s.attributesAtIndex_effectiveRange(i); })
            .method("attribute:atIndex:effectiveRange:",
                    [](NSAttributedString& s, std::string name, NSUInteger i, const Value&) {
                        return s.attribute_atIndex_effectiveRange(name, i);
                    })
            .method("isEqualToAttributedString:",
                    [](NSAttributedString& s, const Value& o) { return s.isEqualToAttributedString(runtime::as<NSAttributedString>(o)); })
            .build();
    return cls;
}

NSAttributedString::NSAttributedString(std::string_view text, const Value& attributes) : text_(to_utf16(text)) {
    // An empty text has no run at all, so the attributes given with it are dropped.
    if (!text_.empty()) runs_.push_back(Run{text_.size(), attribute_dictionary(attributes)});
}

std::shared_ptr<NSAttributedString> NSAttributedString::initWithString(std::string text) {
    return initWithString_attributes(std::move(text), Value());
}

// Replaces text and runs wholesale, without going through did_change(), so edited() is not called
// for it.
std::shared_ptr<NSAttributedString> NSAttributedString::initWithString_attributes(std::string text, const Value& attributes) {
    text_ = to_utf16(text);
    runs_.clear();
    if (!text_.empty()) runs_.push_back(Run{text_.size(), attribute_dictionary(attributes)});
    return std::static_pointer_cast<NSAttributedString>(self());
}

std::string NSAttributedString::string() const { return to_utf8(text_); }

void NSAttributedString::check_range(NSRange range) const {
    // The first test guarantees that the subtraction cannot wrap, and subtracting avoids the
    // overflow that location + length could have. With 5 units, {5, 0} passes and {3, 3} fails
    // because 3 > 5 - 3.
    if (range.location > text_.size() || range.length > text_.size() - range.location)
        throw std::out_of_range("range {" + std::to_string(range.location) + ", " + std::to_string(range.length) +
                                "} out of bounds; string length " + std::to_string(text_.size()));
}

Value NSAttributedString::attributesAtIndex_effectiveRange(NSUInteger index, NSRange* effective) const {
    // At or past the end this call always throws: a range of length 1 cannot fit there. It is used
    // for its message.
    if (index >= text_.size()) check_range(NSRange{index, 1});
    NSUInteger start = 0;
    for (const Run& run : runs_) {
        // With runs of 3 and 4 units, index 3 fails 3 < 3, start becomes 3, and 3 < 7 picks the
        // second run with the range {3, 4}.
        if (index < start + run.length) {
            if (effective) *effective = NSRange{start, run.length};
            return run.attributes.copy();
        }
        start += run.length;
    }
    return Value::dictionary();
}

Value NSAttributedString::attribute_atIndex_effectiveRange(std::string_view name, NSUInteger index, NSRange* effective) const {
    // The effective range is that of the whole dictionary, so it may end where only some other
    // attribute changes. ranges_of() joins across such boundaries.
    return attributesAtIndex_effectiveRange(index, effective).get(name);
}

std::vector<std::pair<NSRange, Value>> NSAttributedString::ranges_of(std::string_view attribute) const {
    std::vector<std::pair<NSRange, Value>> found;
    NSUInteger start = 0;
    for (const Run& run : runs_) {
        const Value* v = run.attributes.find(attribute);
        // An attribute stored as nil counts as absent.
        if (v && !v->is_nil()) {
            // Runs that differ only in other attributes are joined: {0, 3} and {3, 2} with the
            // same value give {0, 5}. The adjacency test keeps equal values apart when a run
            // without the attribute lies between them.
            if (!found.empty() && NSMaxRange(found.back().first) == start && found.back().second == *v)
                found.back().first.length += run.length;
            else
                found.emplace_back(NSRange{start, run.length}, *v);
        }
        start += run.length;
    }
    return found;
}

// Compares run by run, which works because edits leave the runs merged; the same attributes cut at
// different places would compare as different.
bool NSAttributedString::isEqualToAttributedString(const std::shared_ptr<NSAttributedString>& other) const {
    if (!other || other->text_ != text_ || other->runs_.size() != runs_.size()) return false;
    for (std::size_t i = 0; i < runs_.size(); ++i)
        if (runs_[i].length != other->runs_[i].length || runs_[i].attributes != other->runs_[i].attributes) return false;
    return true;
}

std::string NSAttributedString::describe() const { return "<" + class_name() + ": " + Value(string()).describe() + ">"; }

// Expects an index already checked against the text. One run of 5 split at 2 becomes runs of 2 and
// 3, and the answer is 1. An index on an existing boundary splits nothing, and the end of the text
// gives runs_.size().
std::size_t NSAttributedString::split_at(NSUInteger index) {
    NSUInteger start = 0;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (index == start) return i;
        if (index < start + runs_[i].length) {
            // The tail is made before the run is shortened, since it needs the old length, and
            // gets its own dictionary because edits change runs in place.
            Run tail{start + runs_[i].length - index, runs_[i].attributes.copy()};
            runs_[i].length = index - start;
            runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
            return i + 1;
        }
        start += runs_[i].length;
    }
    return runs_.size();
}

// Restores the rule that neighbouring runs differ and none is empty. Each run is compared with the
// last one kept, so a whole row of equal runs collapses into one.
void NSAttributedString::merge_runs() {
    std::vector<Run> merged;
    for (Run& run : runs_) {
        if (run.length == 0) continue;
        if (!merged.empty() && merged.back().attributes == run.attributes)
            merged.back().length += run.length;
        else
            merged.push_back(std::move(run));
    }
    runs_ = std::move(merged);
}

// ---------------------------------------------------------------- NSMutableAttributedString

const Class& NSMutableAttributedString::runtime_class() {
    static const Class& cls =
        ClassBuilder<NSMutableAttributedString>("NSMutableAttributedString", NSAttributedString::runtime_class())
            .method("setAttributes:range:", &NSMutableAttributedString::setAttributes_range)
            .method("addAttribute:value:range:", &NSMutableAttributedString::addAttribute_value_range)
            .method("addAttributes:range:", &NSMutableAttributedString::addAttributes_range)
            .method("removeAttribute:range:", &NSMutableAttributedString::removeAttribute_range)
            .method("replaceCharactersInRange:withString:",
                    [](NSMutableAttributedString& s, NSRange r, std::string text) { s.replaceCharactersInRange_withString(r, text); })
            .method("replaceCharactersInRange:withAttributedString:",
                    [](NSMutableAttributedString& s, NSRange r, const Value& text) {
                        // The pointer from attributed_arg() lives until the end of the statement,
                        // which keeps the referenced string alive during the call.
                        s.replaceCharactersInRange_withAttributedString(r, *attributed_arg(text));
                    })
            .method("deleteCharactersInRange:", &NSMutableAttributedString::deleteCharactersInRange)
            .method("appendAttributedString:",
                    [](NSMutableAttributedString& s, const Value& text) { s.appendAttributedString(*attributed_arg(text)); })
            .method("insertAttributedString:atIndex:",
                    [](NSMutableAttributedString& s, const Value& text, NSUInteger i) {
                        s.insertAttributedString_atIndex(*attributed_arg(text), i);
                    })
            .method("setAttributedString:",
                    [](NSMutableAttributedString& s, const Value& text) { s.setAttributedString(*attributed_arg(text)); })
            .method("beginEditing", &NSMutableAttributedString::beginEditing)
            .method("endEditing", &NSMutableAttributedString::endEditing)
            .build();
    return cls;
}

// Inside an editing pair only the flag is set, so many edits lead to one edited() call.
void NSMutableAttributedString::did_change() {
    if (editing_ > 0) {
        pending_ = true;
        return;
    }
    edited();
}

void NSMutableAttributedString::beginEditing() { ++editing_; }

void NSMutableAttributedString::endEditing() {
    // An unmatched call is ignored, so the count never drops below zero.
    if (editing_ == 0) return;
    if (--editing_ == 0 && pending_) {
        // Cleared before the call, so that a change made by edited() inside its own pair is
        // recorded and not wiped afterwards.
        pending_ = false;
        edited();
    }
}

void NSMutableAttributedString::setAttributes_range(const Value& attributes, NSRange range) {
    check_range(range);
    if (range.length == 0) return;
    // The start is split first: the later split falls at or after it and leaves `first` valid. One
    // run of 10 with range {2, 3} becomes 2, 3, 5 with first = 1 and last = 2.
    std::size_t first = split_at(range.location), last = split_at(NSMaxRange(range));
    // Converted anew for each run, so that no two runs share a dictionary.
    for (std::size_t i = first; i < last; ++i) runs_[i].attributes = attribute_dictionary(attributes);
    merge_runs();
    did_change();
}

void NSMutableAttributedString::addAttribute_value_range(const std::string& name, const Value& value, NSRange range) {
    addAttributes_range(Value::dictionary({{name, value}}), range);
}

void NSMutableAttributedString::addAttributes_range(const Value& attributes, NSRange range) {
    check_range(range);
    // Converted before the empty-range return and before any split, so a wrong type is noticed
    // even for an empty range and with the runs still untouched.
    Value added = attribute_dictionary(attributes);
    if (range.length == 0) return;
    std::size_t first = split_at(range.location), last = split_at(NSMaxRange(range));
    for (std::size_t i = first; i < last; ++i)
        for (const auto& [key, value] : added.entries()) runs_[i].attributes.set(key, value);
    merge_runs();
    did_change();
}

// Losing the attribute can make neighbours equal, hence the merge. The change is reported even
// when no run had the attribute.
void NSMutableAttributedString::removeAttribute_range(const std::string& name, NSRange range) {
    check_range(range);
    if (range.length == 0) return;
    std::size_t first = split_at(range.location), last = split_at(NSMaxRange(range));
    for (std::size_t i = first; i < last; ++i) runs_[i].attributes.erase(name);
    merge_runs();
    did_change();
}

// The caller has checked the range, and the lengths of `runs` must add up to the size of `text`.
// Replacing {2, 4} in runs of 4 and 6 by one run of 3 splits them into 2, 2, 2, 4, drops the
// middle two and leaves 2, 3, 4: 9 units, as in the text.
void NSMutableAttributedString::replace(NSRange range, std::u16string text, std::vector<Run> runs) {
    for (Run& run : runs) run.attributes = run.attributes.copy();  // the runs never share a dictionary
    std::size_t first = split_at(range.location), last = split_at(NSMaxRange(range));
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first), runs_.begin() + static_cast<std::ptrdiff_t>(last));
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(first), runs.begin(), runs.end());
    text_.replace(range.location, range.length, text);
    merge_runs();
    did_change();
}

void NSMutableAttributedString::replaceCharactersInRange_withString(NSRange range, std::string_view text) {
    check_range(range);
    std::u16string units = to_utf16(text);
    Value inherited = Value::dictionary();
    // Read before replace() removes the old runs. An insertion at 4 takes the attributes of unit
    // 3; an empty text leaves the dictionary empty.
    if (range.length > 0)
        inherited = attributesAtIndex_effectiveRange(range.location);
    else if (range.location > 0)
        inherited = attributesAtIndex_effectiveRange(range.location - 1);
    else if (!text_.empty())
        inherited = attributesAtIndex_effectiveRange(0);
    std::vector<Run> runs;
    if (!units.empty()) runs.push_back(Run{units.size(), inherited});
    replace(range, std::move(units), std::move(runs));
}

void NSMutableAttributedString::replaceCharactersInRange_withAttributedString(NSRange range, const NSAttributedString& text) {
    check_range(range);
    replace(range, text.text_, text.runs_);  // copies first: the text may be this string itself
}

void NSMutableAttributedString::deleteCharactersInRange(NSRange range) {
    check_range(range);
    replace(range, {}, {});
}

void NSMutableAttributedString::appendAttributedString(const NSAttributedString& text) {
    // A location equal to the length is within bounds for an empty range.
    replaceCharactersInRange_withAttributedString(NSRange{length(), 0}, text);
}

void NSMutableAttributedString::insertAttributedString_atIndex(const NSAttributedString& text, NSUInteger index) {
    replaceCharactersInRange_withAttributedString(NSRange{index, 0}, text);
}

void NSMutableAttributedString::setAttributedString(const NSAttributedString& text) {
    // Going through one replacement means one change is reported, not a deletion and an insertion.
    replaceCharactersInRange_withAttributedString(NSRange{0, length()}, text);
}

}  // namespace platform::appkit
