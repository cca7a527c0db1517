// The company editor's subdomain table under the settings box: its scroll view, the table with
// its three columns, and the "+" and "-" buttons below it.
#pragma once

#include "dezize_riv/toolkit.h"
#include "platform/appkit/table_view.h"

namespace tessaly {

template <class Host>
class EditLayoutTableStyles {
public:
    void table_scroll_view_style();
    void table_view_style();
    void add_button_style();
    void remove_button_style();

    static void add_styles(DR::LayoutClass<Host>& cls);

private:
    Host& host() { return static_cast<Host&>(*this); }
    void square_button(const char* title, const char* left_of, const char* left_attribute, int gap);
    static void widen_to_titles(platform::appkit::NSTableView& table);
};

}  // namespace tessaly
