/*
 * Builds menus as trees of items, keeps the links between menus and items, and turns a chosen item
 * or a pressed key into an action. Ownership runs downwards by shared pointers, from menu to items
 * and from item to submenu, while the links back up are weak and are set only by the insert,
 * remove and submenu calls. Edits that report themselves go through the item first and then its
 * menu. A key press is normalised, matched depth first, and then takes the same path as a choice
 * by index: validate, check the enabled flag, send the action.
 */
#include "platform/appkit/menu.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/appkit/action.h"
#include "platform/runtime/binding.h"

namespace platform::appkit {

using runtime::Class;
using runtime::ClassBuilder;

namespace {

// Unwraps an item passed through the runtime and turns a null one into an exception. This makes
// removeItem: and indexOfItem: stricter there than in C++, where a null item is simply not found.
NSMenu::Item item_arg(const Value& v) {
    auto item = runtime::from_value<NSMenu::Item>(v);
    if (!item) throw std::invalid_argument("a menu item is required");
    return item;
}

}  // namespace

// ---------------------------------------------------------------- NSMenuItem

const Class& NSMenuItem::runtime_class() {
    // The class is built once, on the first call, and the same reference is returned afterwards. A
    // method or property added to the C++ class can be reached by its selector only when it is
    // listed here.
    static const Class& cls =
        ClassBuilder<NSMenuItem>("NSMenuItem", runtime::Object::runtime_class())
            .class_method("separatorItem", [](const Class&) { return separatorItem(); })
            .method("initWithTitle:action:keyEquivalent:", &NSMenuItem::initWithTitle_action_keyEquivalent)
            .method("isSeparatorItem", &NSMenuItem::isSeparatorItem)
            .property("title", &NSMenuItem::title, &NSMenuItem::setTitle)
            .property("attributedTitle", &NSMenuItem::attributedTitle, &NSMenuItem::setAttributedTitle)
            .property("action", &NSMenuItem::action, &NSMenuItem::setAction)
            .property("target", &NSMenuItem::target, &NSMenuItem::setTarget)
            .property("keyEquivalent", &NSMenuItem::keyEquivalent, &NSMenuItem::setKeyEquivalent)
            .property("keyEquivalentModifierMask", &NSMenuItem::keyEquivalentModifierMask,
                      &NSMenuItem::setKeyEquivalentModifierMask)
            .property("state", &NSMenuItem::state, &NSMenuItem::setState)
            .property("tag", &NSMenuItem::tag, &NSMenuItem::setTag)
            .bool_property("enabled", &NSMenuItem::isEnabled, &NSMenuItem::setEnabled)
            .bool_property("hidden", &NSMenuItem::isHidden, &NSMenuItem::setHidden)
            .property("toolTip", &NSMenuItem::toolTip, &NSMenuItem::setToolTip)
            .property("representedObject", &NSMenuItem::representedObject, &NSMenuItem::setRepresentedObject)
            .property("submenu", &NSMenuItem::submenu, &NSMenuItem::setSubmenu)
            .method("hasSubmenu", &NSMenuItem::hasSubmenu)
            .method("menu", &NSMenuItem::menu)
            .method("parentItem", &NSMenuItem::parentItem)
            .build();
    return cls;
}

// Writes the fields directly, so unlike the setters it reports no change.
std::shared_ptr<NSMenuItem> NSMenuItem::initWithTitle_action_keyEquivalent(std::string title,
                                                                           const std::optional<std::string>& action,
                                                                           std::string key) {
    title_ = std::move(title);
    // An empty action is stored as no action. The code that validates and performs items tests
    // only whether an action is present, so an empty one would otherwise be looked up as a
    // selector.
    action_ = action && !action->empty() ? action : std::nullopt;
    key_ = std::move(key);
    return std::static_pointer_cast<NSMenuItem>(self());
}

std::shared_ptr<NSMenuItem> NSMenuItem::separatorItem() {
    auto item = std::make_shared<NSMenuItem>();
    item->separator_ = true;
    // validate_item also answers false for separators, so a later update keeps this flag as it is.
    item->enabled_ = false;
    return item;
}

// Reports the property on the item and then "items" on the menu holding it, so whoever follows the
// menu alone still learns of edits to its items. An item in no menu reports only on itself.
void NSMenuItem::did_change(std::string_view property) {
    changed(property);
    if (auto owner = menu()) owner->changed("items");
}

void NSMenuItem::setTitle(std::string title) {
    title_ = std::move(title);
    did_change("title");
}

void NSMenuItem::setAttributedTitle(const std::shared_ptr<NSAttributedString>& title) {
    attributed_title_ = title;
    // With nullptr the plain title keeps its last text, including text taken from an earlier
    // attributed title.
    if (title) title_ = title->string();
    did_change("attributedTitle");
}

void NSMenuItem::setAction(const std::optional<std::string>& action) {
    action_ = action && !action->empty() ? action : std::nullopt;
    did_change("action");
}

void NSMenuItem::setTarget(const runtime::Ref& target) {
    target_ = target;
    did_change("target");
}

void NSMenuItem::setKeyEquivalent(std::string key) {
    key_ = std::move(key);
    did_change("keyEquivalent");
}

void NSMenuItem::setKeyEquivalentModifierMask(NSUInteger mask) {
    key_mask_ = mask;
    did_change("keyEquivalentModifierMask");
}

void NSMenuItem::setState(NSInteger state) {
    state_ = state;
    did_change("state");
}

void NSMenuItem::setTag(NSInteger tag) {
    tag_ = tag;
    did_change("tag");
}

void NSMenuItem::setEnabled(bool enabled) {
    enabled_ = enabled;
    did_change("enabled");
}

void NSMenuItem::setHidden(bool hidden) {
    hidden_ = hidden;
    did_change("hidden");
}

void NSMenuItem::setToolTip(std::string tip) {
    tool_tip_ = std::move(tip);
    did_change("toolTip");
}

void NSMenuItem::setSubmenu(const std::shared_ptr<NSMenu>& submenu) {
    // Setting the submenu it already has changes nothing and reports nothing.
    if (submenu == submenu_) return;
    auto me = std::static_pointer_cast<NSMenuItem>(self());
    if (submenu) {
        // The check comes before any link is touched, so a refused menu leaves the item with its
        // old submenu. The link to the parent item is weak: a menu whose former item is gone
        // counts as free.
        if (auto other = submenu->parent_item(); other && other != me)
            throw std::invalid_argument("the menu \"" + submenu->title() + "\" already hangs from another item");
    }
    // The old submenu is released from this item first, so that it can be hung from another one
    // later.
    if (submenu_) submenu_->set_parent_item(nullptr);
    submenu_ = submenu;
    if (submenu_) submenu_->set_parent_item(me);
    did_change("submenu");
}

void NSMenuItem::set_menu(const std::shared_ptr<NSMenu>& menu) { menu_ = menu; }

// Goes up one level: from the item to its menu, then to the item that menu hangs from. Null for an
// item in no menu or in a top-level menu.
std::shared_ptr<NSMenuItem> NSMenuItem::parentItem() const {
    auto owner = menu();
    return owner ? owner->parent_item() : nullptr;
}

// ---------------------------------------------------------------- NSMenu

const Class& NSMenu::runtime_class() {
    static const Class& cls =
        ClassBuilder<NSMenu>("NSMenu", runtime::Object::runtime_class())
            .method("initWithTitle:", &NSMenu::initWithTitle)
            .property("title", &NSMenu::title, &NSMenu::setTitle)
            .method("itemArray", &NSMenu::itemArray)
            .method("items", &NSMenu::itemArray)
            .method("numberOfItems", &NSMenu::numberOfItems)
            .method("addItem:", [](NSMenu& m, const Value& item) { m.addItem(item_arg(item)); })
            .method("insertItem:atIndex:", [](NSMenu& m, const Value& item, NSInteger i) { m.insertItem_atIndex(item_arg(item), i); })
            .method("addItemWithTitle:action:keyEquivalent:", &NSMenu::addItemWithTitle_action_keyEquivalent)
            .method("insertItemWithTitle:action:keyEquivalent:atIndex:", &NSMenu::insertItemWithTitle_action_keyEquivalent_atIndex)
            .method("removeItem:", [](NSMenu& m, const Value& item) { m.removeItem(item_arg(item)); })
            .method("removeItemAtIndex:", &NSMenu::removeItemAtIndex)
            .method("removeAllItems", &NSMenu::removeAllItems)
            .method("itemAtIndex:", &NSMenu::itemAtIndex)
            .method("itemWithTitle:", &NSMenu::itemWithTitle)
            .method("itemWithTag:", &NSMenu::itemWithTag)
            .method("indexOfItem:", [](NSMenu& m, const Value& item) { return m.indexOfItem(item_arg(item)); })
            .method("indexOfItemWithTitle:", &NSMenu::indexOfItemWithTitle)
            .method("indexOfItemWithSubmenu:", &NSMenu::indexOfItemWithSubmenu)
            .property("autoenablesItems", &NSMenu::autoenablesItems, &NSMenu::setAutoenablesItems)
            .method("supermenu", &NSMenu::supermenu)
            .method("performActionForItemAtIndex:", &NSMenu::performActionForItemAtIndex)
            .method("update", &NSMenu::update)
            .build();
    return cls;
}

std::shared_ptr<NSMenu> NSMenu::initWithTitle(std::string title) {
    title_ = std::move(title);
    return std::static_pointer_cast<NSMenu>(self());
}

void NSMenu::setTitle(std::string title) {
    title_ = std::move(title);
    changed("title");
}

void NSMenu::addItem(const Item& item) { insertItem_atIndex(item, numberOfItems()); }

void NSMenu::insertItem_atIndex(const Item& item, NSInteger index) {
    if (!item) throw std::invalid_argument("a menu item is required");
    // The index may equal the count, which appends: with 3 items, 0 to 3 are accepted and 4
    // throws. All checks precede the insertion, so a refused item leaves the menu unchanged.
    if (index < 0 || index > numberOfItems()) throw std::out_of_range("menu index out of range");
    if (auto owner = item->menu())
        throw std::invalid_argument("the item \"" + item->title() + "\" is already in the menu \"" + owner->title() + "\"");
    items_.insert(items_.begin() + index, item);
    // Both directions of the link are in place before the change is reported.
    item->set_menu(std::static_pointer_cast<NSMenu>(self()));
    changed("items");
}

NSMenu::Item NSMenu::addItemWithTitle_action_keyEquivalent(std::string title, const std::optional<std::string>& action,
                                                           std::string key) {
    return insertItemWithTitle_action_keyEquivalent_atIndex(std::move(title), action, std::move(key), numberOfItems());
}

NSMenu::Item NSMenu::insertItemWithTitle_action_keyEquivalent_atIndex(std::string title, const std::optional<std::string>& action,
                                                                      std::string key, NSInteger index) {
    auto item = std::make_shared<NSMenuItem>();
    item->initWithTitle_action_keyEquivalent(std::move(title), action, std::move(key));
    insertItem_atIndex(item, index);
    return item;
}

void NSMenu::removeItem(const Item& item) {
    NSInteger index = indexOfItem(item);
    if (index >= 0) removeItemAtIndex(index);
}

void NSMenu::removeItemAtIndex(NSInteger index) {
    // This copy keeps the item alive after the erase, when its link to the menu still has to be
    // cleared. It also does the range check, which must come before the iterator arithmetic.
    Item item = itemAtIndex(index);
    items_.erase(items_.begin() + index);
    item->set_menu(nullptr);
    changed("items");
}

void NSMenu::removeAllItems() {
    // Items may be held elsewhere and outlive their removal. One still pointing at this menu would
    // be refused by insertItem_atIndex.
    for (const auto& item : items_) item->set_menu(nullptr);
    items_.clear();
    changed("items");
}

NSMenu::Item NSMenu::itemAtIndex(NSInteger index) const {
    if (index < 0 || index >= numberOfItems()) throw std::out_of_range("menu index out of range");
    return items_[static_cast<std::size_t>(index)];
}

NSMenu::Item NSMenu::itemWithTitle(const std::string& title) const {
    NSInteger i = indexOfItemWithTitle(title);
    return i < 0 ? nullptr : items_[static_cast<std::size_t>(i)];
}

NSMenu::Item NSMenu::itemWithTag(NSInteger tag) const {
    // The first match wins. Tags start at 0, so searching for 0 finds the first item whose tag was
    // never set, separators included.
    auto it = std::find_if(items_.begin(), items_.end(), [tag](const Item& i) { return i->tag() == tag; });
    return it == items_.end() ? nullptr : *it;
}

NSInteger NSMenu::indexOfItem(const Item& item) const {
    auto it = std::find(items_.begin(), items_.end(), item);
    return it == items_.end() ? -1 : static_cast<NSInteger>(it - items_.begin());
}

NSInteger NSMenu::indexOfItemWithTitle(const std::string& title) const {
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i->title() == title; });
    return it == items_.end() ? -1 : static_cast<NSInteger>(it - items_.begin());
}

NSInteger NSMenu::indexOfItemWithSubmenu(const std::shared_ptr<NSMenu>& submenu) const {
    // Without the test for null, a null argument would match the first item that has no submenu.
    auto it = std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return submenu && i->submenu() == submenu; });
    return it == items_.end() ? -1 : static_cast<NSInteger>(it - items_.begin());
}

void NSMenu::setAutoenablesItems(bool autoenables) { autoenables_ = autoenables; }

std::shared_ptr<NSMenu> NSMenu::supermenu() const {
    auto parent = parent_item();
    return parent ? parent->menu() : nullptr;
}

bool NSMenu::performActionForItemAtIndex(NSInteger index) {
    Item item = itemAtIndex(index);
    if (autoenables_) {
        // Validation runs before the enabled flag is read, so the decision rests on the current
        // state even if update was not called. When the menu does not enable its items itself, the
        // flag stands as last set.
        bool valid = validate_item(item);
        if (valid != item->isEnabled()) item->setEnabled(valid);
    }
    // An item that only opens a submenu can be enabled and still gives false here, as it has no
    // action to send.
    if (!item->isEnabled() || !item->action()) return false;
    return send_action(*item->action(), item->target(), item);
}

bool NSMenu::validate_item(const Item& item) {
    if (!item || item->isSeparatorItem()) return false;
    // The submenu counts only for an item without an action; an item with both is judged by its
    // action alone.
    if (!item->action()) return item->hasSubmenu() && item->submenu()->numberOfItems() > 0;
    runtime::Ref receiver = target_for_action(*item->action(), item->target(), item);
    if (!receiver) return false;
    // The receiver is asked only if it implements the method; one that does not accepts the item
    // by being found.
    if (receiver->responds_to("validateMenuItem:"))
        return runtime::from_value<bool>(receiver->send("validateMenuItem:", {Value(item)}));
    return true;
}

void NSMenu::update() {
    if (!autoenables_) return;
    for (const auto& item : items_) {
        // The flag is set only when it differs, because setEnabled reports a change on both the
        // item and the menu.
        bool valid = validate_item(item);
        if (valid != item->isEnabled()) item->setEnabled(valid);
    }
}

namespace {

constexpr NSUInteger kComparedModifiers = NSShiftKeyMask | NSControlKeyMask | NSAlternateKeyMask | NSCommandKeyMask;

}  // namespace

// Brings both sides of a comparison to one form. "S" with Command and "s" with Command and Shift
// both become "s" with Command and Shift, while "?" with Command and Shift becomes "?" with
// Command. Keys longer than one byte, such as a letter encoded in several bytes, take the second
// branch and lose Shift.
std::pair<std::string, NSUInteger> normal_key_equivalent(std::string key, NSUInteger modifiers) {
    modifiers &= kComparedModifiers;
    // The casts matter: the character functions are undefined for negative values, which a plain
    // char can hold.
    if (key.size() == 1 && std::isalpha(static_cast<unsigned char>(key[0]))) {
        if (std::isupper(static_cast<unsigned char>(key[0]))) {
            key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
            modifiers |= NSShiftKeyMask;
        }
    } else {
        modifiers &= ~NSShiftKeyMask;
    }
    return {std::move(key), modifiers};
}

bool NSMenu::performKeyEquivalent(const std::string& key, NSUInteger modifiers) {
    if (key.empty()) return false;
    auto pressed = normal_key_equivalent(key, modifiers);
    for (NSInteger i = 0; i < numberOfItems(); ++i) {
        const Item& item = items_[static_cast<std::size_t>(i)];
        if (item->isHidden()) continue;
        if (auto submenu = item->submenu()) {
            // The submenu performs its own match, so its own autoenabling setting applies. False
            // can mean no match or a match that was not performed; either way the search goes on
            // with the next item.
            if (submenu->performKeyEquivalent(key, modifiers)) return true;
            // The key equivalent of an item that has a submenu is never compared.
            continue;
        }
        if (item->keyEquivalent().empty() || normal_key_equivalent(item->keyEquivalent(), item->keyEquivalentModifierMask()) != pressed)
            continue;
        // The first match in this menu ends its search, even when the item is disabled and nothing
        // is sent.
        return performActionForItemAtIndex(i);
    }
    return false;
}

}  // namespace platform::appkit
