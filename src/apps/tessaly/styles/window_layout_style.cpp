/*
 * Sets the texts, frames and looks of the status window's elements through say() and frame(),
 * which act on whichever element is current. Positions are plain numbers or a percentage less an
 * offset: the notes, the table and the two small buttons hang from the top edge, while the run
 * button, its status text and the auth view follow the bottom one. Neighbours are tied together
 * only by these numbers, so moving or resizing one element means working out the others again by
 * hand.
 */
#include "tessaly/styles/window_layout_style.h"

#include "platform/appkit/control.h"
#include "platform/appkit/table_view.h"
#include "platform/foundation/paths.h"

namespace tessaly {

using namespace platform::appkit;
using DR::dict;

std::string WindowLayoutStyles::setup_instructions_url() { return "https://www.korvanemonitoring.com/tessaly-tool/"; }

std::string WindowLayoutStyles::gsx_test_url() { return "https://" + platform::paths::gsx_host() + "/"; }

std::string WindowLayoutStyles::notes_text() {
    // Spelled as UTF-8 bytes, the sign does not depend on the encoding the source is read in.
    const std::string bullet = " \xE2\x80\xA2 ";
    return "Track AppleCare Warranty Expirations with Korvane Monitoring.\n"
           "\n"
           "The Tessaly sends updated information to your Korvane Monitoring dashboard.\n"
           "\n" +
           bullet + "This tool will run hourly in the background. This applicaton may be quit once configured.\n" +
           bullet + "Setup instructions at " + setup_instructions_url() + ".\n" +
           bullet + "Test GSX white listing by clicking: " + gsx_test_url() + "\n" +
           " \tIf the web browser times out, the IP address many not be whitelisted.\n"
           "\n"
           " ";
}

void WindowLayoutStyles::root_view_style() { frame({{0, 0}, {"100%", "100%"}}); }

void WindowLayoutStyles::above_notes_style() {
    // The text goes in before detection is on; the controller runs the detection once.
    say("insertText", notes_text());
    say("drawsBackground", false);
    say("automaticLinkDetectionEnabled", true);
    say("automaticDataDetectionEnabled", true);
    say("selectable", true);
    // Ends at y 160 (20 + 140), where the table's scroll view begins, and leaves 20 points free on
    // either side.
    frame({{20, 20}, {"100% - 40", 140}});
}

void WindowLayoutStyles::table_scroll_view_style() {
    frame(dict({{"x", 20}, {"y", 160}, {"width", 650}, {"height", 185}}));
}

void WindowLayoutStyles::table_view_style() {
    say("uses_alternating_row_background_colors", true);
    say("row_height", 20);
    // The three minimum widths add up to 490 (220 + 90 + 180) of the scroll view's fixed 650
    // points; a further column has to fit into what is left.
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

void WindowLayoutStyles::add_button_style() {
    say("title", "+");
    // 5 points below the table's scroll view (160 + 185 + 5).
    frame({{20, 350}, {22, 22}});
    say("bezel_style", NSSmallSquareBezelStyle);
}

void WindowLayoutStyles::remove_button_style() {
    say("title", "-");
    // Starts 3 points after the add button, which ends at x 42 (20 + 22).
    frame({{45, 350}, {22, 22}});
    say("bezel_style", NSSmallSquareBezelStyle);
}

void WindowLayoutStyles::run_button_style() {
    say("title", "Update Now");
    // Right and bottom edges 10 points inside the root view's, whatever the title bar takes.
    frame({{"100% - 120", "100% - 35"}, {110, 25}});
    say("bezel_style", NSRoundedBezelStyle);
}

void WindowLayoutStyles::run_status_style() {
    // Beside "Update Now", and only while a run goes on: what is happening, and how to stop it.
    say("stringValue", "");
    say("bezeled", false);
    say("drawsBackground", false);
    say("editable", false);
    say("selectable", false);
    say("alignment", NSRightTextAlignment);
    frame({{"100% - 380", "100% - 31"}, {250, 17}});
    say("hidden", true);
}

// The bottom edge is level with the run button's, 10 points up (45 - 35). This view ends at x 310
// and the status text starts 380 points from the right, so the two stay apart only while the root
// view is at least 690 wide.
void WindowLayoutStyles::auth_view_style() { frame({{10, "100% - 45"}, {300, 35}}); }

}  // namespace tessaly
