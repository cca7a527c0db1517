/*
 * Builds menus by sending messages to platform menus and items, and keeps track of which item's
 * submenu is being filled. Words called by name pass through small adapters that check the
 * argument count and fill in nil for what was left out. Titles and options flow through one merge
 * step into item(), which makes the platform item, and add() attaches it to the current menu. The
 * standard menus are tables of item words run through the same add(). The words that change an
 * item depend on add() having set menu_item_, so they work just while its block runs.
 */
#include "dezize_riv/menu_layout.h"

#include <functional>
#include <stdexcept>

#include "platform/services/bundle.h"
#include "platform/appkit/menu.h"

namespace DezizeRiv {

using platform::runtime::ArgumentError;
using platform::runtime::ClassBuilder;
namespace runtime = platform::runtime;
namespace appkit = platform::appkit;
namespace services = platform::services;

namespace {

// The arguments of a word that takes an optional title and optional options.
std::pair<Value, Value> title_and_options(const Args& args, const char* word) {
    // Left-out arguments come back as nil, which the item and menu words read as "use the
    // default".
    if (args.size() > 2)
        throw ArgumentError("wrong number of arguments (given " + std::to_string(args.size()) + ", expected 0..2) for " + word);
    return {args.size() > 0 ? args[0] : Value(), args.size() > 1 ? args[1] : Value()};
}

Value new_menu(const Value& title) {
    return runtime::send(runtime::send(appkit::NSMenu::runtime_class().value(), "alloc"), "initWithTitle:", {title});
}

// Tells text that still has to become a menu from an element that already exists.
bool is_title(const Value& element) { return element.is_string() || element.is_symbol(); }

}  // namespace

// ---------------------------------------------------------------- MenuLayout

const Class& MenuLayout::runtime_class() {
    // Words with optional arguments or a block go through lambdas: a member pointer does not carry
    // C++ default arguments, so the lambda checks the count and supplies nil itself.
    static const Class& cls =
        ClassBuilder<MenuLayout>("DezizeRiv::MenuLayout", TreeLayout::runtime_class())
            .method("menu", &MenuLayout::menu)
            .method("default_root", &MenuLayout::default_root)
            .method("add_child", &MenuLayout::add_child)
            .method("remove_child", &MenuLayout::remove_child)
            .method("root",
                    [](MenuLayout& l, const Args& args, const Block& b) -> Value {
                        if (args.empty() || args.size() > 2) throw ArgumentError("wrong number of arguments for root");
                        return l.root(args[0], args.size() > 1 ? args[1] : Value(), b);
                    })
            .method("create",
                    [](MenuLayout& l, const Args& args, const Block& b) -> Value {
                        if (args.empty() || args.size() > 2) throw ArgumentError("wrong number of arguments for create");
                        return l.create(args[0], args.size() > 1 ? args[1] : Value(), b);
                    })
            .method("item",
                    [](MenuLayout& l, const Args& args) -> Value {
                        if (args.empty() || args.size() > 2) throw ArgumentError("wrong number of arguments for item");
                        return l.item(args[0], args.size() > 1 ? args[1] : Value());
                    })
            .method("add",
                    [](MenuLayout& l, const Args& args, const Block& b) -> Value {
                        if (args.empty() || args.size() > 3) throw ArgumentError("wrong number of arguments for add");
                        return l.add(args[0], args.size() > 1 ? args[1] : Value(), args.size() > 2 ? args[2] : Value(), b);
                    })
            .build();
    return cls;
}

// A layout class with no registered element class falls back to a plain NSMenu.
Value MenuLayout::default_root() {
    const Class* cls = targets(isa());
    if (!cls) cls = &appkit::NSMenu::runtime_class();
    return runtime::send(runtime::send(cls->value(), "alloc"), "init");
}

void MenuLayout::add_child(const Value& item) { send_one(target(), "addItem:", item); }

void MenuLayout::remove_child(const Value& item) {
    // Removal runs with the root menu current; an item deeper down belongs to its own menu.
    Value owner = runtime::send(item, "menu");
    // An item that sits in no menu answers nil, and there is nothing to remove.
    if (!owner.is_nil()) runtime::send(owner, "removeItem:", {item});
}

// Converts the title before the base class sees it, so TreeLayout handles nothing but elements; an
// existing menu passes through as it is.
Value MenuLayout::root(const Value& element, const Value& id, BlockArg block) {
    return TreeLayout::root(is_title(element) ? new_menu(element) : element, id, std::move(block));
}

Value MenuLayout::create(const Value& element, const Value& id, BlockArg block) {
    return TreeLayout::create(is_title(element) ? new_menu(element) : element, id, std::move(block));
}

// Turns the options into the arguments of the platform initializer. Options that are not a
// dictionary count as none, so nil is fine.
Value MenuLayout::item(const Value& title, const Value& options) {
    Value opts = options.is_dictionary() ? options : Value::dictionary();
    Value action = opts.get("action");
    // The long name wins as soon as it is present, whatever its value: {keyEquivalent: nil, key:
    // "q"} does not fall back to "q".
    Value key = opts.contains("keyEquivalent") ? opts.get("keyEquivalent") : opts.contains("key") ? opts.get("key") : Value("");
    // The platform initializer needs a string here, so a nil or false key is replaced by one.
    if (!key.truthy()) key = Value("");
    Value made = runtime::send(runtime::send(appkit::NSMenuItem::runtime_class().value(), "alloc"),
                               "initWithTitle:action:keyEquivalent:", {title, action, key});
    Value mask = opts.contains("keyEquivalentModifierMask") ? opts.get("keyEquivalentModifierMask") : opts.get("mask");
    // Without a mask the item keeps the modifier the platform gave it.
    if (!mask.is_nil()) runtime::send(made, "setKeyEquivalentModifierMask:", {mask});
    return made;
}

// Works in four steps: sort the arguments, make the item and perhaps its submenu, attach the item
// to the current menu, then run the block with the submenu current. Returns the submenu when there
// is one, else the item.
Value MenuLayout::add(const Value& element, const Value& id_or_options, const Value& options, BlockArg block) {
    Value id;
    Value opts;
    // A dictionary in second place is the options, and the third argument is then not read; such a
    // call has no id.
    if (id_or_options.is_dictionary()) {
        opts = id_or_options;
    } else {
        id = id_or_options;
        opts = options.is_nil() ? Value::dictionary() : options;
    }
    Value item_made;
    Value submenu;
    Value result;
    // A ready item or menu is recognised by its class; whatever is neither is taken as a title.
    if (runtime::as<appkit::NSMenuItem>(element)) {
        item_made = element;
        result = element;
    } else if (runtime::as<appkit::NSMenu>(element)) {
        // The options go to the new item that opens the menu, not to the menu itself.
        item_made = item(runtime::send(element, "title"), opts);
        runtime::send(item_made, "setSubmenu:", {element});
        submenu = element;
        result = element;
    } else {
        item_made = item(element, opts);
        if (block) {
            // No id is passed here, since the id is given to the result at the end. A symbol is
            // turned into its text first, so the menu gets a string as its title.
            submenu = create(element.is_symbol() ? Value(element.as_symbol().name) : element);
            runtime::send(item_made, "setSubmenu:", {submenu});
            result = submenu;
        } else {
            result = item_made;
        }
    }
    // Has to happen before the block runs: here the current menu is still the outer one, the one
    // the item belongs to. The word is called by name, through the runtime.
    apply("add_child", {item_made});
    if (!submenu.is_nil() && block) {
        // Puts the previous item back when the block ends, also when it throws. With "Recent"
        // added inside the block of "File", menu_item_ goes File, Recent, and File again, so a
        // later title or state in the outer block still reaches the File item.
        struct Back {
            Value& field;
            Value saved;
            ~Back() { field = saved; }
        } back{menu_item_, menu_item_};
        menu_item_ = item_made;
        context(submenu, std::move(block));
    }
    // The result is an element by now, not a title, so this gives it the id without making a
    // second menu.
    if (!id.is_nil()) create(result, id);
    return result;
}

// ---------------------------------------------------------------- NSMenuHelpers: the item words

Value NSMenuHelpers::current_item(const char* word) const {
    // Throws rather than ignoring the call, because outside a block of add() there is no item to
    // change. The word's name goes into the message.
    if (menu_item_.is_nil())
        throw std::logic_error(std::string("'") + word +
                               "' sets the item whose submenu is being filled, and there is none: say it inside the block of 'add'");
    return menu_item_;
}

Value NSMenuHelpers::title(const Value& title) {
    // Fetched before anything is sent, so that a call outside a block throws with the menu's title
    // untouched.
    Value item = current_item("title");
    runtime::send(target(), "setTitle:", {title});
    runtime::send(item, "setTitle:", {title});
    return title;
}

Value NSMenuHelpers::attributedTitle(const Value& title) {
    Value item = current_item("attributedTitle");
    // A menu's title is plain text, while its item can show the attributes. The text comes from
    // the title's own "string" if it has one, else from its text form.
    Value text = runtime::responds_to(title, "string") ? runtime::send(title, "string") : Value(title.to_text());
    runtime::send(target(), "setTitle:", {text});
    runtime::send(item, "setAttributedTitle:", {title});
    return title;
}

// Changes the item alone, as tag and keyEquivalentModifierMask do; the submenu being filled has no
// part in it.
Value NSMenuHelpers::state(const Value& state) {
    runtime::send(current_item("state"), "setState:", {state});
    return state;
}

Value NSMenuHelpers::tag(const Value& tag) {
    runtime::send(current_item("tag"), "setTag:", {tag});
    return tag;
}

Value NSMenuHelpers::keyEquivalentModifierMask(const Value& mask) {
    runtime::send(current_item("keyEquivalentModifierMask"), "setKeyEquivalentModifierMask:", {mask});
    return mask;
}

// ---------------------------------------------------------------- NSMenuHelpers: standard menus

std::string NSMenuHelpers::app_name() const {
    Value name = services::NSBundle::mainBundle()->infoDictionary().get("CFBundleName");
    return name.is_nil() ? std::string() : name.to_text();
}

// For example, with the default title "Quit X" and defaults {action: "terminate:", key: "q"}, the
// title argument {title: "Bye", key: "x"} gives "Bye" and {action: "terminate:", key: "x", title:
// "Bye"}. The title entry stays among the options, where item() does not read it.
std::pair<Value, Value> NSMenuHelpers::_menu_title_and_options(const Value& title, const Value& options,
                                                               const Value& default_title, const Value& default_options) {
    Value t = title;
    Value given = options;
    if (title.is_dictionary()) {
        // A dictionary in the title's place replaces the options argument altogether; the two are
        // not merged.
        given = title;
        t = title.get("title");
    }
    if (!t.truthy()) t = default_title;
    // Works on a copy, so the caller's defaults stay as they were.
    Value merged = default_options.is_dictionary() ? default_options.copy() : Value::dictionary();
    if (given.is_dictionary())
        for (const auto& [key, value] : given.entries()) merged.set(key, value);
    return {t, merged};
}

// Shared path of the ready-made items: their wording and action are defaults that the caller may
// override one entry at a time.
Value NSMenuHelpers::standard_item(const Value& title, const Value& options, const Value& default_title,
                                   const Value& default_options) {
    auto [t, opts] = _menu_title_and_options(title, options, default_title, default_options);
    return item(t, opts);
}

Value NSMenuHelpers::separator_item() {
    return runtime::send(appkit::NSMenuItem::runtime_class().value(), "separatorItem");
}

namespace {

// Held as a long to fit options_of, where a negative mask means that none was given.
constexpr long kHideOthersMask = static_cast<long>(appkit::NSCommandKeyMask | appkit::NSAlternateKeyMask);

// Leaves out what is null or negative, so item() sees a missing entry instead of an empty one. The
// short names key and mask are used because item() looks for the long ones first: a caller's
// keyEquivalent beats the default key, and a caller's key replaces it in the merge.
Value options_of(const char* action, const char* key = nullptr, long mask = -1) {
    Value out = Value::dictionary();
    if (action) out.set("action", action);
    if (key) out.set("key", key);
    if (mask >= 0) out.set("mask", mask);
    return out;
}

}  // namespace

Value NSMenuHelpers::about_item(const Value& t, const Value& o) {
    return standard_item(t, o, "About " + app_name(), options_of("orderFrontStandardAboutPanel:"));
}
Value NSMenuHelpers::preferences_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Preferences", options_of("openPreferences:", ","));
}
// Has no defaults at all, so the item has no action unless the options name one.
Value NSMenuHelpers::services_item(const Value& t, const Value& o) { return standard_item(t, o, "Services", Value()); }
Value NSMenuHelpers::hide_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Hide " + app_name(), options_of("hide:", "h"));
}
// Shares the key "h" with hide_item; the mask with the Alternate key keeps the two shortcuts
// apart.
Value NSMenuHelpers::hide_others_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Hide Others", options_of("hideOtherApplications:", "h", kHideOthersMask));
}
Value NSMenuHelpers::show_all_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Show All", options_of("unhideAllApplications:"));
}
Value NSMenuHelpers::quit_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Quit " + app_name(), options_of("terminate:", "q"));
}
Value NSMenuHelpers::new_item(const Value& t, const Value& o) { return standard_item(t, o, "New", options_of("newDocument:", "n")); }
Value NSMenuHelpers::open_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Open\xE2\x80\xA6", options_of("openDocument:", "o"));
}
Value NSMenuHelpers::close_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Close", options_of("performClose:", "w"));
}
Value NSMenuHelpers::save_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Save\xE2\x80\xA6", options_of("saveDocument:", "s"));
}
// The capital "S" stands for Shift on this platform, which separates the shortcut from save_item's
// "s". Page Setup's "P" and Print's "p" differ in the same way.
Value NSMenuHelpers::save_as_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Save as\xE2\x80\xA6", options_of("saveDocumentAs:", "S"));
}
Value NSMenuHelpers::revert_to_save_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Revert to Saved", options_of("revertDocumentToSaved:"));
}
Value NSMenuHelpers::page_setup_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Page Setup\xE2\x80\xA6", options_of("runPageLayout:", "P"));
}
Value NSMenuHelpers::print_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Print\xE2\x80\xA6", options_of("printDocument:", "p"));
}
Value NSMenuHelpers::minimize_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Minimize", options_of("performMiniaturize:", "m"));
}
// The same action as Minimize, as the menu was first made.
Value NSMenuHelpers::zoom_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Zoom", options_of("performMiniaturize:"));
}
Value NSMenuHelpers::bring_all_to_front_item(const Value& t, const Value& o) {
    return standard_item(t, o, "Bring All To Front", options_of("arrangeInFront:"));
}
// Here the application name comes first, unlike in the About, Hide and Quit titles.
Value NSMenuHelpers::help_item(const Value& t, const Value& o) {
    return standard_item(t, o, app_name() + " Help", options_of("showHelp:", "?"));
}

namespace {

using ItemWord = Value (NSMenuHelpers::*)(const Value&, const Value&);

// One row of a standard menu: an item word and the exclusion key that drops it, or a
// separator (no word), which belongs to the rows since the previous separator and goes only
// when every one of their keys is excluded.
struct Row {
    // Null marks a separator row; its key is then not read.
    ItemWord word;
    const char* key;
};

bool excluded(const Value& list, std::string_view key) {
    for (const Value& member : list.items())
        if (is_sym(member, key)) return true;
    return false;
}

// Brings the exclude entry into list form: nil becomes an empty list, a single key such as quit
// becomes [quit], and an array is used as it is.
Value exclusion_list(const Value& options) {
    Value entry = options.get("exclude");
    if (entry.is_nil()) return Value::array();
    if (entry.is_array()) return entry;
    return Value::array({entry});
}

}  // namespace

namespace {

// Makes a detached menu and fills it from the rows. create() runs the block with the new menu
// current, so the plain add() calls inside land in it. The options given here serve the menu and
// its exclusions and are not passed on to the items.
Value standard_menu(NSMenuHelpers& helpers, const Value& title, const Value& options, const Value& default_title,
                    const std::vector<Row>& rows, bool exclusions_apply) {
    auto [t, opts] = NSMenuHelpers::_menu_title_and_options(title, options, default_title, Value::dictionary());
    Value exclude = exclusions_apply ? exclusion_list(opts) : Value::array();
    // The rows are captured by reference, which relies on the callers' tables being static; the
    // exclusion list is held by value.
    return helpers.create(t, Value(), [&helpers, &rows, exclude] {
        // Starts true and returns to true after each separator, so a group without a kept row
        // counts as excluded. App menu with prefs excluded: About is kept and its separator added;
        // Preferences is dropped and the separator after it skipped; Services follows. Two
        // separators in a row are avoided that way, and excluding about leaves none at the top.
        bool group_all_excluded = true;
        for (const Row& row : rows) {
            if (row.word) {
                bool drop = excluded(exclude, row.key);
                group_all_excluded = group_all_excluded && drop;
                // Two nil arguments make the item word use its own default title and options.
                if (!drop) helpers.add((helpers.*row.word)(Value(), Value()));
            } else {
                if (!group_all_excluded) helpers.add(helpers.separator_item());
                group_all_excluded = true;
            }
        }
    });
}

}  // namespace

// Hide and Hide Others share the key "hide", so one exclusion drops both. They form the last group
// together with Show All and Quit, and no separator closes it.
Value NSMenuHelpers::app_menu(const Value& title, const Value& options) {
    static const std::vector<Row> rows = {
        {&NSMenuHelpers::about_item, "about"},       {nullptr, nullptr},
        {&NSMenuHelpers::preferences_item, "prefs"}, {nullptr, nullptr},
        {&NSMenuHelpers::services_item, "services"}, {nullptr, nullptr},
        {&NSMenuHelpers::hide_item, "hide"},         {&NSMenuHelpers::hide_others_item, "hide"},
        {&NSMenuHelpers::show_all_item, "show"},     {&NSMenuHelpers::quit_item, "quit"},
    };
    // The default title is looked up at each call, unlike the static table of rows.
    return standard_menu(*this, title, options, Value(app_name()), rows, true);
}

// Its three groups are new and open; close, save and revert; page_setup and print. Excluding both
// new and open also drops the first separator.
Value NSMenuHelpers::file_menu(const Value& title, const Value& options) {
    static const std::vector<Row> rows = {
        {&NSMenuHelpers::new_item, "new"},
        {&NSMenuHelpers::open_item, "open"},
        {nullptr, nullptr},
        {&NSMenuHelpers::close_item, "close"},
        {&NSMenuHelpers::save_item, "save"},
        {&NSMenuHelpers::revert_to_save_item, "revert"},
        {nullptr, nullptr},
        {&NSMenuHelpers::page_setup_item, "page_setup"},
        {&NSMenuHelpers::print_item, "print"},
    };
    return standard_menu(*this, title, options, Value("File"), rows, true);
}

Value NSMenuHelpers::window_menu(const Value& title, const Value& options) {
    static const std::vector<Row> rows = {
        {&NSMenuHelpers::minimize_item, "minimize"},
        {&NSMenuHelpers::zoom_item, "zoom"},
        {nullptr, nullptr},
        {&NSMenuHelpers::bring_all_to_front_item, "bring_all_to_front"},
    };
    return standard_menu(*this, title, options, Value("Window"), rows, true);
}

// Passes false for the exclusions, so an exclude entry has no effect and the Help item is present
// regardless.
Value NSMenuHelpers::help_menu(const Value& title, const Value& options) {
    static const std::vector<Row> rows = {{&NSMenuHelpers::help_item, "help"}};
    return standard_menu(*this, title, options, Value("Help"), rows, false);
}

// Registers the words in two ways: those with a fixed signature directly, and the menu and item
// words, which share one signature, from a table.
const Class& NSMenuHelpers::runtime_class() {
    static const Class& cls = []() -> const Class& {
        ClassBuilder<NSMenuHelpers> b("DezizeRiv::NSMenuHelpers", MenuLayout::runtime_class());
        b.method("title", &NSMenuHelpers::title)
            .method("attributedTitle", &NSMenuHelpers::attributedTitle)
            .method("attributed_title", &NSMenuHelpers::attributed_title)
            .method("state", &NSMenuHelpers::state)
            .method("tag", &NSMenuHelpers::tag)
            .method("keyEquivalentModifierMask", &NSMenuHelpers::keyEquivalentModifierMask)
            .method("key_equivalent_modifier_mask", &NSMenuHelpers::key_equivalent_modifier_mask)
            .method("app_name", &NSMenuHelpers::app_name)
            .method("separator_item", &NSMenuHelpers::separator_item)
            .method("_menu_title_and_options", [](NSMenuHelpers&, const Args& args) -> Value {
                // The two defaults may be left out and are then nil. The C++ pair goes back to the
                // caller as an array of title and options.
                if (args.size() < 2 || args.size() > 4) throw ArgumentError("wrong number of arguments for _menu_title_and_options");
                auto [t, o] = _menu_title_and_options(args[0], args[1], args.size() > 2 ? args[2] : Value(),
                                                      args.size() > 3 ? args[3] : Value());
                return Value::array({t, o});
            });
        // A new menu or item word needs a row here to be callable by name; declaring the method is
        // not enough.
        static const std::pair<const char*, ItemWord> words[] = {
            {"app_menu", &NSMenuHelpers::app_menu},
            {"file_menu", &NSMenuHelpers::file_menu},
            {"window_menu", &NSMenuHelpers::window_menu},
            {"help_menu", &NSMenuHelpers::help_menu},
            {"about_item", &NSMenuHelpers::about_item},
            {"preferences_item", &NSMenuHelpers::preferences_item},
            {"services_item", &NSMenuHelpers::services_item},
            {"hide_item", &NSMenuHelpers::hide_item},
            {"hide_others_item", &NSMenuHelpers::hide_others_item},
            {"show_all_item", &NSMenuHelpers::show_all_item},
            {"quit_item", &NSMenuHelpers::quit_item},
            {"new_item", &NSMenuHelpers::new_item},
            {"open_item", &NSMenuHelpers::open_item},
            {"close_item", &NSMenuHelpers::close_item},
            {"save_item", &NSMenuHelpers::save_item},
            {"save_as_item", &NSMenuHelpers::save_as_item},
            {"revert_to_save_item", &NSMenuHelpers::revert_to_save_item},
            {"page_setup_item", &NSMenuHelpers::page_setup_item},
            {"print_item", &NSMenuHelpers::print_item},
            {"minimize_item", &NSMenuHelpers::minimize_item},
            {"zoom_item", &NSMenuHelpers::zoom_item},
            {"bring_all_to_front_item", &NSMenuHelpers::bring_all_to_front_item},
            {"help_item", &NSMenuHelpers::help_item},
        };
        for (const auto& [name, word] : words) {
            // Plain copies for the lambda to capture, since it is called long after the loop has
            // ended. The name is kept for the message about a wrong argument count.
            const char* n = name;
            ItemWord w = word;
            b.method(n, [n, w](NSMenuHelpers& h, const Args& args, const Block&) {
                auto [title, options] = title_and_options(args, n);
                return (h.*w)(title, options);
            });
        }
        const Class& c = b.build();
        // Ties the finished class to NSMenu, which makes it the helper layout for menus;
        // default_root looks up the same tie.
        targets(c, appkit::NSMenu::runtime_class());
        return c;
    }();
    return cls;
}

}  // namespace DezizeRiv
