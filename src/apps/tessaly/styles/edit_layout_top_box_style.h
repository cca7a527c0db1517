// The company editor's "GSX Settings" box: the Sold-To, Ship-To and Apple ID fields in a left
// column, the certificate and private-key buttons and the key's pass-phrase field in a right
// column, each with its label and tool-tip. The styles keep no state; the layout that mixes
// them in runs each one as its element is made.
#pragma once

#include <string_view>

#include "dezize_riv/toolkit.h"

namespace tessaly {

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
    // A field of the left column: top-aligned with its label, its left edge on `left`.
    void left_column_field(const char* label, const DR::Value& left);
    // A label of the right column: top-aligned with its element and ending 4 points before it.
    void right_column_label(const char* element);
    // An element of the right column, 170 wide, its right edge 10 points inside the box.
    void right_column_element(const DR::Value& top_of, const char* top_attribute, int offset);
};

}  // namespace tessaly
