// Menus and their items. A menu holds its items; an item knows the menu it is in (its owner,
// weakly) and holds its submenu, whose supermenu is that menu. An item belongs to one menu at a
// time and a menu hangs from one item at a time: a second owner is refused.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/appkit/attributed_string.h"
#include "platform/appkit/constants.h"
#include "platform/runtime/object.h"

namespace platform::appkit {

class NSMenu;

class NSMenuItem : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    NSMenuItem() = default;
    std::shared_ptr<NSMenuItem> initWithTitle_action_keyEquivalent(std::string title, const std::optional<std::string>& action,
                                                                   std::string key);
    // A new separator each time.
    static std::shared_ptr<NSMenuItem> separatorItem();

    bool isSeparatorItem() const { return separator_; }
    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    std::shared_ptr<NSAttributedString> attributedTitle() const { return attributed_title_; }
    // Also sets the plain title to the attributed title's text; nullptr drops it.
    void setAttributedTitle(const std::shared_ptr<NSAttributedString>& title);
    std::optional<std::string> action() const { return action_; }
    void setAction(const std::optional<std::string>& action);
    runtime::Ref target() const { return target_.lock(); }
    void setTarget(const runtime::Ref& target);
    const std::string& keyEquivalent() const { return key_; }
    void setKeyEquivalent(std::string key);
    // Command unless set otherwise.
    NSUInteger keyEquivalentModifierMask() const { return key_mask_; }
    void setKeyEquivalentModifierMask(NSUInteger mask);
    NSInteger state() const { return state_; }
    void setState(NSInteger state);
    NSInteger tag() const { return tag_; }
    void setTag(NSInteger tag);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    const std::string& toolTip() const { return tool_tip_; }
    void setToolTip(std::string tip);
    const Value& representedObject() const { return represented_; }
    void setRepresentedObject(const Value& object) { represented_ = object; }

    std::shared_ptr<NSMenu> submenu() const { return submenu_; }
    bool hasSubmenu() const { return submenu_ != nullptr; }
    // A menu that already hangs from another item is refused (std::invalid_argument).
    void setSubmenu(const std::shared_ptr<NSMenu>& submenu);
    // The menu the item is in.
    std::shared_ptr<NSMenu> menu() const { return menu_.lock(); }
    void set_menu(const std::shared_ptr<NSMenu>& menu);
    // The item whose submenu holds this item.
    std::shared_ptr<NSMenuItem> parentItem() const;

private:
    bool separator_ = false;
    std::string title_;
    std::shared_ptr<NSAttributedString> attributed_title_;
    std::optional<std::string> action_;
    runtime::WeakRef target_;
    std::string key_;
    NSUInteger key_mask_ = NSCommandKeyMask;
    NSInteger state_ = NSOffState;
    NSInteger tag_ = 0;
    bool enabled_ = true;
    bool hidden_ = false;
    std::string tool_tip_;
    Value represented_;
    std::shared_ptr<NSMenu> submenu_;
    std::weak_ptr<NSMenu> menu_;
    void did_change(std::string_view property);
};

class NSMenu : public runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    using Item = std::shared_ptr<NSMenuItem>;

    NSMenu() = default;
    std::shared_ptr<NSMenu> initWithTitle(std::string title);

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    const std::vector<Item>& itemArray() const { return items_; }
    NSInteger numberOfItems() const { return static_cast<NSInteger>(items_.size()); }
    // An item that is in another menu is refused (std::invalid_argument); one already here
    // is refused as well.
    void addItem(const Item& item);
    void insertItem_atIndex(const Item& item, NSInteger index);
    Item addItemWithTitle_action_keyEquivalent(std::string title, const std::optional<std::string>& action, std::string key);
    Item insertItemWithTitle_action_keyEquivalent_atIndex(std::string title, const std::optional<std::string>& action,
                                                          std::string key, NSInteger index);
    // An item that is not in this menu is left alone.
    void removeItem(const Item& item);
    void removeItemAtIndex(NSInteger index);
    void removeAllItems();
    // Out of range raises std::out_of_range.
    Item itemAtIndex(NSInteger index) const;
    Item itemWithTitle(const std::string& title) const;
    Item itemWithTag(NSInteger tag) const;
    // -1 when absent.
    NSInteger indexOfItem(const Item& item) const;
    NSInteger indexOfItemWithTitle(const std::string& title) const;
    NSInteger indexOfItemWithSubmenu(const std::shared_ptr<NSMenu>& submenu) const;
    bool autoenablesItems() const { return autoenables_; }
    void setAutoenablesItems(bool autoenables);
    // The menu whose item holds this one as submenu.
    std::shared_ptr<NSMenu> supermenu() const;
    // Sends the item's action to its target (or on the route of action.h); false when the
    // item is disabled or nothing answered. A menu that enables its items validates the item
    // first.
    bool performActionForItemAtIndex(NSInteger index);
    // Validation, for a menu that enables its items (autoenablesItems): each item is enabled
    // exactly when validate_item allows it. A presenter calls it before it shows the menu.
    void update();
    // An item with a submenu is enabled while the submenu holds an item (the Services menu,
    // which nothing fills on this desktop, stays disabled); an item with an action is enabled
    // when something would take the action now (action.h) and that receiver, if it answers
    // validateMenuItem:, agrees; anything else (separators, items without an action) is not.
    static bool validate_item(const std::shared_ptr<NSMenuItem>& item);
    // A key pressed with modifiers (NSCommandKeyMask, NSShiftKeyMask, ...): performs the
    // first visible item, in this menu or its submenus depth first, whose key equivalent it
    // is, once validated. An upper-case letter means the key with Shift, on either side; for
    // other characters Shift is part of the character and is not compared. False when no item
    // matches or the item is disabled.
    bool performKeyEquivalent(const std::string& key, NSUInteger modifiers);

    // Set by the item this menu hangs from.
    std::shared_ptr<NSMenuItem> parent_item() const { return parent_item_.lock(); }
    void set_parent_item(const std::shared_ptr<NSMenuItem>& item) { parent_item_ = item; }

private:
    std::string title_;
    std::vector<Item> items_;
    bool autoenables_ = true;
    std::weak_ptr<NSMenuItem> parent_item_;
};

// A key and its modifiers in the one form key equivalents are compared in: a letter in lower
// case, with Shift when it was upper case; any other character as it stands, without Shift
// (Shift is part of the character). Modifiers other than Shift, Control, Option and Command
// are dropped.
std::pair<std::string, NSUInteger> normal_key_equivalent(std::string key, NSUInteger modifiers);

}  // namespace platform::appkit
