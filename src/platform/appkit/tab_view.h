// A tab view and its items: one item's view shows at a time, filling the content rectangle
// (the tab view without its strip of tabs, kTabStripHeight, on the side its type says).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/appkit/view.h"

namespace platform::appkit {

class NSTabView;

class NSTabViewItem : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSTabViewItem() = default;
    std::shared_ptr<NSTabViewItem> initWithIdentifier(const Value& identifier);

    const Value& identifier() const { return identifier_; }
    void setIdentifier(const Value& identifier);
    const std::string& label() const { return label_; }
    void setLabel(std::string label);
    const std::string& toolTip() const { return tool_tip_; }
    void setToolTip(std::string tip);
    std::shared_ptr<NSView> view() const { return view_; }
    // The item's view; when the item is the selected one, the new view shows at once.
    void setView(const std::shared_ptr<NSView>& view);
    std::shared_ptr<NSTabView> tabView() const { return tab_view_.lock(); }
    void set_tab_view(const std::shared_ptr<NSTabView>& tab_view) { tab_view_ = tab_view; }

private:
    Value identifier_;
    std::string label_;
    std::string tool_tip_;
    std::shared_ptr<NSView> view_;
    std::weak_ptr<NSTabView> tab_view_;
};

class NSTabView : public NSView {
    TESSALY_RUNTIME_CLASS
public:
    using Item = std::shared_ptr<NSTabViewItem>;

    NSTabView() = default;

    const std::vector<Item>& tabViewItems() const { return items_; }
    NSInteger numberOfTabViewItems() const { return static_cast<NSInteger>(items_.size()); }
    // The first item added is selected. An item of another tab view is taken from it first.
    void addTabViewItem(const Item& item);
    void insertTabViewItem_atIndex(const Item& item, NSInteger index);
    // Removing the selected item selects the first of the others.
    void removeTabViewItem(const Item& item);
    // NSNotFound when the tab view does not hold it.
    NSInteger indexOfTabViewItem(const Item& item) const;
    NSInteger indexOfTabViewItemWithIdentifier(const Value& identifier) const;
    // Out of range raises std::out_of_range.
    Item tabViewItemAtIndex(NSInteger index) const;

    Item selectedTabViewItem() const { return selected_.lock(); }
    // Asks the delegate's tabView:shouldSelectTabViewItem: first and tells its
    // tabView:didSelectTabViewItem: after.
    void selectTabViewItem(const Item& item);
    void selectTabViewItemAtIndex(NSInteger index);
    void selectTabViewItemWithIdentifier(const Value& identifier);
    void selectFirstTabViewItem(const Value& sender = Value());
    void selectLastTabViewItem(const Value& sender = Value());
    void selectNextTabViewItem(const Value& sender = Value());
    void selectPreviousTabViewItem(const Value& sender = Value());

    NSUInteger tabViewType() const { return type_; }
    void setTabViewType(NSUInteger type);
    // Where the selected item's view goes, in the tab view's coordinates.
    CGRect contentRect() const;
    runtime::Ref delegate() const { return delegate_.lock(); }
    void setDelegate(const runtime::Ref& delegate) { delegate_ = delegate; }

    // Called by an item whose view changed.
    void item_view_changed(NSTabViewItem& item, const std::shared_ptr<NSView>& old_view);

protected:
    void frame_size_changed(CGSize old_size) override;

private:
    std::vector<Item> items_;
    std::weak_ptr<NSTabViewItem> selected_;
    NSUInteger type_ = NSTopTabsBezelBorder;
    runtime::WeakRef delegate_;
    void show(const Item& item);
};

}  // namespace platform::appkit
