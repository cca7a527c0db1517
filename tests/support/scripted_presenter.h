// A presenter for tests: it records every dialog it is asked to show and answers from a
// script, either at once or from the main queue at a later turn (inside the modal run, as a
// person's answer comes). A dialog with no scripted answer left is answered as aborted or
// cancelled, so a forgotten answer never leaves a test waiting.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/appkit/presenter.h"

namespace testsupport {

using platform::appkit::AlertRequest;
using platform::appkit::DialogId;
using platform::appkit::NSInteger;
using platform::appkit::OpenPanelAnswer;
using platform::appkit::OpenPanelRequest;


class ScriptedPresenter final : public platform::appkit::Presenter {
public:
    // What was shown, in order, and the dialogs the model took down without their answer.
    std::vector<AlertRequest> alerts;
    std::vector<OpenPanelRequest> panels;
    std::vector<DialogId> closed;
    // The clipboard's text.
    std::optional<std::string> clipboard;
    // Answers from the main queue instead of before show_* returns.
    bool answer_later = false;
    // Called with each dialog's id once it is showing (before an answer given at once).
    std::function<void(DialogId)> on_show;

    // Scripted answers, used in order.
    void answer_alert(NSInteger code) { alert_answers_.push_back(code); }
    void choose(std::vector<std::string> paths) { panel_answers_.push_back(OpenPanelAnswer{true, std::move(paths)}); }
    void cancel_panel() { panel_answers_.push_back(OpenPanelAnswer{}); }
    // The next dialog gets no answer: it stays up until its session ends another way.
    void leave_alert_open() { alert_answers_.push_back(std::nullopt); }

    void show_alert(const AlertRequest& request, std::function<void(NSInteger)> answer) override;
    void show_open_panel(const OpenPanelRequest& request, std::function<void(OpenPanelAnswer)> answer) override;
    void close_dialog(DialogId id) override { closed.push_back(id); }
    std::optional<std::string> clipboard_text() override { return clipboard; }
    void set_clipboard_text(const std::string& text) override { clipboard = text; }

private:
    std::deque<std::optional<NSInteger>> alert_answers_;
    std::deque<OpenPanelAnswer> panel_answers_;

    void deliver(std::function<void()> give);
};

}  // namespace testsupport
