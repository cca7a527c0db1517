// A layout shaped like the application's main window: a window, a flipped root view filling
// its content view, a text view, a scroll view holding a table of three columns, and buttons,
// each styled by the method named after its element id. The tests check what it builds; the
// benchmark builds it against the same tree made by direct calls.
#pragma once

#include <string>

#include "dezize_riv/toolkit.h"
#include "platform/appkit/control.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit/text_view.h"

namespace dezize_riv_test {

// A view whose origin is its top-left corner, as the application's layouts use.
class FlippedNSView : public platform::appkit::NSView {
    TESSALY_RUNTIME_CLASS
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
};

inline const std::string kNotes = "Track AppleCare Warranty Expirations.\n\n \xE2\x80\xA2 Runs hourly.\n ";

class MainShapedLayout : public DR::WindowLayout {
    TESSALY_RUNTIME_CLASS
public:
    using WindowLayout::WindowLayout;

    void root_view_style();
    void above_notes_style();
    void table_scroll_view_style();
    void table_view_style();
    void add_button_style();
    void remove_button_style();
    void run_button_style();
    void auth_view_style();

protected:
    void layout() override;
};

}  // namespace dezize_riv_test
