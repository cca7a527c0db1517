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

}  // namespace tessaly

namespace tessaly {

// The program's --describe-windows: launches the application as a normal start does (its
// delegate must be set), without a display and without running the main loop, and writes the
// description to `out`. With the editor, it first opens the editor for a new company, as "+"
// does, and writes while the sheet is up; the session then ends as a Cancel would, and
// nothing is saved. Answers the program's exit status; errors go to `err`.
int run_describe_windows(bool with_editor, std::ostream& out, std::ostream& err);

}  // namespace tessaly
