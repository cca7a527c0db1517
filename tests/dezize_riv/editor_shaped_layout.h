// A layout shaped like the application's company editor: a window with a flipped container
// filling its content view, a titled box inside it holding six labels sized by their text and
// the fields and buttons beside them, and below the box a table, its two buttons, a help text,
// the Cancel and OK buttons and a validation line. Every element but the container is placed
// by the constraints its style method declares; Cancel, declared before OK, is placed against
// it.
#pragma once

#include "dezize_riv/toolkit.h"

namespace dezize_riv_test {

class EditorShapedLayout : public DR::WindowLayout {
    TESSALY_RUNTIME_CLASS
public:
    using WindowLayout::WindowLayout;

    static constexpr int kMainPadding = 20;
    static constexpr int kSmallPadding = 4;
    static constexpr int kMediumPadding = 10;
    static constexpr int kButtonWidth = 170;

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
    void key_label_style();
    void key_style();
    void table_scroll_view_style();
    void add_button_style();
    void remove_button_style();
    void help_text_style();
    void cancel_button_style();
    void done_button_style();
    void validation_errors_style();

protected:
    void layout() override;

private:
    void label(const char* text);
    // The constraint a word declares inside a constraints block.
    DR::Constraint& c(std::string_view word) { return DR::constraint(say(word)); }
};

}  // namespace dezize_riv_test
