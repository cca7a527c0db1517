// The view layout, whose root is a view, and the helper layout of every view. Its words are
// reached by name: the frame words and the relative placement words (view_frame_words.cpp),
// the constraints block (constraints_helpers.cpp; Layout has it too), the autoresizing mask
// and the hugging and compression-resistance priorities (view_resizing_words.cpp).
#pragma once

#include <optional>

#include "dezize_riv/tree_layout.h"

namespace DezizeRiv {

class Layout : public TreeLayout {
    TESSALY_RUNTIME_CLASS
public:
    using TreeLayout::TreeLayout;

    // Attaches the element as a subview of the current element.
    void add_child(const Value& element);
    // Takes the element out of whichever view holds it.
    void remove_child(const Value& element);

protected:
    // A view of the registered class (NSView by default) with a zero frame.
    Value default_root() override;
};

class NSViewHelpers : public Layout {
    TESSALY_RUNTIME_CLASS
public:
    using Layout::Layout;

    // Whether y grows upward in the current view's superview (the superview is not flipped),
    // which the words call "flipped?"; none when the view has no superview, which every reader
    // takes as no. Not the platform's isFlipped, which means the opposite.
    std::optional<bool> superview_is_y_up();
    // A dictionary that moves the view relative to where it is gains `flipped` (the answer
    // above), so that `down` moves it down on the screen in either convention; a new
    // dictionary, the caller's stays as it was. Any other value comes back as it is.
    Value fix_frame_value(const Value& value);
};

}  // namespace DezizeRiv
