/*
 * Builds an edit window in which views are created in one place and positioned in another. The
 * layout method adds the views by identifier, and the table in runtime_class ties an identifier to
 * the style method that sets its attributes and declares its constraints. Constraints name other
 * elements by symbol, so positions form chains: the left column hangs from sold_to_label, the
 * right column from select_cert_file, the table from top_box, and the bottom row from done_button.
 * Moving one of these anchors moves whatever is chained to it.
 */
#include "editor_shaped_layout.h"

#include "main_window_layout.h"
#include "platform/appkit/box.h"
#include "platform/appkit/scroll_view.h"
#include "platform/appkit/text_view.h"

namespace dezize_riv_test {

using namespace platform::appkit;
using DR::sym;

// An identifier here must be spelled exactly as in layout(), because the name ties a view to its
// style method. box_container has no entry, since it gets its frame directly.
const DR::Class& EditorShapedLayout::runtime_class() {
    // A function-local static, so the table is built on the first call and later calls return the
    // same class.
    static const DR::Class& cls =
        DR::LayoutClass<EditorShapedLayout>("TestEditorShapedLayout", DR::WindowLayout::runtime_class())
            .style("top_box", &EditorShapedLayout::top_box_style)
            .style("sold_to_label", &EditorShapedLayout::sold_to_label_style)
            .style("sold_to", &EditorShapedLayout::sold_to_style)
            .style("ship_to_label", &EditorShapedLayout::ship_to_label_style)
            .style("ship_to", &EditorShapedLayout::ship_to_style)
            .style("apple_id_label", &EditorShapedLayout::apple_id_label_style)
            .style("apple_id", &EditorShapedLayout::apple_id_style)
            .style("select_cert_file_label", &EditorShapedLayout::select_cert_file_label_style)
            .style("select_cert_file", &EditorShapedLayout::select_cert_file_style)
            .style("select_key_file_label", &EditorShapedLayout::select_key_file_label_style)
            .style("select_key_file", &EditorShapedLayout::select_key_file_style)
            .style("key_label", &EditorShapedLayout::key_label_style)
            .style("key", &EditorShapedLayout::key_style)
            .style("table_scroll_view", &EditorShapedLayout::table_scroll_view_style)
            .style("add_button", &EditorShapedLayout::add_button_style)
            .style("remove_button", &EditorShapedLayout::remove_button_style)
            .style("help_text", &EditorShapedLayout::help_text_style)
            .style("cancel_button", &EditorShapedLayout::cancel_button_style)
            .style("done_button", &EditorShapedLayout::done_button_style)
            .style("validation_errors", &EditorShapedLayout::validation_errors_style)
            .build();
    return cls;
}

void EditorShapedLayout::layout() {
    // This is the frame of the whole window. The title bar takes part of the height, leaving 610 ×
    // 358 for the content, which is what the container's 100% resolves to.
    frame({{0, 0}, {610, 380}});
    say("styleMask", NSTitledWindowMask | NSClosableWindowMask);
    say("title", "Edit");
    // Flipped, so a larger top lies further down and plus() after a bottom edge leaves a gap below
    // it.
    add<FlippedNSView>("box_container", [this] {
        frame({{0, 0}, {"100%", "100%"}});
        add<NSBox>("top_box", [this] {
            for (const char* id : {"sold_to_label", "sold_to", "ship_to_label", "ship_to", "apple_id_label", "apple_id",
                                   "select_cert_file_label", "select_cert_file", "select_key_file_label", "select_key_file",
                                   "key_label", "key"}) {
                // As a string_view the name is compared by its characters; comparing the const
                // char* values would compare addresses.
                std::string_view name(id);
                // Only select_cert_file and select_key_file fall through to the button branch;
                // their labels are caught by the suffix. A new text field without that suffix has
                // to be named here too, or it becomes a button.
                if (name.ends_with("_label") || name == "sold_to" || name == "ship_to" || name == "apple_id" || name == "key")
                    add<NSTextField>(name);
                else
                    add<NSButton>(name);
            }
        });
        // From here on the views are siblings of the box, so their superview is the container and
        // not the box's content view.
        add<NSScrollView>("table_scroll_view");
        add<NSButton>("add_button");
        add<NSButton>("remove_button");
        add<NSTextView>("help_text");
        add<NSButton>("cancel_button");
        add<NSButton>("done_button");
        add<NSTextField>("validation_errors");
    });
}

// Call this before declaring constraints: the labels constrain only two edges and leave their
// width and height to the text.
void EditorShapedLayout::label(const char* text) {
    say("stringValue", text);
    // The text has to be set first, because sizeToFit measures the current content.
    say("sizeToFit");
    say("bezeled", false);
    say("drawsBackground", false);
    say("editable", false);
    say("selectable", false);
}

// ---- the box and its two columns

void EditorShapedLayout::top_box_style() {
    say("title", "GSX Settings");
    constraints([this] {
        c("top").equals(kMediumPadding);
        c("left").equals(kMediumPadding);
        c("right").equals(sym("superview")).minus(kMediumPadding);
        // With the top at 10 this puts the bottom edge at 115, where the table's position starts
        // from.
        c("height").is(105);
    });
}

void EditorShapedLayout::sold_to_label_style() {
    label("Sold-To:");
    constraints([this] {
        // Measured from the box's content view, the superview here, not from the window.
        c("top").equals(kMediumPadding);
        c("left").equals(kMediumPadding);
    });
}

void EditorShapedLayout::sold_to_style() {
    constraints([this] {
        c("top").equals(sym("sold_to_label"));
        // Clears the widest label of the column: "Apple ID:" starts at 10 and is 62.5 wide, so it
        // ends at 72.5.
        c("left").equals(75);
        c("width").equals(180);
        c("height").equals(kMainPadding);
    });
}

void EditorShapedLayout::ship_to_label_style() {
    label("Ship-To:");
    constraints([this] {
        // Rows are spaced by label height, not field height: 10 + 16.25 + 10 = 36.25, which leaves
        // 6.25 below the field above, ending at 30.
        c("top").equals(sym("sold_to_label"), sym("bottom")).plus(kMediumPadding);
        c("left").equals(sym("sold_to_label"));
    });
}

void EditorShapedLayout::ship_to_style() {
    constraints([this] {
        c("top").equals(sym("ship_to_label"));
        c("left").equals(sym("sold_to"));
        c("width").equals(180);
        c("height").equals(20);
    });
}

void EditorShapedLayout::apple_id_label_style() {
    label("Apple ID:");
    constraints([this] {
        // The last row starts at 36.25 + 16.25 + 10 = 62.5 and its field ends at 82.5, just inside
        // the 83-point content view. More spacing here needs a taller box.
        c("top").equals(sym("ship_to_label"), sym("bottom")).plus(kMediumPadding);
        c("left").equals(sym("ship_to_label"));
    });
}

void EditorShapedLayout::apple_id_style() {
    constraints([this] {
        c("top").equals(sym("apple_id_label"));
        c("left").equals(sym("ship_to"));
        c("width").equals(180);
        c("height").equals(20);
    });
}

void EditorShapedLayout::select_cert_file_label_style() {
    label("SSL Certificate:");
    constraints([this] {
        c("top").equals(sym("select_cert_file"));
        // Only the right edge is fixed, at 400 − 4 = 396, so a longer text grows leftward, toward
        // the fields that end at 255.
        c("right").equals(sym("select_cert_file"), sym("left")).minus(kSmallPadding);
    });
}

void EditorShapedLayout::select_cert_file_style() {
    constraints([this] {
        c("right").equals(sym("superview")).minus(kMediumPadding);
        // Ties the right column to the first row of the left one, so both move together.
        c("top").equals(sym("sold_to"));
        c("width").equals(kButtonWidth);
        c("height").equals(20);
    });
}

void EditorShapedLayout::select_key_file_label_style() {
    label("SSL Private Key:");
    constraints([this] {
        c("top").equals(sym("select_key_file"));
        c("right").equals(sym("select_key_file"), sym("left")).minus(kSmallPadding);
    });
}

void EditorShapedLayout::select_key_file_style() {
    constraints([this] {
        c("right").equals(sym("superview")).minus(kMediumPadding);
        c("top").equals(sym("select_cert_file"), sym("bottom")).plus(4);
        c("width").equals(kButtonWidth);
        c("height").equals(20);
    });
}

void EditorShapedLayout::key_style() {
    constraints([this] {
        c("top").equals(sym("select_key_file"), sym("bottom")).plus(6);
        // Taking the left edge and the same width from the button above also lines up the right
        // edges, at 570.
        c("left").equals(sym("select_key_file"));
        c("width").equals(kButtonWidth);
        c("height").equals(20);
    });
}

void EditorShapedLayout::key_label_style() {
    label("Key's Password:");
    constraints([this] {
        // Sets the label 2 points lower than the field's top, unlike the other labels, which share
        // their control's top.
        c("top").equals(sym("key"), sym("top")).plus(2);
        c("right").equals(sym("key"), sym("left")).minus(kSmallPadding);
    });
}

// ---- below the box

void EditorShapedLayout::table_scroll_view_style() {
    constraints([this] {
        c("top").equals(sym("top_box"), sym("bottom")).plus(kMainPadding);
        c("left").equals(sym("top_box"));
        c("right").equals(sym("top_box"));
        c("height").equals(150);
    });
}

void EditorShapedLayout::add_button_style() {
    say("title", "+");
    constraints([this] {
        // 285 + 10 = 295; both small buttons use the same expression and so stay level.
        c("top").equals(sym("table_scroll_view"), sym("bottom")).plus(kMainPadding / 2);
        c("left").equals(sym("table_scroll_view"));
        c("height").equals(22);
        c("width").equals(22);
    });
}

void EditorShapedLayout::remove_button_style() {
    say("title", "-");
    constraints([this] {
        c("top").equals(sym("table_scroll_view"), sym("bottom")).plus(kMainPadding / 2);
        c("left").equals(sym("add_button"), sym("right")).plus(kSmallPadding);
        c("height").equals(22);
        c("width").equals(22);
    });
}

void EditorShapedLayout::help_text_style() {
    constraints([this] {
        // The factor makes this a double, 15.0, whereas kMediumPadding / 2 below is integer
        // division and would drop the half of an odd padding.
        c("top").equals(sym("table_scroll_view"), sym("bottom")).plus(kMediumPadding * 1.5);
        c("height").equals(22);
        c("left").equals(sym("remove_button"), sym("right")).plus(kMediumPadding / 2);
        c("right").equals(sym("superview")).minus(kMediumPadding);
    });
}

void EditorShapedLayout::cancel_button_style() {
    say("title", "Cancel");
    constraints([this] {
        c("bottom").equals(sym("done_button"));
        c("right").equals(sym("done_button"), sym("left")).minus(kMediumPadding);
        c("width").equals(80);
        c("height").equals(25);
    });
}

void EditorShapedLayout::done_button_style() {
    say("title", "OK");
    constraints([this] {
        // Anchors the bottom row: the bottom edge is 358 − 10 = 348, and Cancel and the validation
        // line take theirs from it.
        c("bottom").equals(sym("superview")).minus(kMediumPadding);
        c("right").equals(sym("superview")).minus(kMediumPadding);
        c("width").equals(80);
        c("height").equals(25);
    });
}

void EditorShapedLayout::validation_errors_style() {
    say("stringValue", "");
    say("bezeled", false);
    constraints([this] {
        c("bottom").equals(sym("done_button"));
        // Top and bottom are both tied, so the height is what remains between them: 300 + 22 + 10
        // = 332 down to 348, or 16 points. Taller content above squeezes this line first.
        c("top").equals(sym("help_text"), sym("bottom")).plus(kMediumPadding);
        c("left").equals(12);
        c("right").equals(sym("cancel_button"), sym("left")).minus(kMediumPadding);
    });
}

}  // namespace dezize_riv_test
