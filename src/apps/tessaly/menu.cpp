/*
 * Builds the application's menu bar and hands it to the application, and answers the menu command
 * that opens the logs folder. Each menu is made by a fill callback that adds its items, then
 * wrapped in an item that carries it as a submenu. Menus for the bar are appended to the shared
 * main_menu_ in the order they are built, while nested ones are made first and placed by the menu
 * that holds them. Items name their action as a selector string, and nearly all leave the target
 * to the responder chain.
 */
#include "tessaly/menu.h"

#include "platform/appkit/alert.h"
#include "platform/appkit/application.h"
#include "platform/services/bundle.h"
#include "platform/appkit/software_update.h"
#include "platform/services/workspace.h"
#include "platform/foundation/paths.h"

namespace tessaly {

using namespace platform::appkit;
using namespace platform::services;
namespace runtime = platform::runtime;

namespace {

// Replaces an item's modifier mask as a whole, which is why Command is listed along with Option.
constexpr NSUInteger kCommandOption = NSCommandKeyMask | NSAlternateKeyMask;

// Adds an item whose action goes along the responder chain; answers it for further settings.
std::shared_ptr<NSMenuItem> item(NSMenu& menu, std::string title, const char* action, std::string key = "") {
    // A null action becomes an absent one, since building a std::string from a null pointer is
    // undefined. Items that get their target or submenu afterwards are made this way.
    return menu.addItemWithTitle_action_keyEquivalent(std::move(title), action ? std::optional<std::string>(action) : std::nullopt,
                                                      std::move(key));
}

void separator(NSMenu& menu) { menu.addItem(NSMenuItem::separatorItem()); }

}  // namespace

// Runs the fill at once, before returning, so a callback may capture the caller's locals by
// reference. The title serves both the menu and the item that opens it. The item is not attached
// to anything yet: the caller decides where it goes.
std::shared_ptr<NSMenuItem> Menu::createMenu(const std::string& title, const Fill& fill) {
    auto menu = runtime::make<NSMenu>()->initWithTitle(title);
    if (fill) fill(*menu);
    auto entry = runtime::make<NSMenuItem>()->initWithTitle_action_keyEquivalent(title, std::nullopt, "");
    entry->setSubmenu(menu);
    return entry;
}

// Needs main_menu_ to be set, which buildMenu does before its first call. The entry is answered so
// that the caller can reach its submenu.
std::shared_ptr<NSMenuItem> Menu::addMenu(const std::string& title, const Fill& fill) {
    auto entry = createMenu(title, fill);
    main_menu_->addItem(entry);
    return entry;
}

std::shared_ptr<NSMenu> Menu::buildMenu() {
    // A fresh bar on each call, so building again does not append to the earlier menus.
    main_menu_ = runtime::make<NSMenu>();
    const std::string app_name = NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleName").string_or();

    // The three nested menus are made ahead with createMenu, which keeps them off the bar; the
    // Edit menu below takes them in as ready items.
    auto find = createMenu("Find", [](NSMenu& m) {
        item(m, "Find...", "performFindPanelAction:", "f");
        item(m, "Find Next", "performFindPanelAction:", "g");
        item(m, "Find Previous", "performFindPanelAction:", "G");
        item(m, "Use Selection for Find", "performFindPanelAction:", "e");
        item(m, "Jump to Selection", "centerSelectionInVisibleArea:", "j");
    });
    auto spelling = createMenu("Spelling and Grammar", [](NSMenu& m) {
        item(m, "Show Spelling and Grammar", "showGuessPanel:", ":");
        item(m, "Check Document Now", "checkSpelling:", ";");
        separator(m);
        item(m, "Check Spelling While Typing", "toggleContinuousSpellChecking:");
        item(m, "Check Grammar With Spelling", "toggleGrammarChecking:");
        item(m, "Correct Spelling Automatically", "toggleAutomaticSpellingCorrection:");
    });
    auto speech = createMenu("Speech", [](NSMenu& m) {
        item(m, "Start Speaking", "startSpeaking:");
        item(m, "Stop Speaking", "stopSpeaking:");
    });

    addMenu(app_name, [&](NSMenu& m) {
        item(m, "About " + app_name, "orderFrontStandardAboutPanel:");
        separator(m);
        item(m, "Preferences", "openPreferences:", ",");
        separator(m);
        // Made without an action, then tied to an updater object of its own, so this command does
        // not depend on what the responder chain holds.
        auto updates = item(m, "Check for updates\xE2\x80\xA6", nullptr);
        updates->setTarget(SoftwareUpdater::runtime_class().make());
        updates->setAction("checkForUpdates:");
        item(m, "Uninstall\xE2\x80\xA6", "uninstall:");
        auto services = item(m, "Services", nullptr);
        // The same empty menu is hung under the item and registered with the application, so
        // whatever is put into the registered menu appears under "Services".
        auto services_menu = runtime::make<NSMenu>();
        services->setSubmenu(services_menu);
        NSApp()->setServicesMenu(services_menu);
        separator(m);
        item(m, "Hide " + app_name, "hide:", "h");
        item(m, "Hide Others", "hideOtherApplications:", "H")->setKeyEquivalentModifierMask(kCommandOption);
        item(m, "Show All", "unhideAllApplications:");
        separator(m);
        item(m, "Quit " + app_name, "terminate:", "q");
    });
    addMenu("File", [](NSMenu& m) {
        item(m, "New", "newDocument:", "n");
        item(m, "Open\xE2\x80\xA6", "openDocument:", "o");
        separator(m);
        item(m, "Close", "performClose:", "w");
        item(m, "Save\xE2\x80\xA6", "saveDocument:", "s");
        item(m, "Revert to Saved", "revertDocumentToSaved:");
    });
    addMenu("Edit", [&](NSMenu& m) {
        item(m, "Undo", "undo:", "z");
        // A capital letter is AppKit's way of adding Shift: "Z" is Shift-Command-Z, against plain
        // Command-Z for Undo.
        item(m, "Redo", "redo:", "Z");
        separator(m);
        item(m, "Cut", "cut:", "x");
        item(m, "Copy", "copy:", "c");
        item(m, "Paste", "paste:", "v");
        item(m, "Paste and Match Style", "pasteAsPlainText:", "V")->setKeyEquivalentModifierMask(kCommandOption);
        item(m, "Delete", "delete:");
        item(m, "Select All", "selectAll:", "a");
        separator(m);
        m.addItem(find);
        m.addItem(spelling);
        m.addItem(speech);
    });
    addMenu("View", [](NSMenu& m) {
        item(m, "Show Toolbar", "toggleToolbarShown:", "t")->setKeyEquivalentModifierMask(kCommandOption);
        item(m, "Customize Toolbar\xE2\x80\xA6", "runToolbarCustomizationPalette:");
    });
    // The entry is kept because its submenu is registered as the application's windows menu just
    // after; Help is handled likewise.
    auto window = addMenu("Window", [](NSMenu& m) {
        item(m, "Minimize", "performMiniaturize:", "m");
        item(m, "Zoom", "performZoom:");
        separator(m);
        item(m, "View Logs", "open_logs_folder:", "l");
        separator(m);
        item(m, "Bring All To Front", "arrangeInFront:");
    });
    NSApp()->setWindowsMenu(window->submenu());
    auto help = addMenu("Help", [&](NSMenu& m) { item(m, app_name + " Help", "showHelp:", "?"); });
    NSApp()->setHelpMenu(help->submenu());

    // The bar is installed last, when every menu is already in it.
    NSApp()->setMainMenu(main_menu_);
    return main_menu_;
}

// An action method reached by its name from "View Logs" in the Window menu; the argument is not
// used.
void Menu::open_logs_folder(const platform::Value&) {
    const std::string folder = platform::paths::log_folder() + "/";
    // The desktop's file manager, through xdg-open; when it cannot show the folder, the
    // administrator is told where the logs are and why they did not open.
    NSWorkspace::sharedWorkspace()->openFile_withApplication(folder, "Finder", [folder](bool opened, const std::string& why_not) {
        // Success is silent; only a failure raises the alert, whose text joins the folder and the
        // reason as "folder: reason."
        if (opened) return;
        auto alert = runtime::make<NSAlert>();
        alert->setAlertStyle(NSWarningAlertStyle);
        alert->setMessageText("The logs folder could not be opened.");
        alert->setInformativeText(folder + ": " + why_not + ".");
        alert->runModal();
    });
}

}  // namespace tessaly
