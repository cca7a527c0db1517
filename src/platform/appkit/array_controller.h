// NSArrayController: a list of objects (usually dictionaries, shared with whoever made them:
// a row edited through the controller is the caller's own dictionary) with a selection, for
// tables and buttons to bind to.
//
// The arranged objects are the content in its own order (nothing sorts or filters them).
// Every change is announced through key-value observing: "content" and "arrangedObjects"
// with the to-many kind of the change (insertion, removal, or setting for a new content) and
// its indexes; "selectionIndexes", "selectionIndex" and "selectedObjects" when the selection
// changes; "canRemove" when it becomes possible or impossible; "canAdd" and "canInsert" with
// the editable flag.
//
// The selection follows the platform's defaults: inserted objects become the selection
// (selectsInsertedObjects); when the selected objects are removed, the object that takes the
// place of the first of them is selected, or the last one (avoidsEmptySelection), and a new
// content keeps the selected objects it still holds, else selects its first object. A
// selection set explicitly may be empty. Indexes name arranged objects; out-of-range indexes
// in a new selection are dropped, and an index out of range for a removal raises
// std::out_of_range.
#pragma once

#include <memory>
#include <vector>

#include "platform/appkit/constants.h"
#include "platform/runtime/object.h"

namespace platform::appkit {

class NSArrayController : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSArrayController() = default;
    // initWithContent:
    std::shared_ptr<NSArrayController> initWithContent(const Value& content);

    // ---- content
    // A new list holding the content's objects (the objects themselves are shared).
    Value content() const { return content_.copy(); }
    // A list (its objects are taken, the list itself is not kept) or nil for none; anything
    // else is refused (std::invalid_argument).
    void setContent(const Value& content);
    Value arrangedObjects() const { return content_.copy(); }
    std::size_t arranged_count() const { return content_.size(); }
    // The arranged object at an index; std::out_of_range past the end.
    Value arranged_object(std::size_t index) const;

    void addObject(const Value& object);
    void addObjects(const Value& objects);
    void insertObject_atArrangedObjectIndex(const Value& object, NSUInteger index);
    // Removes the object: the same shared list or dictionary when it holds one, else the first
    // equal object. An object it does not hold is ignored.
    void removeObject(const Value& object);
    void removeObjects(const Value& objects);
    void removeObjectAtArrangedObjectIndex(NSUInteger index);
    void removeObjectsAtArrangedObjectIndexes(std::vector<NSUInteger> indexes);
    // Nothing to re-sort; tells the observers that the arranged objects may have changed.
    void rearrangeObjects();
    // What add: would insert: a new empty dictionary.
    Value newObject() const { return Value::dictionary(); }

    // ---- selection
    // The first selected index; NSNotFound without a selection.
    NSUInteger selectionIndex() const;
    // NSNotFound clears the selection. False when the index names no arranged object.
    bool setSelectionIndex(NSUInteger index);
    // Ascending, without repeats.
    const std::vector<NSUInteger>& selectionIndexes() const { return selection_; }
    // Answers whether the selection is now the one asked for (out-of-range indexes dropped).
    bool setSelectionIndexes(std::vector<NSUInteger> indexes);
    Value selectedObjects() const;
    // Selects the arranged objects that are among `objects`.
    bool setSelectedObjects(const Value& objects);

    bool isEditable() const { return editable_; }
    void setEditable(bool editable);
    bool canAdd() const { return editable_; }
    bool canInsert() const { return editable_; }
    bool canRemove() const { return editable_ && !selection_.empty(); }
    bool selectsInsertedObjects() const { return selects_inserted_; }
    void setSelectsInsertedObjects(bool selects) { selects_inserted_ = selects; }
    bool avoidsEmptySelection() const { return avoids_empty_; }
    void setAvoidsEmptySelection(bool avoids) { avoids_empty_ = avoids; }

private:
    Value content_ = Value::array();
    std::vector<NSUInteger> selection_;
    bool editable_ = true;
    bool selects_inserted_ = true;
    bool avoids_empty_ = true;

    // Makes `next` the content and `selection` the selection, inside the announcements of the
    // change (its kind and indexes) and of the selection it leads to.
    void change_content(long kind, const std::vector<std::size_t>& indexes, Value next, std::vector<NSUInteger> selection);
    void change_selection(std::vector<NSUInteger> selection);
    std::size_t find(const Value& object) const;
};

}  // namespace platform::appkit
