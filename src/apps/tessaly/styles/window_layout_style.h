// The status window's element styles: one method per element id, named "<id>_style", run by
// the layout engine right after the element is made and attached, with the element current.
// Frames of the root view's children count from its top-left corner (it is flipped).
#pragma once

#include <string>

#include "dezize_riv/toolkit.h"

namespace tessaly {

class WindowLayoutStyles : public DR::WindowLayout {
public:
    using DR::WindowLayout::WindowLayout;

    // The notes above the table: ten lines, the last a single space.
    static std::string notes_text();
    // Where the notes send the administrator: the maker's setup page, and the root page of the
    // GSX host the agent talks to, for testing that this machine's address is let through.
    static std::string setup_instructions_url();
    static std::string gsx_test_url();

    void root_view_style();
    void above_notes_style();
    void table_scroll_view_style();
    void table_view_style();
    void add_button_style();
    void remove_button_style();
    void run_button_style();
    void run_status_style();
    void auth_view_style();
};

}  // namespace tessaly
