// The presenter: the window model on a real display, through Qt 6 Widgets.
//
// While a presenter lives, the main run loop waits through Qt (run_loop_bridge.h), text is
// measured with the real fonts, the model's screens are Qt's, and every window the model
// orders on screen gets a Qt peer for itself and for each view in it, kept in step with
// every later change of the model. Input comes back as the calls a headless test makes: a
// click is performClick:, the close box performClose:, a menu item performs its action.
// Without a presenter nothing here exists and the model works the same.
#pragma once

#include <memory>
#include <string>

#include "platform/appkit/menu.h"
#include "platform/appkit/window.h"

class QAction;
class QWidget;

namespace platform::appkit_qt {

class PresenterCore;

class Presenter {
public:
    // Needs the QApplication, on the main thread. Windows already on screen get their peers.
    Presenter();
    // Takes every peer away and puts back the run loop's wait, the text measurer and the
    // screens. Before the QApplication goes.
    ~Presenter();
    Presenter(const Presenter&) = delete;
    Presenter& operator=(const Presenter&) = delete;

    // Shows the application's main menu (NSApplication's mainMenu, followed as it changes) as
    // the menu bar of `window`, the application's main window, whenever it is shown; nullptr
    // takes the bar away.
    void set_menu_bar_window(const std::shared_ptr<appkit::NSWindow>& window);
    // Gives the main menu's bar to the first window shown from now on that is not a sheet,
    // unless a window has it already: for a program whose main window is made and shown while
    // it launches, so that the window never appears without its bar and then grows.
    void set_menu_bar_on_first_window();

    // The widget that shows a window, view or menu of the model; nullptr when none does.
    QWidget* widget_for(const runtime::Object& object) const;
    // The action that shows a menu item; nullptr when its menu is not shown.
    QAction* action_for(const appkit::NSMenuItem& item) const;
    // Writes a picture of the window's client area (menu bar and content) as a PNG file.
    // False, with the reason in the system log, when the window has no widget or the file
    // cannot be written.
    bool grab(const appkit::NSWindow& window, const std::string& png_path) const;

private:
    std::unique_ptr<PresenterCore> core_;
};

}  // namespace platform::appkit_qt
