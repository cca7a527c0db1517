// The application delegate: when launching has finished it sets up the log, builds the menu
// bar, makes the process a foreground application, creates and shows the status window,
// brings the application to the front and starts the background update check. Closing the
// status window, the last window, quits the application.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tessaly/controllers/window_controller.h"
#include "tessaly/menu.h"

namespace tessaly {

class AppDelegate : public Menu {
    TESSALY_RUNTIME_CLASS
public:
    // The rolling log in the support folder's log folder.
    static constexpr std::size_t LOG_FILES_KEPT = 5;
    static constexpr std::uint64_t LOG_FILE_SIZE = 20'000'000;
    static constexpr double LOG_ROLLING_SECONDS = 60 * 60 * 24 * 5;

    AppDelegate() = default;

    void applicationDidFinishLaunching(const platform::Value& notification);
    bool applicationShouldTerminateAfterLastWindowClosed(const platform::Value& application) const;

    // The status window's controller, from launch on; kept for the life of the process.
    const std::shared_ptr<WindowController>& controller() const { return controller_; }

private:
    std::shared_ptr<WindowController> controller_;
};

}  // namespace tessaly
