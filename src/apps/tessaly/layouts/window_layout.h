// The status window, declared: a 691 × 450 window titled "Tessaly Tool" that cannot be
// resized, holding a flipped root view with the notes, the company table in its scroll view,
// the "+", "-" and "Update Now" buttons, the line beside "Update Now" that tells of a run
// going on, and the padlock. The styles place and dress each
// element; the status window controller fetches them by id and wires them.
#pragma once

#include "tessaly/styles/window_layout_style.h"

namespace tessaly {

class WindowLayout : public WindowLayoutStyles {
    TESSALY_RUNTIME_CLASS
public:
    using WindowLayoutStyles::WindowLayoutStyles;

protected:
    void layout() override;
};

}  // namespace tessaly
