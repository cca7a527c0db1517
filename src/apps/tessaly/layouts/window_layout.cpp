#include "tessaly/layouts/window_layout.h"

#include "platform/appkit/authorization_view.h"
#include "platform/appkit/control.h"
#include "tessaly/styles/edit_layout_words.h"
#include "platform/appkit/text_view.h"
#include "tessaly/layouts/scrolled_table.h"
#include "tessaly/unholy/flipped_ns_view.h"

namespace tessaly {

using namespace platform::appkit;

const DR::Class& WindowLayout::runtime_class() {
    static const DR::Class& cls = DR::LayoutClass<WindowLayout>("WindowLayout", DR::WindowLayout::runtime_class())
                                      .style("root_view", &WindowLayout::root_view_style)
                                      .style("above_notes", &WindowLayout::above_notes_style)
                                      .style("table_scroll_view", &WindowLayout::table_scroll_view_style)
                                      .style("table_view", &WindowLayout::table_view_style)
                                      .style("add_button", &WindowLayout::add_button_style)
                                      .style("remove_button", &WindowLayout::remove_button_style)
                                      .style("run_button", &WindowLayout::run_button_style)
                                      .style("run_status", &WindowLayout::run_status_style)
                                      .style("auth_view", &WindowLayout::auth_view_style)
                                      .build();
    return cls;
}

void WindowLayout::layout() {
    // Only the size: the window keeps its origin, and start-up centres it.
    frame(DR::dict({{"width", 691}, {"height", 450}}));
    say("title", "Tessaly Tool");
    // Without the resizable bit the default root starts with: the frames below stay right.
    say("styleMask", NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask);
    add<FlippedNSView>("root_view", [this] {
        add<NSTextView>("above_notes");
        add_scrolled_table(*this);
        add<NSButton>("add_button");
        add<NSButton>("remove_button");
        add<NSButton>("run_button");
        add<NSTextField>("run_status");
        add<SFAuthorizationView>("auth_view");
    });
    // The table has no label beside it: a screen reader names it by what it lists.
    name_for_screen_readers(*get<NSView>("table_view"), "Companies");
}

}  // namespace tessaly
