// The root view of both of the application's windows: its origin is the top-left corner, so
// the layouts place every element with top-left coordinates, as a person reads the window.
#pragma once

#include "platform/appkit/view.h"

namespace tessaly {

class FlippedNSView : public platform::appkit::NSView {
    TESSALY_RUNTIME_CLASS
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
};

}  // namespace tessaly
