// The company editor's "GSX Settings" box: the Sold-To, Ship-To and Apple ID fields in a left
// column, the certificate and private-key buttons and the key's pass-phrase field in a right
// column, each with its label and tool-tip. The styles keep no state; the layout that mixes
// them in runs each one as its element is made.
#pragma once

#include <string_view>

#include "dezize_riv/toolkit.h"

namespace tessaly {

// A text field dressed as a label: the text, sized to fit it, no bezel, no background, neither
// editable nor selectable.
void style_as_label(DR::BaseLayout& layout, std::string_view text);

template <class Host>
class EditLayoutTopBoxStyles {
public:
    static constexpr int BUTTON_WIDTH = 170;

    void top_box_style();
    void sold_to_label_style();
    void sold_to_style();
    void ship_to_label_style();
    void ship_to_style();
    void apple_id_label_style();
    void apple_id_style();
    void select_cert_file_label_style();
    void select_cert_file_style();
    void select_key_file_label_style();
    void select_key_file_style();
    void key_style();
    void key_label_style();
    // For an element "form", should a layout add one.
    void form_style();

    // Enters these styles in the host's class table.
    static void add_styles(DR::LayoutClass<Host>& cls);

private:
    Host& host() { return static_cast<Host&>(*this); }
    void input_field(std::string_view placeholder, std::string_view tooltip);
};

}  // namespace tessaly
