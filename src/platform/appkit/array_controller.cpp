/*
 * Keeps a list of objects together with the set of selected positions in it, and announces changes
 * to either through key-value observing. The mutators first work out the complete next list and
 * next selection, then hand both to change_content, which sends the "will" notices, swaps the
 * state and sends the "did" notices. Changes to the selection alone go through change_selection
 * instead. The arranged objects are the content itself, in the same order, so one set of indexes
 * serves both. Code here relies on the stored selection being sorted, free of duplicates and
 * within the content's bounds.
 */
#include "platform/appkit/array_controller.h"

#include <algorithm>
#include <stdexcept>

#include "platform/runtime/binding.h"
#include "platform/runtime/kvo.h"

namespace platform::appkit {

using runtime::ClassBuilder;

namespace {

// Marks "not found" in the searches below; no real position can equal the largest size_t.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Selections and removals both pass through here: binary searches, the in-bounds test on the last
// element and the lowest-first selection index all need ascending, unique values.
std::vector<NSUInteger> sorted_unique(std::vector<NSUInteger> indexes) {
    std::sort(indexes.begin(), indexes.end());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    return indexes;
}

// An empty list reads "[0 .. -1]"; the special case is there because count is unsigned and 0 - 1
// would wrap to a huge number.
std::string range_text(NSUInteger index, std::size_t count) {
    return "index " + std::to_string(index) + " beyond bounds [0 .. " +
           (count == 0 ? std::string("-1") : std::to_string(count - 1)) + "]";
}

// All three are derived from selection_, so they are announced as a group whenever it changes.
const char* const kSelectionKeys[] = {"selectionIndexes", "selectionIndex", "selectedObjects"};

}  // namespace

// The class is built once, on the first call. The names registered here have to agree with the key
// strings passed to the change notices further down.
const runtime::Class& NSArrayController::runtime_class() {
    static const runtime::Class& cls =
        ClassBuilder<NSArrayController>("NSArrayController", runtime::Object::runtime_class())
            .method("initWithContent:", &NSArrayController::initWithContent)
            .property("content", &NSArrayController::content, &NSArrayController::setContent)
            .method("arrangedObjects", &NSArrayController::arrangedObjects)
            .method("addObject:", &NSArrayController::addObject)
            .method("addObjects:", &NSArrayController::addObjects)
            .method("insertObject:atArrangedObjectIndex:", &NSArrayController::insertObject_atArrangedObjectIndex)
            .method("removeObject:", &NSArrayController::removeObject)
            .method("removeObjects:", &NSArrayController::removeObjects)
            .method("removeObjectAtArrangedObjectIndex:", &NSArrayController::removeObjectAtArrangedObjectIndex)
            .method("removeObjectsAtArrangedObjectIndexes:", &NSArrayController::removeObjectsAtArrangedObjectIndexes)
            .method("rearrangeObjects", &NSArrayController::rearrangeObjects)
            .method("newObject", &NSArrayController::newObject)
            .property("selectionIndex", &NSArrayController::selectionIndex, &NSArrayController::setSelectionIndex)
            .property("selectionIndexes", &NSArrayController::selectionIndexes, &NSArrayController::setSelectionIndexes)
            .property("selectedObjects", &NSArrayController::selectedObjects, &NSArrayController::setSelectedObjects)
            .bool_property("editable", &NSArrayController::isEditable, &NSArrayController::setEditable)
            .method("canAdd", &NSArrayController::canAdd)
            .method("canInsert", &NSArrayController::canInsert)
            .method("canRemove", &NSArrayController::canRemove)
            .property("selectsInsertedObjects", &NSArrayController::selectsInsertedObjects,
                      &NSArrayController::setSelectsInsertedObjects)
            .property("avoidsEmptySelection", &NSArrayController::avoidsEmptySelection,
                      &NSArrayController::setAvoidsEmptySelection)
            .build();
    return cls;
}

// Goes through setContent, so the initial list gets the same type check, copy and first selection
// as a later replacement.
std::shared_ptr<NSArrayController> NSArrayController::initWithContent(const Value& content) {
    setContent(content);
    return std::static_pointer_cast<NSArrayController>(self());
}

// ---------------------------------------------------------------- announcing changes

void NSArrayController::change_content(long kind, const std::vector<std::size_t>& indexes, Value next,
                                       std::vector<NSUInteger> selection) {
    // The selection changes when other objects are selected, even at the same indexes.
    bool selection_changes = selection.size() != selection_.size();
    // Old and new objects are compared pairwise by identity, which needs content_ and selection_
    // still unchanged here and each new index valid in next. The size test above keeps
    // selection_[i] in range.
    for (std::size_t i = 0; i < selection.size() && !selection_changes; ++i)
        selection_changes = !next.at(selection[i]).identical(content_.at(selection_[i]));
    // Compares the present answer with the one the new selection will give, so it has to be worked
    // out before the state is replaced.
    const bool can_remove_changes = canRemove() != (editable_ && !selection.empty());
    const auto change_kind = static_cast<runtime::NSKeyValueChange>(kind);
    // A wholesale replacement is announced as a plain change of the key, while insertions and
    // removals carry their indexes so that observers can update just those rows. Removal indexes
    // refer to the old list, insertion indexes to the new one.
    for (const char* key : {"content", "arrangedObjects"}) {
        if (kind == runtime::NSKeyValueChangeSetting) runtime::willChangeValueForKey(*this, key);
        else runtime::willChange_valuesAtIndexes_forKey(*this, change_kind, indexes, key);
    }
    if (selection_changes)
        for (const char* key : kSelectionKeys) runtime::willChangeValueForKey(*this, key);
    if (can_remove_changes) runtime::willChangeValueForKey(*this, "canRemove");

    // Both are replaced between the "will" and "did" notices, so an observer told of the new
    // content never finds the old selection beside it.
    content_ = std::move(next);
    selection_ = std::move(selection);

    for (const char* key : {"content", "arrangedObjects"}) {
        if (kind == runtime::NSKeyValueChangeSetting) runtime::didChangeValueForKey(*this, key);
        else runtime::didChange_valuesAtIndexes_forKey(*this, change_kind, indexes, key);
    }
    if (selection_changes)
        for (const char* key : kSelectionKeys) runtime::didChangeValueForKey(*this, key);
    if (can_remove_changes) runtime::didChangeValueForKey(*this, "canRemove");
}

// Expects sorted, unique, in-range indexes. Comparing indexes is enough because the content stays
// the same, and an equal selection sends no notices at all.
void NSArrayController::change_selection(std::vector<NSUInteger> selection) {
    if (selection == selection_) return;
    const bool can_remove_changes = canRemove() != (editable_ && !selection.empty());
    for (const char* key : kSelectionKeys) runtime::willChangeValueForKey(*this, key);
    if (can_remove_changes) runtime::willChangeValueForKey(*this, "canRemove");
    selection_ = std::move(selection);
    for (const char* key : kSelectionKeys) runtime::didChangeValueForKey(*this, key);
    if (can_remove_changes) runtime::didChangeValueForKey(*this, "canRemove");
}

// ---------------------------------------------------------------- content

Value NSArrayController::arranged_object(std::size_t index) const {
    if (index >= content_.size()) throw std::out_of_range("arranged object: " + range_text(index, content_.size()));
    return content_.at(index);
}

// Looks for the very same object first and falls back to an equal one, so that an equal but
// different object earlier in the list doesn't win over the one that was meant.
std::size_t NSArrayController::find(const Value& object) const {
    const auto& items = content_.items();
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i].identical(object)) return i;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i] == object) return i;
    return kNone;
}

void NSArrayController::setContent(const Value& content) {
    if (!content.is_nil() && !content.is_array())
        throw std::invalid_argument("an array controller's content must be a list, not " + content.describe());
    // Nil counts as an empty list.
    Value next = content.is_nil() ? Value::array() : content.copy();
    // The selected objects that the new content still holds stay selected.
    std::vector<NSUInteger> selection;
    const auto& items = next.items();
    // An object held twice in the new list becomes selected at both places: with A selected in [A,
    // B], the new list [B, A, A] gives {1, 2}. Matches arrive in the order of the old selection,
    // hence the sort afterwards.
    for (NSUInteger old : selection_) {
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].identical(content_.at(old))) selection.push_back(i);
    }
    selection = sorted_unique(std::move(selection));
    if (selection.empty() && avoids_empty_ && !items.empty()) selection = {0};
    change_content(runtime::NSKeyValueChangeSetting, {}, std::move(next), std::move(selection));
}

void NSArrayController::addObject(const Value& object) { insertObject_atArrangedObjectIndex(object, content_.size()); }

void NSArrayController::addObjects(const Value& objects) {
    if (objects.is_nil()) return;
    if (!objects.is_array()) throw std::invalid_argument("addObjects: needs a list, not " + objects.describe());
    Value adding = objects.copy();  // the list may be the arranged objects themselves
    if (adding.empty()) return;
    std::vector<std::size_t> indexes;
    // Appended rows follow the present ones: three items and two additions give {3, 4}. Existing
    // positions don't move, so the old selection can be kept as it is.
    for (std::size_t i = 0; i < adding.size(); ++i) indexes.push_back(content_.size() + i);
    std::vector<NSUInteger> selection = selects_inserted_ ? std::vector<NSUInteger>(indexes.begin(), indexes.end()) : selection_;
    Value next = content_.copy();
    next.reserve(content_.size() + adding.size());  // a thousand rows at once grow it no further
    for (const Value& object : adding.items()) next.push(object);
    change_content(runtime::NSKeyValueChangeInsertion, indexes, std::move(next), std::move(selection));
}

void NSArrayController::insertObject_atArrangedObjectIndex(const Value& object, NSUInteger index) {
    // An index equal to the size is allowed and appends; the message is given size + 1 for that
    // reason, so three items report bounds [0 .. 3].
    if (index > content_.size())
        throw std::out_of_range("insertObject:atArrangedObjectIndex: " + range_text(index, content_.size() + 1));
    std::vector<NSUInteger> selection;
    if (selects_inserted_) {
        selection = {index};
    } else {
        // Selected positions at or after the insertion move up by one to stay on their objects:
        // {1, 3} with an insertion at 2 becomes {1, 4}.
        for (NSUInteger s : selection_) selection.push_back(s >= index ? s + 1 : s);
    }
    Value next = content_.copy();
    next.items().insert(next.items().begin() + static_cast<std::ptrdiff_t>(index), object);
    change_content(runtime::NSKeyValueChangeInsertion, {index}, std::move(next), std::move(selection));
}

void NSArrayController::removeObject(const Value& object) {
    std::size_t at = find(object);
    if (at != kNone) removeObjectsAtArrangedObjectIndexes({at});
}

void NSArrayController::removeObjects(const Value& objects) {
    if (objects.is_nil()) return;
    if (!objects.is_array()) throw std::invalid_argument("removeObjects: needs a list, not " + objects.describe());
    // Found first, removed together: the list may be the arranged objects themselves.
    std::vector<NSUInteger> indexes;
    // Each position can be claimed once, so asking for [A, A] in [A, A, B] removes positions 0 and
    // 1 rather than finding 0 twice. Objects that aren't found are skipped.
    std::vector<bool> taken(content_.size(), false);
    const auto& items = content_.items();
    for (const Value& object : objects.items()) {
        std::size_t at = kNone;
        for (std::size_t i = 0; i < items.size() && at == kNone; ++i)
            if (!taken[i] && items[i].identical(object)) at = i;
        for (std::size_t i = 0; i < items.size() && at == kNone; ++i)
            if (!taken[i] && items[i] == object) at = i;
        if (at == kNone) continue;
        taken[at] = true;
        indexes.push_back(at);
    }
    removeObjectsAtArrangedObjectIndexes(std::move(indexes));
}

void NSArrayController::removeObjectAtArrangedObjectIndex(NSUInteger index) { removeObjectsAtArrangedObjectIndexes({index}); }

void NSArrayController::removeObjectsAtArrangedObjectIndexes(std::vector<NSUInteger> indexes) {
    indexes = sorted_unique(std::move(indexes));
    if (indexes.empty()) return;
    // The indexes are sorted, so checking the last covers them all, and nothing is removed when
    // one is out of range.
    if (indexes.back() >= content_.size())
        throw std::out_of_range("removeObjectAtArrangedObjectIndex: " + range_text(indexes.back(), content_.size()));
    // Counts the removed positions before i, which is how far a surviving item slides down:
    // removing {1, 3} takes position 4 to 2.
    auto removed_below = [&](NSUInteger i) {
        return static_cast<NSUInteger>(std::lower_bound(indexes.begin(), indexes.end(), i) - indexes.begin());
    };
    auto is_removed = [&](NSUInteger i) { return std::binary_search(indexes.begin(), indexes.end(), i); };
    std::vector<NSUInteger> selection;
    NSUInteger first_lost = NSNotFound;
    for (NSUInteger s : selection_) {
        if (!is_removed(s)) selection.push_back(s - removed_below(s));
        else if (first_lost == static_cast<NSUInteger>(NSNotFound)) first_lost = s;
    }
    const std::size_t remaining = content_.size() - indexes.size();
    // When the whole selection was removed, the item that moved into the first lost place is
    // selected, or the last item if none did. With five items, removing {1, 4} while 4 is selected
    // gives min(4 - 1, 3 - 1) = 2. A selection that was empty beforehand stays empty.
    if (selection.empty() && first_lost != static_cast<NSUInteger>(NSNotFound) && avoids_empty_ && remaining > 0)
        selection = {std::min<NSUInteger>(first_lost - removed_below(first_lost), remaining - 1)};
    std::vector<std::size_t> positions(indexes.begin(), indexes.end());
    Value next = content_.copy();
    auto& items = next.items();
    // Erased from the back, so that the positions still to be erased keep their meaning.
    for (auto it = indexes.rbegin(); it != indexes.rend(); ++it) items.erase(items.begin() + static_cast<std::ptrdiff_t>(*it));
    change_content(runtime::NSKeyValueChangeRemoval, positions, std::move(next), std::move(selection));
}

// Nothing is sorted or filtered; the pair of notices just makes observers read the arranged
// objects again.
void NSArrayController::rearrangeObjects() {
    runtime::willChangeValueForKey(*this, "arrangedObjects");
    runtime::didChangeValueForKey(*this, "arrangedObjects");
}

// ---------------------------------------------------------------- selection

NSUInteger NSArrayController::selectionIndex() const {
    // The selection is sorted, so the front is the lowest selected position.
    return selection_.empty() ? static_cast<NSUInteger>(NSNotFound) : selection_.front();
}

// NSNotFound clears the selection, whereas an index out of range answers false and leaves the
// selection alone.
bool NSArrayController::setSelectionIndex(NSUInteger index) {
    if (index == static_cast<NSUInteger>(NSNotFound)) return setSelectionIndexes({});
    if (index >= content_.size()) return false;
    return setSelectionIndexes({index});
}

bool NSArrayController::setSelectionIndexes(std::vector<NSUInteger> indexes) {
    indexes = sorted_unique(std::move(indexes));
    // Counted after duplicates are gone, so only out-of-range indexes make the answer false. The
    // valid ones are still applied: with three items, {5, 1, 1} selects {1} and answers false.
    const std::size_t asked = indexes.size();
    indexes.erase(std::remove_if(indexes.begin(), indexes.end(), [&](NSUInteger i) { return i >= content_.size(); }),
                  indexes.end());
    change_selection(indexes);
    return indexes.size() == asked;
}

Value NSArrayController::selectedObjects() const {
    Value out = Value::array();
    for (NSUInteger i : selection_) out.push(content_.at(i));
    return out;
}

// Anything but a list, nil included, clears the selection. Objects that aren't found are passed
// over, and the answer is true even then.
bool NSArrayController::setSelectedObjects(const Value& objects) {
    std::vector<NSUInteger> indexes;
    if (objects.is_array()) {
        for (const Value& object : objects.items()) {
            std::size_t at = find(object);
            if (at != kNone) indexes.push_back(at);
        }
    }
    change_selection(sorted_unique(std::move(indexes)));
    return true;
}

void NSArrayController::setEditable(bool editable) {
    if (editable == editable_) return;
    // Removal needs both an editable controller and a selection, so switching editable affects
    // canRemove only while something is selected.
    const bool can_remove_changes = !selection_.empty();
    for (const char* key : {"editable", "canAdd", "canInsert"}) runtime::willChangeValueForKey(*this, key);
    if (can_remove_changes) runtime::willChangeValueForKey(*this, "canRemove");
    editable_ = editable;
    for (const char* key : {"editable", "canAdd", "canInsert"}) runtime::didChangeValueForKey(*this, key);
    if (can_remove_changes) runtime::didChangeValueForKey(*this, "canRemove");
}

}  // namespace platform::appkit
