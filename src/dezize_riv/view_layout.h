// The view layout, whose root is a view, and the helper layout of every view. The frame words,
// the autoresizing mask and the constraints block are further words of NSViewHelpers (and the
// constraints block of Layout); they join the class tables in view_layout.cpp.
#pragma once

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
};

}  // namespace DezizeRiv
