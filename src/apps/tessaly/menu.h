// The application's menu bar, built in code: the application menu, File, Edit (with its Find,
// Spelling and Grammar and Speech submenus), View, Window and Help. Most items send the
// platform's standard actions along the responder chain; "Check for updates…" goes to the
// updater, "Uninstall…" reaches the status window's controller, and "View Logs" the
// application delegate, which opens the log folder.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/appkit/menu.h"
#include "platform/runtime/object.h"

namespace tessaly {

// The menu-bar half of the application delegate.
class Menu : public platform::runtime::Object {
public:
    // Makes the main menu with its six menus, installs it as the application's main menu (and
    // its windows, help and services menus) and answers it.
    std::shared_ptr<platform::appkit::NSMenu> buildMenu();
    // "View Logs": shows the folder of both programs' logs in the desktop's file manager; an
    // alert says so when it could not be opened.
    void open_logs_folder(const platform::Value& sender = platform::Value());

    std::shared_ptr<platform::appkit::NSMenu> mainMenu() const { return main_menu_; }

private:
    using Fill = std::function<void(platform::appkit::NSMenu& menu)>;
    // An item titled `title` whose submenu of the same title `fill` has filled.
    std::shared_ptr<platform::appkit::NSMenuItem> createMenu(const std::string& title, const Fill& fill = {});
    // The same, appended to the main menu.
    std::shared_ptr<platform::appkit::NSMenuItem> addMenu(const std::string& title, const Fill& fill = {});

    std::shared_ptr<platform::appkit::NSMenu> main_menu_;
};

}  // namespace tessaly
