// The company editor's window: 610 × 380, titled "Edit", closable only, kept alive when closed
// so that every session shows the same window. A flipped container fills the content view and
// holds the "GSX Settings" box with its twelve elements, the subdomain table in its scroll
// view, the table's "+" and "-", the help line, Cancel, OK and the validation line. Each
// element is dressed by the style named after its id, from the mixed-in style modules.
#pragma once

#include "dezize_riv/toolkit.h"
#include "tessaly/styles/edit_layout_style.h"
#include "tessaly/styles/edit_layout_table_style.h"
#include "tessaly/styles/edit_layout_tooltips.h"
#include "tessaly/styles/edit_layout_top_box_style.h"

namespace tessaly {

class EditLayout : public DR::WindowLayout,
                   public EditLayoutTooltips<EditLayout>,
                   public EditLayoutStyles<EditLayout>,
                   public EditLayoutTopBoxStyles<EditLayout>,
                   public EditLayoutTableStyles<EditLayout> {
    TESSALY_RUNTIME_CLASS
public:
    static constexpr int MAIN_PADDING = 20;
    static constexpr int SMALL_PADDING = 4;
    static constexpr int MEDIUM_PADDING = 10;

    using WindowLayout::WindowLayout;

protected:
    void layout() override;
};

}  // namespace tessaly
