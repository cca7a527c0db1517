// Both windows list their records in a table inside a scroll view with a vertical scroller;
// their styles find the two as "table_scroll_view" and "table_view".
#pragma once

#include "platform/appkit/scroll_view.h"
#include "platform/appkit/table_view.h"

namespace tessaly {

template <class Layout>
void add_scrolled_table(Layout& layout) {
    using platform::appkit::NSScrollView;
    using platform::appkit::NSTableView;
    layout.template add<NSScrollView>("table_scroll_view", [&layout] {
        auto table = layout.template add<NSTableView>("table_view");
        layout.say("document_view", table);
        layout.say("has_vertical_scroller", true);
    });
}

}  // namespace tessaly
