// Menus declared as trees: the root is a menu, add() turns titles into items (with a block, an
// item that opens a new submenu filled by the block), item() turns a title and options into an
// item. NSMenuHelpers, the helper layout of every menu, adds the words that set the item whose
// submenu is being filled, and the standard application, File, Window and Help menus.
#pragma once

#include <utility>

#include "dezize_riv/tree_layout.h"

namespace DezizeRiv {

class MenuLayout : public TreeLayout {
    TESSALY_RUNTIME_CLASS
public:
    using TreeLayout::TreeLayout;

    // The root menu, built on the first call.
    Value menu() { return view(); }

    void add_child(const Value& item);
    // Takes the item out of the menu that holds it.
    void remove_child(const Value& item);
    // A title (text or symbol) becomes a new menu of that title first.
    Value root(const Value& element, const Value& id = Value(), BlockArg block = {}) override;
    Value create(const Value& element, const Value& id = Value(), BlockArg block = {}) override;
    // An item from a title and the options action, keyEquivalent (or key) and
    // keyEquivalentModifierMask (or mask).
    Value item(const Value& title, const Value& options = Value());
    // Appends an item to the current menu: an item as it is; a menu as the submenu of a new
    // item with its title; a title as a new item, with a block also a new submenu that the
    // block fills. The second argument is an element id, or the options.
    Value add(const Value& element, const Value& id_or_options = Value(), const Value& options = Value(), BlockArg block = {});
    Value add(const Value& element, BlockArg block) { return add(element, Value(), Value(), std::move(block)); }
    Value add(const Value& element, const Value& id_or_options, BlockArg block) {
        return add(element, id_or_options, Value(), std::move(block));
    }

    // The item whose submenu the innermost add() block of this layout object is filling.
    const Value& menu_item() const { return menu_item_; }

protected:
    // An empty menu of the registered class (NSMenu by default).
    Value default_root() override;

    Value menu_item_;
};

class NSMenuHelpers : public MenuLayout {
    TESSALY_RUNTIME_CLASS
public:
    using MenuLayout::MenuLayout;

    // ---- the current item's words (inside an add() block): each returns its value
    // Titles the submenu being filled and the item that opens it.
    Value title(const Value& title);
    Value attributedTitle(const Value& title);
    Value attributed_title(const Value& title) { return attributedTitle(title); }
    Value state(const Value& state);
    Value tag(const Value& tag);
    Value keyEquivalentModifierMask(const Value& mask);
    Value key_equivalent_modifier_mask(const Value& mask) { return keyEquivalentModifierMask(mask); }

    // ---- standard menus and items, attached nowhere
    // The main bundle's "CFBundleName", or "".
    std::string app_name() const;
    // The title and options a menu or item word works with: a dictionary in the title's place
    // is the options (its title entry the title); a missing title is the default one; the
    // options are laid over the default options.
    static std::pair<Value, Value> _menu_title_and_options(const Value& title, const Value& options,
                                                           const Value& default_title = Value(),
                                                           const Value& default_options = Value());
    Value app_menu(const Value& title = Value(), const Value& options = Value());
    Value file_menu(const Value& title = Value(), const Value& options = Value());
    Value window_menu(const Value& title = Value(), const Value& options = Value());
    Value help_menu(const Value& title = Value(), const Value& options = Value());
    Value separator_item();

    Value about_item(const Value& title = Value(), const Value& options = Value());
    Value preferences_item(const Value& title = Value(), const Value& options = Value());
    Value services_item(const Value& title = Value(), const Value& options = Value());
    Value hide_item(const Value& title = Value(), const Value& options = Value());
    Value hide_others_item(const Value& title = Value(), const Value& options = Value());
    Value show_all_item(const Value& title = Value(), const Value& options = Value());
    Value quit_item(const Value& title = Value(), const Value& options = Value());
    Value new_item(const Value& title = Value(), const Value& options = Value());
    Value open_item(const Value& title = Value(), const Value& options = Value());
    Value close_item(const Value& title = Value(), const Value& options = Value());
    Value save_item(const Value& title = Value(), const Value& options = Value());
    Value save_as_item(const Value& title = Value(), const Value& options = Value());
    Value revert_to_save_item(const Value& title = Value(), const Value& options = Value());
    Value page_setup_item(const Value& title = Value(), const Value& options = Value());
    Value print_item(const Value& title = Value(), const Value& options = Value());
    Value minimize_item(const Value& title = Value(), const Value& options = Value());
    Value zoom_item(const Value& title = Value(), const Value& options = Value());
    Value bring_all_to_front_item(const Value& title = Value(), const Value& options = Value());
    Value help_item(const Value& title = Value(), const Value& options = Value());

private:
    Value current_item(const char* word) const;
    Value standard_item(const Value& title, const Value& options, const Value& default_title, const Value& default_options);
};

}  // namespace DezizeRiv
