/*
 * Builds the company editor's element tree and later fits the window's height to its validation
 * text. The layout only names the elements and nests them; their looks come from the style modules
 * registered with the runtime class, found by element id. Once the tree stands, the inputs are
 * named for screen readers from their labels. The height is fitted separately, each time the
 * validation text has changed.
 */
#include "tessaly/layouts/edit_layout.h"

#include <algorithm>
#include <cmath>

#include "platform/appkit/box.h"
#include "platform/appkit/control.h"
#include "platform/appkit/text_view.h"
#include "tessaly/components/text_fields/sold_to_ship_to_text_field.h"
#include "tessaly/styles/edit_layout_words.h"
#include "tessaly/layouts/scrolled_table.h"
#include "tessaly/unholy/flipped_ns_view.h"

namespace tessaly {

using namespace platform::appkit;

// Built once, on the first call, and shared afterwards. The styles of all three modules are added
// before build(). The lambda spells out its reference return type, because a deduced one would
// drop the reference and ask for a copy of the class.
const DR::Class& EditLayout::runtime_class() {
    static const DR::Class& cls = [] () -> const DR::Class& {
        DR::LayoutClass<EditLayout> builder("EditLayout", DR::WindowLayout::runtime_class());
        EditLayoutStyles::add_styles(builder);
        EditLayoutTopBoxStyles::add_styles(builder);
        EditLayoutTableStyles::add_styles(builder);
        builder.method("tooltips", [](EditLayout& layout) { return layout.tooltips(); })
            .method("add_tooltip", [](EditLayout& layout, const std::string& key) { return layout.add_tooltip(key); });
        return builder.build();
    }();
    return cls;
}

void EditLayout::layout() {
    frame({{0, 0}, {WIDTH, HEIGHT}});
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
        add_scrolled_table(*this);
        add<NSButton>("add_button");
        add<NSButton>("remove_button");
        add<NSTextView>("help_text");
        add<NSButton>("cancel_button");
        add<NSButton>("done_button");
        add<NSTextField>("validation_errors");
    });
    // Comes after the tree is made, since it fetches the elements by id and reads the labels'
    // text.
    name_inputs();
}

// A screen reader names each input by the label beside it, and the table by what it lists.
void EditLayout::name_inputs() {
    const std::pair<const char*, const char*> labelled[] = {
        {"sold_to", "sold_to_label"}, {"ship_to", "ship_to_label"}, {"apple_id", "apple_id_label"}, {"key", "key_label"},
    };
    for (const auto& [input, label] : labelled) {
        std::string text = get<NSTextField>(label)->stringValue();
        // Drops a single closing colon, so "Key:" is read out as "Key". The empty check comes
        // first because back() on an empty string is undefined.
        if (!text.empty() && text.back() == ':') text.pop_back();
        name_for_screen_readers(*get<NSView>(input), text);
    }
    name_for_screen_readers(*get<NSView>("table_view"), "Subdomains");
}

void EditLayout::fit_validation_errors() {
    auto line = get<NSTextField>("validation_errors");
    auto container = get<NSView>("box_container");
    auto shown = window();
    // Does nothing until the line, its container and the window all exist.
    if (!line || !container || !shown) return;
    const CGRect bounds{{0, 0}, {line->frame().size.width, 0}};
    auto cell = line->text_cell();
    CGFloat needed = cell->cellSizeForBounds(bounds).height;
    // What one line takes, in the same measure.
    auto one = std::make_shared<NSTextFieldCell>();
    // The probe cell shares the line's font and wraps at the same width, so the difference between
    // the two heights comes from the additional lines alone.
    one->setFont(cell->font());
    one->setWraps(true);
    one->setStringValue("X");
    CGFloat one_line = one->cellSizeForBounds(bounds).height;
    // Never below zero, so an empty text cannot make the window lower than HEIGHT. With one line
    // at 17 and a need of 51, extra is 34 and the window becomes 414 high.
    CGFloat extra = std::max<CGFloat>(0, std::ceil(needed - one_line));
    CGRect window_frame = shown->frame();
    // Counted from the fixed HEIGHT, not from the present height, so repeated calls do not add up
    // and a shorter text shrinks the window again.
    CGFloat height = HEIGHT + extra;
    if (window_frame.size.height == height) return;
    // The model's frames count y upward: the top edge stays where it is.
    window_frame.origin.y += window_frame.size.height - height;
    window_frame.size.height = height;
    shown->setFrame_display(window_frame, true);
    // Follows the window's resize, because the container takes its size from the content view's
    // new bounds; the layout pass then works with both.
    container->setFrame(shown->contentView()->bounds());
    shown->layoutIfNeeded();
}

}  // namespace tessaly
