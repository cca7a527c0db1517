#include "platform/appkit/presenter.h"

#include <utility>

#include "platform/services/log.h"

namespace platform::appkit {

using namespace platform::services;

namespace {

// Null until set_presenter stores something; being a local static, it is ready even for calls made
// during static initialization.
std::shared_ptr<Presenter>& installed() {
    static std::shared_ptr<Presenter> presenter;
    return presenter;
}

}  // namespace

void HeadlessPresenter::show_alert(const AlertRequest& request, std::function<void(NSInteger)> answer) {
    std::string line = "alert without a screen, answered as aborted: " + request.message;
    if (!request.informative.empty()) line += " — " + request.informative;
    NSLog(line);
    answer(NSModalResponseAbort);
}

void HeadlessPresenter::show_open_panel(const OpenPanelRequest&, std::function<void(OpenPanelAnswer)> answer) {
    NSLog("open panel without a screen, answered as cancelled");
    answer(OpenPanelAnswer{});
}

// The reference does not keep an installed presenter alive, so fetch it anew for each use.
Presenter& presenter() {
    if (const auto& p = installed()) return *p;
    static HeadlessPresenter headless;
    return headless;
}

std::shared_ptr<Presenter> set_presenter(std::shared_ptr<Presenter> presenter) {
    return std::exchange(installed(), std::move(presenter));
}

}  // namespace platform::appkit
