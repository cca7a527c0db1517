// The window layout, whose root is a window, and the helper layout of every window. An
// application window layout derives from WindowLayout, writes its layout() hook and takes the
// built window from window(). The window frame words and relative placement words of
// NSWindowHelpers are reached by name (window_frame_words.cpp).
#pragma once

#include "dezize_riv/tree_layout.h"
#include "platform/appkit/window.h"

namespace DezizeRiv {

class WindowLayout : public TreeLayout {
    TESSALY_RUNTIME_CLASS
public:
    using TreeLayout::TreeLayout;

    // The root window, the whole tree built on the first call; the same window afterwards.
    // nullptr when the root is no window (a helper asked for its owning view layout's root).
    std::shared_ptr<platform::appkit::NSWindow> window() { return view_as<platform::appkit::NSWindow>(); }

    // Puts the element into the current window's content view.
    void add_child(const Value& element);
    void remove_child(const Value& element);

protected:
    // A new window of the registered class (NSWindow by default): zero content rectangle,
    // titled, closable, miniaturizable and resizable, buffered, not deferred, not shown.
    Value default_root() override;
};

class NSWindowHelpers : public WindowLayout {
    TESSALY_RUNTIME_CLASS
public:
    using WindowLayout::WindowLayout;
};

}  // namespace DezizeRiv
