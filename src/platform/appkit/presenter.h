// What the window model asks of whoever shows it on a screen: the dialogs that need a person's
// answer (alerts and open panels) and the system clipboard. Windows, views and menus need no
// call here: a presenter follows them through their peers and the window observers.
//
// The model runs each dialog inside a modal session of the application: it asks the presenter
// to show the dialog and then runs the main run loop in the modal-panel mode until the answer
// comes. A presenter therefore shows the dialog without a run loop of its own (no exec()), and
// answers by calling `answer` on the main thread, either before show_* returns or from a later
// turn of the main run loop. Every dialog gets exactly one answer; an answer that comes after
// the session ended in another way (stopModal, abortModal) is ignored. When a session ends
// without the answer, the model calls close_dialog, and the presenter takes the dialog down.
//
// The other way round, a person's input reaches the model through the application's gate
// (NSApplication::send_input: nothing reaches a window behind a sheet or outside the running
// modal session), typing through the focused field's editor (NSTextField::currentEditor), and
// menus through NSMenu::update and performKeyEquivalent, which validate every item first.
//
// Without an installed presenter (tests, diagnostics) the HeadlessPresenter stands in: it
// writes each dialog to the system log and answers it as aborted (alerts) or cancelled (open
// panels), so that no headless run waits for a person, and keeps the clipboard in memory.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/constants.h"

namespace platform::appkit {

class NSWindow;

// Tells the dialogs of one process apart, for close_dialog.
using DialogId = std::uint64_t;

struct AlertRequest {
    DialogId id = 0;
    NSInteger style = NSWarningAlertStyle;  // NSWarningAlertStyle, NSInformationalAlertStyle, NSCriticalAlertStyle
    std::string message;                     // the bold first line
    std::string informative;                 // the smaller text below it; may be empty
    // In the order they were added; never empty. The first is the default button (Return),
    // a button titled "Cancel" also answers Escape. A presenter lays them out its own way.
    std::vector<std::string> buttons;
    // The key window when the alert was run, for placing the dialog over it; may be null.
    std::shared_ptr<NSWindow> window;
};

struct OpenPanelRequest {
    DialogId id = 0;
    bool can_choose_files = true;
    bool can_choose_directories = false;
    bool allows_multiple_selection = false;
    // File name extensions without the dot, in lower case; empty means every file.
    std::vector<std::string> allowed_file_types;
    std::shared_ptr<NSWindow> window;
};

struct OpenPanelAnswer {
    bool ok = false;                 // false: the person cancelled
    std::vector<std::string> paths;  // absolute paths of what was chosen, when ok
};

class Presenter {
public:
    virtual ~Presenter() = default;

    // Shows an alert; `answer` receives the code of the button pressed: 1000 for the first
    // (NSAlertFirstButtonReturn), 1001 for the second, and so on.
    virtual void show_alert(const AlertRequest& request, std::function<void(NSInteger code)> answer) = 0;
    // Shows a file chooser. The model checks the answer against the request (kinds, types,
    // count) and treats an answer that breaks it as a cancel.
    virtual void show_open_panel(const OpenPanelRequest& request, std::function<void(OpenPanelAnswer)> answer) = 0;
    // Takes down a dialog that is still showing although its session ended.
    virtual void close_dialog(DialogId id) = 0;

    // The system clipboard's text; nullopt when it holds none.
    virtual std::optional<std::string> clipboard_text() = 0;
    virtual void set_clipboard_text(const std::string& text) = 0;
};

// The stand-in without a screen (see the header comment).
class HeadlessPresenter final : public Presenter {
public:
    void show_alert(const AlertRequest& request, std::function<void(NSInteger)> answer) override;
    void show_open_panel(const OpenPanelRequest& request, std::function<void(OpenPanelAnswer)> answer) override;
    void close_dialog(DialogId) override {}
    std::optional<std::string> clipboard_text() override { return clipboard_; }
    void set_clipboard_text(const std::string& text) override { clipboard_ = text; }

private:
    std::optional<std::string> clipboard_;
};

// The presenter in use: the installed one, else a process-wide HeadlessPresenter.
Presenter& presenter();
// Installs a presenter and returns the one it replaces (null when none was installed); nullptr
// goes back to the headless one.
std::shared_ptr<Presenter> set_presenter(std::shared_ptr<Presenter> presenter);

}  // namespace platform::appkit
