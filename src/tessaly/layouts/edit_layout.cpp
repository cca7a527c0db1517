/*
 * Declares the editor window as a tree of ids. layout() nests the elements and sets little beyond
 * the window's own properties, while their look and place come from the styles that
 * runtime_class() registers on the builder, so renaming an id here means renaming its style too.
 */
#include "tessaly/layouts/edit_layout.h"

#include "platform/appkit/box.h"
#include "platform/appkit/control.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/table_view.h"
#include "platform/appkit/text_view.h"
#include "tessaly/components/text_fields/sold_to_ship_to_text_field.h"
#include "tessaly/unholy/flipped_ns_view.h"

namespace tessaly {

using namespace platform::appkit;

const DR::Class& EditLayout::runtime_class() {
    // The return type is spelled out because a deduced one would drop the reference and leave cls
    // bound to a copy of the built class.
    static const DR::Class& cls = [] () -> const DR::Class& {
        DR::LayoutClass<EditLayout> builder("EditLayout", DR::WindowLayout::runtime_class());
        EditLayoutStyles::add_styles(builder);
        EditLayoutTopBoxStyles::add_styles(builder);
        EditLayoutTableStyles::add_styles(builder);
        // Both methods are inherited, so a plain member pointer would have a base class's type;
        // the lambdas take the EditLayout itself.
        builder.method("tooltips", [](EditLayout& layout) { return layout.tooltips(); })
            .method("add_tooltip", [](EditLayout& layout, const std::string& key) { return layout.add_tooltip(key); });
        return builder.build();
    }();
    return cls;
}

void EditLayout::layout() {
    frame({{0, 0}, {610, 380}});
    say("style_mask", NSTitledWindowMask | NSClosableWindowMask);
    say("title", "Edit");
    say("released_when_closed", false);
    add<FlippedNSView>("box_container", [this] {
        // Flipped, so that every style places its element from the top-left corner down.
        frame({{0, 0}, {"100%", "100%"}});
        add<NSBox>("top_box", [this] {
            add<NSTextField>("sold_to_label");
            add<SoldToShipToTextField>("sold_to");
            add<NSTextField>("ship_to_label");
            add<SoldToShipToTextField>("ship_to");
            add<NSTextField>("apple_id_label");
            add<NSTextField>("apple_id");
            add<NSTextField>("select_cert_file_label");
            add<NSButton>("select_cert_file");
            add<NSTextField>("select_key_file_label");
            add<NSButton>("select_key_file");
            add<NSTextField>("key_label");
            add<NSTextField>("key");
        });
        add<NSScrollView>("table_scroll_view", [this] {
            auto table = add<NSTableView>("table_view");
            // say() speaks to the element whose block is running, here the scroll view, so the
            // table has to be handed over by the result of add().
            say("document_view", table);
            say("has_vertical_scroller", true);
        });
        // From here on the elements are siblings of the box, so their frames are measured in the
        // container, not inside the box.
        add<NSButton>("add_button");
        add<NSButton>("remove_button");
        add<NSTextView>("help_text");
        add<NSButton>("cancel_button");
        add<NSButton>("done_button");
        add<NSTextField>("validation_errors");
    });
}

}  // namespace tessaly
