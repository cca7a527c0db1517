/*
 * Builds a window and its tree of views from one layout() hook plus a style method for each
 * element id registered here. runtime_class() ties ids to style methods by string, and layout()
 * passes the same strings to add, so an id renamed in one place must be renamed in the other. The
 * blocks given to add set the nesting, and the order of the calls inside them sets the order of
 * the subviews.
 */
#include "main_window_layout.h"

namespace dezize_riv_test {

using namespace platform::appkit;
using DR::dict;
using DR::Value;

const DR::Class& FlippedNSView::runtime_class() {
    // The static reference builds the class on the first call only; later calls return the same
    // object.
    static const DR::Class& cls =
        platform::runtime::ClassBuilder<FlippedNSView>("TestFlippedNSView", NSView::runtime_class()).build();
    return cls;
}

const DR::Class& MainShapedLayout::runtime_class() {
    static const DR::Class& cls = DR::LayoutClass<MainShapedLayout>("TestMainShapedLayout", DR::WindowLayout::runtime_class())
                                      .style("root_view", &MainShapedLayout::root_view_style)
                                      .style("above_notes", &MainShapedLayout::above_notes_style)
                                      .style("table_scroll_view", &MainShapedLayout::table_scroll_view_style)
                                      .style("table_view", &MainShapedLayout::table_view_style)
                                      .style("add_button", &MainShapedLayout::add_button_style)
                                      .style("remove_button", &MainShapedLayout::remove_button_style)
                                      .style("run_button", &MainShapedLayout::run_button_style)
                                      .style("auth_view", &MainShapedLayout::auth_view_style)
                                      .build();
    return cls;
}

void MainShapedLayout::layout() {
    frame(dict({{"width", 691}, {"height", 450}}));
    say("title", "Tessaly Tool");
    say("styleMask", NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask);
    add<FlippedNSView>("root_view", [this] {
        add<NSTextView>("above_notes");
        add<NSScrollView>("table_scroll_view", [this] {
            // The table is kept in a variable because the next call hands it to the scroll view as
            // its document view.
            auto table = add<NSTableView>("table_view");
            say("document_view", table);
            say("has_vertical_scroller", true);
        });
        add<NSButton>("add_button");
        add<NSButton>("remove_button");
        add<NSButton>("run_button");
        add<NSView>("auth_view");
    });
}

void MainShapedLayout::root_view_style() { frame({{0, 0}, {"100%", "100%"}}); }

void MainShapedLayout::above_notes_style() {
    say("insertText", kNotes);
    say("drawsBackground", false);
    say("automaticLinkDetectionEnabled", true);
    say("automaticDataDetectionEnabled", true);
    say("selectable", true);
    // In a root 691 wide this gives 651, so the text ends at 671, 20 short of the right edge.
    frame({{20, 20}, {"100% - 40", 140}});
}

// The root is flipped, so y counts from the top: the table starts where the notes end (20 + 140 =
// 160) and ends at 345, 5 above the small buttons.
void MainShapedLayout::table_scroll_view_style() { frame(dict({{"x", 20}, {"y", 160}, {"width", 650}, {"height", 185}})); }

void MainShapedLayout::table_view_style() {
    say("uses_alternating_row_background_colors", true);
    say("row_height", 20);
    // Inside the block, say addresses the new column, not the table. The id doubles as the
    // column's identifier.
    say("add_column", "apple_id", [this] {
        say("title", "GSX Apple ID");
        say("min_width", 220);
        say("editable", false);
        say("resizingMask", NSTableColumnAutoresizingMask);
    });
    say("add_column", "sold_to", [this] {
        say("title", "Sold-To");
        say("min_width", 90);
        say("width", 90);
        say("editable", false);
        say("resizingMask", NSTableColumnAutoresizingMask);
    });
    say("add_column", "last_success", [this] {
        say("title", "Last Successful Run");
        say("min_width", 180);
        say("editable", false);
        say("resizingMask", NSTableColumnAutoresizingMask);
    });
}

void MainShapedLayout::add_button_style() {
    say("title", "+");
    frame({{20, 350}, {22, 22}});
    say("bezel_style", NSSmallSquareBezelStyle);
}

void MainShapedLayout::remove_button_style() {
    say("title", "-");
    frame({{45, 350}, {22, 22}});
    say("bezel_style", NSSmallSquareBezelStyle);
}

void MainShapedLayout::run_button_style() {
    say("title", "Update Now");
    // For a root of height H the button spans H - 35 to H - 10, which leaves 10 below it and,
    // likewise, 10 to its right.
    frame({{"100% - 120", "100% - 35"}, {110, 25}});
    say("bezel_style", NSRoundedBezelStyle);
}

void MainShapedLayout::auth_view_style() { frame({{10, "100% - 45"}, {300, 35}}); }

}  // namespace dezize_riv_test
