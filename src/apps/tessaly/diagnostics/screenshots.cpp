/*
 * Takes one picture per visible window and turns the outcome into an exit status. The folder is
 * made before anything is launched, so a bad path fails early with status 1. The pictures are then
 * taken in the callback handed to with_windows_up, while the windows are up, and the callback's
 * answer decides the status.
 */
#include "tessaly/diagnostics/screenshots.h"

#include <cctype>
#include <set>

#include "platform/foundation/files.h"
#include "tessaly/diagnostics/describe_windows.h"

namespace tessaly {

namespace {

// Long enough for the peers to follow the last layout and for Qt's posted events to land.
constexpr double kSettleSeconds = 0.2;

}  // namespace

// A dash is written only when a letter or digit follows a gap, so separators at either end vanish
// and runs collapse: " A -- b!" gives "a-b.png". The unsigned char keeps std::isalnum defined for
// bytes above 127.
std::string screenshot_name(const std::string& title) {
    std::string name;
    bool gap = false;
    for (unsigned char c : title) {
        if (std::isalnum(c)) {
            if (gap && !name.empty()) name += '-';
            name += static_cast<char>(std::tolower(c));
            gap = false;
        } else {
            gap = true;
        }
    }
    return (name.empty() ? "window" : name) + ".png";
}

int run_screenshots(bool with_editor, const std::string& folder, const WindowGrabber& grab, std::ostream& out,
                    std::ostream& err) {
    if (auto made = platform::files::make_directories(folder); !made) {
        err << "Tessaly: cannot make the folder for the screenshots " << folder << ": " << made.error() << "\n";
        return 1;
    }
    return with_windows_up(with_editor, kSettleSeconds, [&] {
        std::set<std::string> taken;
        bool all = true;
        std::size_t written = 0;
        for (const auto& window : platform::appkit::NSWindow::windows()) {
            if (!window->isVisible()) continue;
            window->layoutIfNeeded();
            std::string name = screenshot_name(window->title());
            // Two windows titled "Edit" give "edit.png" and "edit-2.png", so neither picture
            // overwrites the other.
            for (int n = 2; taken.count(name); ++n)
                name = screenshot_name(window->title() + " " + std::to_string(n));
            taken.insert(name);
            const std::string path = folder + "/" + name;
            if (grab(*window, path)) {
                out << path << "\n";
                ++written;
            } else {
                err << "Tessaly: cannot write the picture of the window \"" << window->title() << "\" to " << path << "\n";
                all = false;
            }
        }
        // Said only when nothing was tried; a failed grab has already been reported and does not
        // stop the remaining windows.
        if (written == 0 && all) err << "Tessaly: no window is on screen to take a picture of\n";
        return all && written > 0;
    }, err);
}

}  // namespace tessaly
