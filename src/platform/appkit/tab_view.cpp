/*
 * Keeps an ordered list of items and shows the view of the selected one. Each way of selecting
 * ends in selectTabViewItem(), which asks the delegate, takes the old view out and lets show()
 * place the new one in contentRect(). The tab view owns its items, while the items point back
 * weakly and use that link to report a new label, tool tip or view. Resizing or changing the type
 * runs show() again for the selected item.
 */
#include "platform/appkit/tab_view.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

namespace {

// Stops a null item at the runtime boundary, before a call from there reaches the tab view's
// methods.
NSTabView::Item item_arg(const Value& v) {
    auto item = runtime::from_value<NSTabView::Item>(v);
    if (!item) throw std::invalid_argument("a tab view item is required");
    return item;
}

}  // namespace

// ---------------------------------------------------------------- NSTabViewItem

const Class& NSTabViewItem::runtime_class() {
    static const Class& cls = ClassBuilder<NSTabViewItem>("NSTabViewItem", runtime::Object::runtime_class())
                                  .method("initWithIdentifier:", &NSTabViewItem::initWithIdentifier)
                                  .property("identifier", &NSTabViewItem::identifier, &NSTabViewItem::setIdentifier)
                                  .property("label", &NSTabViewItem::label, &NSTabViewItem::setLabel)
                                  .property("toolTip", &NSTabViewItem::toolTip, &NSTabViewItem::setToolTip)
                                  .property("view", &NSTabViewItem::view, &NSTabViewItem::setView)
                                  .method("tabView", &NSTabViewItem::tabView)
                                  .build();
    return cls;
}

// Returns the item itself, as an init method must for a chained alloc and init; unlike the setter
// it announces no change.
std::shared_ptr<NSTabViewItem> NSTabViewItem::initWithIdentifier(const Value& identifier) {
    identifier_ = identifier;
    return std::static_pointer_cast<NSTabViewItem>(self());
}

void NSTabViewItem::setIdentifier(const Value& identifier) {
    identifier_ = identifier;
    changed("identifier");
}

void NSTabViewItem::setLabel(std::string label) {
    label_ = std::move(label);
    changed("label");
    // The list holds the same items, but its observers must hear that a tab's text is different.
    if (auto tabs = tabView()) tabs->changed("tabViewItems");
}

void NSTabViewItem::setToolTip(std::string tip) {
    tool_tip_ = std::move(tip);
    changed("toolTip");
    if (auto tabs = tabView()) tabs->changed("tabViewItems");
}

void NSTabViewItem::setView(const std::shared_ptr<NSView>& view) {
    // The old view is kept because view_ already holds the new one when the tab view is told, and
    // the tab view still has to remove the old.
    auto old = std::exchange(view_, view);
    changed("view");
    if (auto tabs = tabView()) tabs->item_view_changed(*this, old);
}

// ---------------------------------------------------------------- NSTabView

const Class& NSTabView::runtime_class() {
    static const Class& cls =
        ClassBuilder<NSTabView>("NSTabView", NSView::runtime_class())
            .method("tabViewItems", &NSTabView::tabViewItems)
            .method("numberOfTabViewItems", &NSTabView::numberOfTabViewItems)
            .method("addTabViewItem:", [](NSTabView& t, const Value& i) { t.addTabViewItem(item_arg(i)); })
            .method("insertTabViewItem:atIndex:",
                    [](NSTabView& t, const Value& i, NSInteger at) { t.insertTabViewItem_atIndex(item_arg(i), at); })
            .method("removeTabViewItem:", [](NSTabView& t, const Value& i) { t.removeTabViewItem(item_arg(i)); })
            .method("indexOfTabViewItem:", [](NSTabView& t, const Value& i) { return t.indexOfTabViewItem(item_arg(i)); })
            .method("indexOfTabViewItemWithIdentifier:", &NSTabView::indexOfTabViewItemWithIdentifier)
            .method("tabViewItemAtIndex:", &NSTabView::tabViewItemAtIndex)
            .method("selectedTabViewItem", &NSTabView::selectedTabViewItem)
            .method("selectTabViewItem:", [](NSTabView& t, const Value& i) { t.selectTabViewItem(item_arg(i)); })
            .method("selectTabViewItemAtIndex:", &NSTabView::selectTabViewItemAtIndex)
            .method("selectTabViewItemWithIdentifier:", &NSTabView::selectTabViewItemWithIdentifier)
            .method("selectFirstTabViewItem:", &NSTabView::selectFirstTabViewItem)
            .method("selectLastTabViewItem:", &NSTabView::selectLastTabViewItem)
            .method("selectNextTabViewItem:", &NSTabView::selectNextTabViewItem)
            .method("selectPreviousTabViewItem:", &NSTabView::selectPreviousTabViewItem)
            .property("tabViewType", &NSTabView::tabViewType, &NSTabView::setTabViewType)
            .method("contentRect", &NSTabView::contentRect)
            .property("delegate", &NSTabView::delegate, &NSTabView::setDelegate)
            .build();
    return cls;
}

void NSTabView::addTabViewItem(const Item& item) { insertTabViewItem_atIndex(item, numberOfTabViewItems()); }

void NSTabView::insertTabViewItem_atIndex(const Item& item, NSInteger index) {
    if (!item) throw std::invalid_argument("a tab view item is required");
    // An index equal to the count is allowed and appends: with three items, 0 to 3 are valid.
    if (index < 0 || index > numberOfTabViewItems()) throw std::out_of_range("tab index out of range");
    auto me = std::static_pointer_cast<NSTabView>(self());
    if (auto owner = item->tabView()) {
        // An item already here keeps its place; inserting it again does not move it.
        if (owner == me) return;
        // An item belongs to one tab view at a time. The former owner drops it first and, if it
        // was selected there, chooses another.
        owner->removeTabViewItem(item);
    }
    items_.insert(items_.begin() + index, item);
    item->set_tab_view(me);
    changed("tabViewItems");
    // Selects the item when nothing is selected yet. If the delegate refuses, the tab view stays
    // without a selection and the next insertion tries with its own item.
    if (!selectedTabViewItem()) selectTabViewItem(item);
}

void NSTabView::removeTabViewItem(const Item& item) {
    auto it = std::find(items_.begin(), items_.end(), item);
    // Removing an item that is not here does nothing, and no change is announced.
    if (it == items_.end()) return;
    bool was_selected = selectedTabViewItem() == item;
    items_.erase(it);
    item->set_tab_view(nullptr);
    if (was_selected) {
        if (auto view = item->view(); view && view->superview().get() == this) view->removeFromSuperview();
        // Cleared first so that selectTabViewItem() does not treat the removed item as the
        // previous one. With A, B, C and B selected, removing B selects A, not its neighbour C; if
        // the delegate refuses A, nothing is selected.
        selected_.reset();
        if (!items_.empty()) selectTabViewItem(items_.front());
    }
    changed("tabViewItems");
}

// Compares by identity, not by label or identifier. A null item gives NSNotFound, since insertion
// keeps nulls out of the list; the next and previous actions rely on this when nothing is
// selected.
NSInteger NSTabView::indexOfTabViewItem(const Item& item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? NSNotFound : static_cast<NSInteger>(it - items_.begin());
}

// Identifiers need not be unique; the first match in tab order wins.
NSInteger NSTabView::indexOfTabViewItemWithIdentifier(const Value& identifier) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i]->identifier() == identifier) return static_cast<NSInteger>(i);
    return NSNotFound;
}

NSTabView::Item NSTabView::tabViewItemAtIndex(NSInteger index) const {
    if (index < 0 || index >= numberOfTabViewItems()) throw std::out_of_range("tab index out of range");
    return items_[static_cast<std::size_t>(index)];
}

void NSTabView::selectTabViewItem(const Item& item) {
    if (!item || indexOfTabViewItem(item) == NSNotFound) throw std::invalid_argument("the item is not one of this tab view's");
    auto previous = selectedTabViewItem();
    // Selecting the current item again asks and tells the delegate nothing.
    if (previous == item) return;
    auto d = delegate();
    Value me(self());
    // A delegate without this method counts as agreeing. A refusal returns before anything has
    // changed, so the old view stays in place.
    if (d && d->responds_to("tabView:shouldSelectTabViewItem:") &&
        !d->send("tabView:shouldSelectTabViewItem:", {me, Value(item)}).truthy())
        return;
    // The old view is removed only while it is still a child here; it may have been given to
    // another parent.
    if (previous)
        if (auto view = previous->view(); view && view->superview().get() == this) view->removeFromSuperview();
    selected_ = item;
    show(item);
    changed("selectedTabViewItem");
    // Told last, so the delegate already finds the new selection and its view in place.
    if (d && d->responds_to("tabView:didSelectTabViewItem:")) d->send("tabView:didSelectTabViewItem:", {me, Value(item)});
}

// Serves both to bring a view in and to fit it again, so it adds the view only when it is not yet
// a child. An item without a view leaves the content area empty.
void NSTabView::show(const Item& item) {
    auto view = item->view();
    if (!view) return;
    if (view->superview().get() != this) addSubview(view);
    view->setFrame(contentRect());
}

void NSTabView::selectTabViewItemAtIndex(NSInteger index) { selectTabViewItem(tabViewItemAtIndex(index)); }

void NSTabView::selectTabViewItemWithIdentifier(const Value& identifier) {
    NSInteger index = indexOfTabViewItemWithIdentifier(identifier);
    // Unlike the lookup, which returns NSNotFound, selecting by an unknown identifier is an error.
    if (index == NSNotFound) throw std::invalid_argument("no tab has the identifier " + identifier.describe());
    selectTabViewItemAtIndex(index);
}

void NSTabView::selectFirstTabViewItem(const Value&) {
    if (!items_.empty()) selectTabViewItem(items_.front());
}

void NSTabView::selectLastTabViewItem(const Value&) {
    if (!items_.empty()) selectTabViewItem(items_.back());
}

// Stops at the last tab without wrapping: with three tabs and index 2 selected, 3 < 3 fails and
// nothing happens. NSNotFound is tested first so that it is not used as an index.
void NSTabView::selectNextTabViewItem(const Value&) {
    NSInteger i = indexOfTabViewItem(selectedTabViewItem());
    if (i != NSNotFound && i + 1 < numberOfTabViewItems()) selectTabViewItemAtIndex(i + 1);
}

void NSTabView::selectPreviousTabViewItem(const Value&) {
    NSInteger i = indexOfTabViewItem(selectedTabViewItem());
    if (i != NSNotFound && i > 0) selectTabViewItemAtIndex(i - 1);
}

void NSTabView::setTabViewType(NSUInteger type) {
    type_ = type;
    // The strip may have moved to another side, so the visible view needs a new frame.
    if (auto item = selectedTabViewItem()) show(item);
    changed("tabViewType");
}

// Takes the strip off one side, limited to the view's own size so that the rest does not go below
// zero. For a 300 × 200 view with tabs on top and a strip s high, the result is (0, 0, 300, 200 −
// s), or (0, s, 300, 200 − s) when flipped, since y = 0 is then the top edge. Left and right
// strips do not depend on flipping.
CGRect NSTabView::contentRect() const {
    CGSize size = frame().size;
    double strip = std::min(kTabStripHeight, size.height);
    double side = std::min(kTabStripHeight, size.width);
    switch (type_) {
        case NSTopTabsBezelBorder:
            return isFlipped() ? CGRectMake(0, strip, size.width, size.height - strip) : CGRectMake(0, 0, size.width, size.height - strip);
        case NSBottomTabsBezelBorder:
            return isFlipped() ? CGRectMake(0, 0, size.width, size.height - strip) : CGRectMake(0, strip, size.width, size.height - strip);
        case NSLeftTabsBezelBorder:
            return CGRectMake(side, 0, size.width - side, size.height);
        case NSRightTabsBezelBorder:
            return CGRectMake(0, 0, size.width - side, size.height);
        // Types without a strip leave the whole area to the item's view.
        default:
            return CGRectMake(0, 0, size.width, size.height);
    }
}

void NSTabView::item_view_changed(NSTabViewItem& item, const std::shared_ptr<NSView>& old_view) {
    // The view of an unselected item is not on show; it is placed when its item is selected.
    if (selectedTabViewItem().get() != &item) return;
    if (old_view && old_view->superview().get() == this) old_view->removeFromSuperview();
    show(selectedTabViewItem());
}

void NSTabView::frame_size_changed(CGSize old_size) {
    NSView::frame_size_changed(old_size);
    // Only the selected item's view is fitted; the others get their frame in show() when their
    // turn comes.
    if (auto item = selectedTabViewItem()) show(item);
}

}  // namespace platform::appkit
