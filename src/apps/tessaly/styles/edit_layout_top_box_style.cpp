/*
 * Styles the settings box and what stands in it as two columns tied together by constraints. On
 * the left each label below the first hangs from the one above, and each field takes its top from
 * its label. On the right the certificate button starts level with the Sold-To field, the key
 * button and the password field follow below it, and each label takes its place from its element.
 * The styles act on the host's current element and reach the others by id, so moving the Sold-To
 * label moves both columns.
 */
#include "tessaly/styles/edit_layout_top_box_style.h"

#include "platform/appkit/constants.h"
#include "tessaly/layouts/edit_layout.h"
#include "tessaly/styles/edit_layout_words.h"

namespace tessaly {

using namespace platform::appkit;

template <class Host>
void EditLayoutTopBoxStyles<Host>::add_styles(DR::LayoutClass<Host>& cls) {
    // These names are also the ids the constraints look up, top_box from the table's styles as
    // well, so a renamed element must be renamed in those id() calls too.
    cls.style("top_box", &EditLayoutTopBoxStyles::top_box_style)
        .style("sold_to_label", &EditLayoutTopBoxStyles::sold_to_label_style)
        .style("sold_to", &EditLayoutTopBoxStyles::sold_to_style)
        .style("ship_to_label", &EditLayoutTopBoxStyles::ship_to_label_style)
        .style("ship_to", &EditLayoutTopBoxStyles::ship_to_style)
        .style("apple_id_label", &EditLayoutTopBoxStyles::apple_id_label_style)
        .style("apple_id", &EditLayoutTopBoxStyles::apple_id_style)
        .style("select_cert_file_label", &EditLayoutTopBoxStyles::select_cert_file_label_style)
        .style("select_cert_file", &EditLayoutTopBoxStyles::select_cert_file_style)
        .style("select_key_file_label", &EditLayoutTopBoxStyles::select_key_file_label_style)
        .style("select_key_file", &EditLayoutTopBoxStyles::select_key_file_style)
        .style("key", &EditLayoutTopBoxStyles::key_style)
        .style("key_label", &EditLayoutTopBoxStyles::key_label_style)
        .style("form", &EditLayoutTopBoxStyles::form_style);
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::input_field(std::string_view placeholder, std::string_view tooltip) {
    Host& l = host();
    // The placeholder belongs to the field's cell, so it is said within the cell's block; the
    // tool-tip goes to the field itself.
    l.say("cell", [&l, placeholder] { l.say("placeholder_string", placeholder); });
    l.add_tooltip(tooltip);
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::left_column_field(const char* label, const DR::Value& left) {
    // Label and left are copied into the block, which may run after this call has returned; the
    // label is a bare pointer, so pass a literal.
    host().constraints([this, label, left] {
        constrain(host(), "top").equals(id(label));
        // A number for the first field and an id for the others: Sold-To starts at 75 and so ends
        // at 75 + 180 = 255, Ship-To lines up with it and Apple ID with Ship-To.
        constrain(host(), "left").equals(left);
        constrain(host(), "width").equals(180);
        constrain(host(), "height").equals(Host::MAIN_PADDING);
    });
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::right_column_label(const char* element) {
    host().constraints([this, element] {
        constrain(host(), "top").equals(id(element));
        // No width is set, so a longer title grows to the left, away from the element.
        constrain(host(), "right").equals(id(element), id("left")).minus(4);
    });
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::right_column_element(const DR::Value& top_of, const char* top_attribute, int offset) {
    host().constraints([this, top_of, top_attribute, offset] {
        // The right edge and the width fix the element, so its left edge, from which its label is
        // placed, moves with BUTTON_WIDTH.
        constrain(host(), "right").equals(id("superview"), id("right")).minus(Host::MEDIUM_PADDING);
        constrain(host(), "top").equals(top_of, id(top_attribute)).plus(offset);
        constrain(host(), "width").equals(BUTTON_WIDTH);
        constrain(host(), "height").equals(20);
    });
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::top_box_style() {
    Host& l = host();
    l.say("title", "GSX Settings");
    l.constraints([this] {
        constrain(host(), "top").equals(Host::MEDIUM_PADDING);
        constrain(host(), "left").equals(Host::MEDIUM_PADDING);
        constrain(host(), "right").equals(id("superview"), id("right")).minus(Host::MEDIUM_PADDING);
        // The height is fixed, not fitted to the rows, so another row needs a larger number; the
        // subdomain table hangs from the bottom of this box and moves down with it.
        constrain(host(), "height").equals(105);
    });
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::sold_to_label_style() {
    Host& l = host();
    style_as_label(l, "Sold-To:");
    l.add_tooltip("sold_to");
    l.constraints([this] {
        constrain(host(), "top").equals(Host::MEDIUM_PADDING);
        constrain(host(), "left").equals(Host::MEDIUM_PADDING);
    });
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::sold_to_style() {
    input_field("(10 digits)", "sold_to");
    left_column_field("sold_to_label", DR::Value(75));
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::ship_to_label_style() {
    Host& l = host();
    style_as_label(l, "Ship-To:");
    l.add_tooltip("ship_to");
    l.constraints([this] {
        // The gap is measured from the label above, not from its field, so the row spacing is the
        // label's height plus MEDIUM_PADDING whatever height the fields have.
        constrain(host(), "top").equals(id("sold_to_label"), id("bottom")).plus(Host::MEDIUM_PADDING);
        constrain(host(), "left").equals(id("sold_to_label"));
    });
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::ship_to_style() {
    input_field("(10 digits)", "ship_to");
    left_column_field("ship_to_label", id("sold_to"));
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::apple_id_label_style() {
    Host& l = host();
    style_as_label(l, "Apple ID:");
    l.add_tooltip("apple_id");
    l.constraints([this] {
        constrain(host(), "top").equals(id("ship_to_label"), id("bottom")).plus(Host::MEDIUM_PADDING);
        constrain(host(), "left").equals(id("ship_to_label"));
    });
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::apple_id_style() {
    input_field("Has GSX Access", "apple_id");
    left_column_field("apple_id_label", id("ship_to"));
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::select_cert_file_label_style() {
    style_as_label(host(), "SSL Certificate:");
    host().add_tooltip("certificate");
    right_column_label("select_cert_file");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::select_cert_file_style() {
    host().say("bezel_style", NSRoundedBezelStyle);
    host().add_tooltip("certificate");
    right_column_element(id("sold_to"), "top", 0);
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::select_key_file_label_style() {
    style_as_label(host(), "SSL Private Key:");
    host().add_tooltip("key");
    right_column_label("select_key_file");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::select_key_file_style() {
    host().say("bezel_style", NSRoundedBezelStyle);
    host().add_tooltip("key");
    right_column_element(id("select_cert_file"), "bottom", Host::SMALL_PADDING);
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::key_style() {
    Host& l = host();
    input_field("(If the key requires)", "password");
    l.constraints([this] {
        // The buttons are 20 high, so this field's top is 20 + SMALL_PADDING + 20 + 6 = 46 +
        // SMALL_PADDING below the certificate button's top.
        constrain(host(), "top").equals(id("select_key_file"), id("bottom")).plus(6);
        constrain(host(), "left").equals(id("select_key_file"));
        constrain(host(), "width").equals(BUTTON_WIDTH);
        constrain(host(), "height").equals(20);
    });
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::key_label_style() {
    Host& l = host();
    style_as_label(l, "Key's Password:");
    l.add_tooltip("password");
    // Two points lower than its field's top, so that the texts of both sit on one line.
    l.constraints([this] {
        constrain(host(), "top").equals(id("key"), id("top")).plus(2);
        constrain(host(), "right").equals(id("key"), id("left")).minus(4);
    });
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::form_style() {
    // No constraints here: the mask lets the width follow the superview and leaves the margin on
    // the maximum-Y side to take up changes of height.
    host().say("autoresizing_mask", NSViewMaxYMargin | NSViewWidthSizable);
    host().say("cell_size", DR::list(242, 19));
}

template class EditLayoutTopBoxStyles<EditLayout>;

}  // namespace tessaly
