// Tabs inside a tab view's style: add_tab makes a tab with an empty content view and fills that
// view in its block.
#pragma once

#include "dezize_riv/view_layout.h"

class NSTabViewHelpers : public DezizeRiv::NSViewHelpers {
    TESSALY_RUNTIME_CLASS
public:
    using DezizeRiv::NSViewHelpers::NSViewHelpers;

    // Appends a tab with the identifier and label; its content view, as large as the tab
    // view's content rectangle now, is the current element for the block. Returns that view.
    DezizeRiv::Value add_tab(const DezizeRiv::Value& identifier, const DezizeRiv::Value& label, DezizeRiv::BlockArg block = {});
};
