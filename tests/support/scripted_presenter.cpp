/*
 * Each show_* call records the request, runs on_show, takes the oldest scripted answer and passes
 * it to deliver. Since on_show runs first, it can still script the answer to the dialog being
 * shown. An answer leaves its queue before its callback runs, so a dialog opened from there gets
 * the next one.
 */
#include "support/scripted_presenter.h"

#include "platform/dispatch/queue.h"

namespace testsupport {

namespace dispatch = platform::dispatch;
using namespace platform::appkit;

void ScriptedPresenter::deliver(std::function<void()> give) {
    if (answer_later) dispatch::main_queue()->async(std::move(give));
    else give();
}

void ScriptedPresenter::show_alert(const AlertRequest& request, std::function<void(NSInteger)> answer) {
    alerts.push_back(request);
    if (on_show) on_show(request.id);
    // An empty script keeps this abort code, while a queued nullopt replaces it and leaves the
    // alert unanswered.
    std::optional<NSInteger> code = NSModalResponseAbort;
    if (!alert_answers_.empty()) {
        code = alert_answers_.front();
        alert_answers_.pop_front();
    }
    if (code) deliver([answer = std::move(answer), c = *code] { answer(c); });
}

void ScriptedPresenter::show_open_panel(const OpenPanelRequest& request, std::function<void(OpenPanelAnswer)> answer) {
    panels.push_back(request);
    if (on_show) on_show(request.id);
    OpenPanelAnswer chosen;
    if (!panel_answers_.empty()) {
        chosen = std::move(panel_answers_.front());
        panel_answers_.pop_front();
    }
    deliver([answer = std::move(answer), chosen = std::move(chosen)] { answer(chosen); });
}

}  // namespace testsupport
