#include "tessaly/styles/edit_layout_table_style.h"

#include <cmath>

#include "platform/appkit/constants.h"
#include "platform/appkit/table_view.h"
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
    struct Column {
        const char* id;
        const char* title;
        int min_width;
        int width;  // 0: none of its own
        const char* mask_word;
        NSUInteger mask;
    };
    // The API key takes up what the table's width leaves; the other two keep theirs.
    static constexpr Column columns[] = {
        {"subdomain", "Subdomain", 150, 150, "resizing_mask", NSTableColumnUserResizingMask},
        {"api_key", "API Key", 220, 0, "resizingMask", NSTableColumnAutoresizingMask},
        {"disabled", "Disabled", 50, 50, "resizing_mask", NSTableColumnUserResizingMask},
    };
    for (const Column& column : columns) {
        l.say("add_column", column.id, [&l, &column] {
            l.say("title", column.title);
            l.say("min_width", column.min_width);
            if (column.width > 0) l.say("width", column.width);
            l.say("editable", true);
            l.say(column.mask_word, column.mask);
        });
    }
    if (auto table = platform::runtime::as<NSTableView>(l.target())) widen_to_titles(*table);
}

// A header shows its whole title: a column narrower than its title needs where the header
// draws it (its text cell, and the header's margin on either side) is widened to that. On this
// desktop's fonts "Disabled" needs more than its 50 points; the API key column, which takes up
// whatever the others leave, gives the room.
template <class Host>
void EditLayoutTableStyles<Host>::widen_to_titles(NSTableView& table) {
    constexpr CGFloat header_margin = 4;
    for (const auto& column : table.tableColumns()) {
        CGFloat needed = std::ceil(column->headerCell()->cellSize().width + 2 * header_margin);
        if (column->width() < needed) column->setWidth(needed);
    }
}

// "+" and "-": small squares 10 points below the table, side by side.
template <class Host>
void EditLayoutTableStyles<Host>::square_button(const char* title, const char* left_of, const char* left_attribute, int gap) {
    Host& l = host();
    l.say("title", title);
    l.say("bezel_style", NSSmallSquareBezelStyle);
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
    square_button("-", "add_button", "right", Host::SMALL_PADDING);
}

template class EditLayoutTableStyles<EditLayout>;

}  // namespace tessaly
