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

    // The window's size as the layout gives it.
    static constexpr double WIDTH = 610;
    static constexpr double HEIGHT = 380;

    using WindowLayout::WindowLayout;

    // After the validation line's text changed: the line keeps its place and width and grows
    // downward by as many lines as its text needs, the window with it (its top edge stays), so
    // that every message can be read whole; with one line or none the window is as high as
    // the layout makes it.
    void fit_validation_errors();

protected:
    void layout() override;

private:
    void name_inputs();
};

}  // namespace tessaly
