/*
 * Gives the settings box its captions, placeholders and tool-tips. Most methods go through one of
 * two helpers: style_as_label for the captions and input_field for the text fields. A caption and
 * its control pass the same tool-tip name, so both explain the same setting. Each method touches
 * just the element being styled, so none depends on another having run first.
 */
#include "tessaly/styles/edit_layout_top_box_style.h"

#include "platform/appkit/constants.h"
#include "tessaly/layouts/edit_layout.h"

namespace tessaly {

using namespace platform::appkit;

// A free function on the base layout type, so other style classes can use it too, as the one for
// the "Disabled:" label does.
void style_as_label(DR::BaseLayout& layout, std::string_view text) {
    layout.say("stringValue", text);
    // The text has to be set before this call, because the fit is measured from the content the
    // field has at that moment.
    layout.say("sizeToFit");
    layout.say("bezeled", false);
    layout.say("drawsBackground", false);
    layout.say("editable", false);
    layout.say("selectable", false);
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::add_styles(DR::LayoutClass<Host>& cls) {
    // An element gets its style by the name entered here, so renaming one in the layout means
    // renaming it here as well.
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
    // The placeholder belongs to the field's cell, hence the nested closure. It captures a view,
    // not a copy of the text, so the text must outlive the closure; the callers pass literals.
    l.say("cell", [&l, placeholder] { l.say("placeholder_string", placeholder); });
    l.add_tooltip(tooltip);
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::top_box_style() {
    host().say("title", "GSX Settings");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::sold_to_label_style() {
    style_as_label(host(), "Sold-To:");
    host().add_tooltip("sold_to");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::sold_to_style() {
    // The placeholder is a hint to the user; no length or digit check is made here.
    input_field("(10 digits)", "sold_to");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::ship_to_label_style() {
    style_as_label(host(), "Ship-To:");
    host().add_tooltip("ship_to");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::ship_to_style() {
    input_field("(10 digits)", "ship_to");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::apple_id_label_style() {
    style_as_label(host(), "Apple ID:");
    host().add_tooltip("apple_id");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::apple_id_style() {
    input_field("Has GSX Access", "apple_id");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::select_cert_file_label_style() {
    style_as_label(host(), "SSL Certificate:");
    host().add_tooltip("certificate");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::select_cert_file_style() {
    host().say("bezel_style", NSRoundedBezelStyle);
    host().add_tooltip("certificate");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::select_key_file_label_style() {
    style_as_label(host(), "SSL Private Key:");
    // "key" here names the tool-tip of the private key. The element that is itself called "key" is
    // the password field, and its tool-tip is "password".
    host().add_tooltip("key");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::select_key_file_style() {
    host().say("bezel_style", NSRoundedBezelStyle);
    host().add_tooltip("key");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::key_style() {
    // Holds the password of the private key, not the key, and may stay empty when the key needs
    // none.
    input_field("(If the key requires)", "password");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::key_label_style() {
    style_as_label(host(), "Key's Password:");
    host().add_tooltip("password");
}

template <class Host>
void EditLayoutTopBoxStyles<Host>::form_style() {
    // The form stretches sideways with its parent, while extra height goes to the margin beyond
    // its max-Y edge.
    host().say("autoresizing_mask", NSViewMaxYMargin | NSViewWidthSizable);
    // Width first, then height: each cell is 242 wide and 19 high.
    host().say("cell_size", DR::list(242, 19));
}

// Generates the code for EditLayout here, where the template bodies are visible.
template class EditLayoutTopBoxStyles<EditLayout>;

}  // namespace tessaly
