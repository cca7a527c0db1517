// Tabs inside a tab view's style: add_tab makes a tab with an empty content view and fills that
// view in its block.
#pragma once

#include "dezize_riv/view_layout.h"

class NSTabViewHelpers : public DR::NSViewHelpers {
    TESSALY_RUNTIME_CLASS
public:
    using DR::NSViewHelpers::NSViewHelpers;

    // Appends a tab with the identifier and label; its content view, as large as the tab
    // view's content rectangle now, is the current element for the block. Returns that view.
    DR::Value add_tab(const DR::Value& identifier, const DR::Value& label, DR::BlockArg block = {});
};
