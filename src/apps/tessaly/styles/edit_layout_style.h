// The bottom of the company editor: the help line with the dashboard's address, the red line
// of validation messages, and OK and Cancel in the bottom-right corner. The check box and label
// styled as "disabled_button" and "disabled_label" take effect only where a layout adds
// elements with those ids; the editor's own layout does not.
#pragma once

#include <string>

#include "dezize_riv/toolkit.h"

namespace tessaly {

// The dashboard service's page with the API keys and the GSX-integration instructions.
inline const std::string kGsxIntegrationAddress = "https://www.korvanemonitoring.com/integrations/gsx";
inline const std::string kHelpText = "View API keys and instructions at: " + kGsxIntegrationAddress;

template <class Host>
class EditLayoutStyles {
public:
    void help_text_style();
    void done_button_style();
    void cancel_button_style();
    void disabled_button_style();
    void disabled_label_style();
    void validation_errors_style();

    static void add_styles(DR::LayoutClass<Host>& cls);

private:
    Host& host() { return static_cast<Host&>(*this); }
    // OK and Cancel: each bottom `bottom_gap` above the bottom of `bottom_of`, each right edge 10
    // points before the `right_attribute` edge of `right_of`.
    void sheet_button(const char* title, const DR::Value& bottom_of, int bottom_gap, const DR::Value& right_of,
                      const char* right_attribute);
};

}  // namespace tessaly
