// The windows as they are laid out, as one JSON document: for tests and for support, without
// a display. Every window the application has shown is described with its frame, content
// rectangle and style, the window it hangs from as a sheet, and its whole view tree; each view
// with its class, element id, frame in its superview's coordinates, flipped and hidden state,
// and every property its class has (null when empty):
//
//   {"windows":[{"title","frame":[x,y,w,h],"content_rect":[x,y,w,h],"style_mask",
//                "released_when_closed","sheet_of","content":VIEW}]}
//   VIEW: {"class","id","frame","flipped","hidden", properties…, "subviews":[VIEW…]}
#pragma once

#include <functional>
#include <memory>
#include <ostream>

#include "platform/appkit/view.h"
#include "platform/appkit/window.h"
#include "platform/foundation/value.h"

namespace tessaly {

// Lays each window out first.
platform::Value describe_windows();
platform::Value describe_window(const std::shared_ptr<platform::appkit::NSWindow>& window);
platform::Value describe_view(const std::shared_ptr<platform::appkit::NSView>& view);

// Launches the application as a normal start does (its delegate must be set), without running
// the main loop, and calls `act` once the windows are up. With the editor, it first opens the
// editor for a new company, as "+" does, and acts while the sheet is up; the session then ends
// as a Cancel would, and nothing is saved. The main loop turns for `settle_seconds` before
// `act`, so that what a presenter shows has caught up. Answers the program's exit status: 0
// when `act` answered true; errors go to `err`.
int with_windows_up(bool with_editor, double settle_seconds, const std::function<bool()>& act, std::ostream& err);

// The program's --describe-windows: writes the description of the windows (with the editor,
// while it is up) to `out`.
int run_describe_windows(bool with_editor, std::ostream& out, std::ostream& err);

}  // namespace tessaly
