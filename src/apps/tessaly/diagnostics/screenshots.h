// The program's --screenshot: a picture of every window on screen after start-up, for the
// documentation and for a reviewer, written by whoever shows the windows.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "platform/appkit/window.h"

namespace tessaly {

// Writes a picture of the window to the PNG file; false when it could not.
using WindowGrabber = std::function<bool(const platform::appkit::NSWindow& window, const std::string& png_path)>;

// The file name of a window's picture: its title in lower case, words joined by "-"
// ("Tessaly Tool" -> "tessaly-tool.png"), "window.png" for a window without one.
std::string screenshot_name(const std::string& title);

// Launches as with_windows_up does (with the editor: while its sheet is up) and writes one
// picture per window on screen into `folder`, made when missing. Each file written is named
// on `out`. Answers the program's exit status; errors go to `err`.
int run_screenshots(bool with_editor, const std::string& folder, const WindowGrabber& grab, std::ostream& out,
                    std::ostream& err);

}  // namespace tessaly
