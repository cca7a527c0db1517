/*
 * Sets up a scrolling table with subdomain, API key and disabled columns, and the two square
 * buttons beneath it. The positions form a chain: the scroll view hangs from top_box, the "+"
 * button from the scroll view and the "-" button from "+", so moving the box moves them all.
 */
#include "tessaly/styles/edit_layout_table_style.h"

#include "platform/appkit/constants.h"
#include "tessaly/layouts/edit_layout.h"
#include "tessaly/styles/edit_layout_words.h"

namespace tessaly {

using namespace platform::appkit;

template <class Host>
void EditLayoutTableStyles<Host>::add_styles(DR::LayoutClass<Host>& cls) {
    cls.style("table_scroll_view", &EditLayoutTableStyles::table_scroll_view_style)
        .style("table_view", &EditLayoutTableStyles::table_view_style)
        .style("add_button", &EditLayoutTableStyles::add_button_style)
        .style("remove_button", &EditLayoutTableStyles::remove_button_style);
}

template <class Host>
void EditLayoutTableStyles<Host>::table_scroll_view_style() {
    host().constraints([this] {
        constrain(host(), "top").equals(id("top_box"), id("bottom")).plus(Host::MAIN_PADDING);
        // Both sides follow the box, so the table's width is never given; only its height is
        // fixed.
        constrain(host(), "left").equals(id("top_box"));
        constrain(host(), "right").equals(id("top_box"));
        constrain(host(), "height").equals(150);
    });
}

template <class Host>
void EditLayoutTableStyles<Host>::table_view_style() {
    Host& l = host();
    l.say("uses_alternating_row_background_colors", true);
    l.say("row_height", 20);
    // Messages inside the closure are meant for the new column, although they go through the same
    // l as those for the table.
    l.say("add_column", "subdomain", [&l] {
        l.say("title", "Subdomain");
        l.say("min_width", 150);
        l.say("width", 150);
        l.say("editable", true);
        // With this mask the user can drag the column's edge, down to min_width, but the column
        // takes no share when the table itself is resized.
        l.say("resizing_mask", NSTableColumnUserResizingMask);
    });
    l.say("add_column", "api_key", [&l] {
        l.say("title", "API Key");
        l.say("min_width", 220);
        l.say("editable", true);
        // This column resizes with the table instead and so absorbs spare width, which is why it
        // has a minimum but no set width.
        l.say("resizingMask", NSTableColumnAutoresizingMask);
    });
    l.say("add_column", "disabled", [&l] {
        l.say("title", "Disabled");
        l.say("min_width", 50);
        l.say("width", 50);
        l.say("editable", true);
        l.say("resizing_mask", NSTableColumnUserResizingMask);
    });
}

// "+" and "-": small squares 10 points below the table, side by side.
template <class Host>
void EditLayoutTableStyles<Host>::square_button(const char* title, const char* left_of, const char* left_attribute, int gap) {
    Host& l = host();
    l.say("title", title);
    l.say("bezel_style", NSSmallSquareBezelStyle);
    // The closure copies the pointers, not the text. The callers pass string literals, which last
    // for the whole program, so it does not matter when the closure runs.
    l.constraints([this, left_of, left_attribute, gap] {
        constrain(host(), "top").equals(id("table_scroll_view"), id("bottom")).plus(Host::MAIN_PADDING / 2);
        constrain(host(), "left").equals(id(left_of), id(left_attribute)).plus(gap);
        constrain(host(), "height").equals(22);
        constrain(host(), "width").equals(22);
    });
}

template <class Host>
void EditLayoutTableStyles<Host>::add_button_style() {
    square_button("+", "table_scroll_view", "left", 0);
}

template <class Host>
void EditLayoutTableStyles<Host>::remove_button_style() {
    // Measured from the right edge of "+", so the element add_button must exist under that name.
    square_button("-", "add_button", "right", Host::SMALL_PADDING);
}

template class EditLayoutTableStyles<EditLayout>;

}  // namespace tessaly
