/*
 * Supplies the editor's style methods with help texts: a style passes a key to add_tooltip, which
 * looks it up in the lazily built table and sends the text to the host as its tool_tip word.
 */
#include "tessaly/styles/edit_layout_tooltips.h"

#include <string>

#include "tessaly/layouts/edit_layout.h"

namespace tessaly {

using platform::Value;

template <class Host>
const Value& EditLayoutTooltips<Host>::tooltips() {
    // A nil value marks the table as not yet built; once filled it is not nil, so later calls skip
    // this.
    if (tooltips_.is_nil()) {
        tooltips_ = Value::dictionary({
            {"sold_to", "Your Sold-To must be entered as a 10 digit number. Pad shorter numbers with zeros."},
            {"ship_to", "Your Ship-To must be entered as a 10 digit number. Pad shorter numbers with zeros."},
            {"apple_id", "Enter a valid Apple ID related to the Ship-To. Ensure it is used to access GSX online every 90 Days."},
            {"certificate", "Select the Certificate you received from Apple. The name typlically ends with " +
                                std::string(kCertificateChainEnding) + "."},
            {"key", "Select the SSL Private Key used to generate the CSR you sent to Apple."},
            {"password", "If a password was entered during the key's creation, enter it here."},
            {"subdomain", "Enter only the subdomain portion of your Korvane Monitoring Dashboard's URL"},
            {"api_key", "The API Key can be found in the GSX Integrations modal of the Dashboard."},
            {"disabled", "This subdomain entry can be disabled if needed (rare)."},
        });
    }
    return tooltips_;
}

template <class Host>
Value EditLayoutTooltips<Host>::add_tooltip(std::string_view key) {
    // Keys are not element ids: the password field has the id "key" but uses "password", while
    // "key" is the text for the private key file.
    const Value* text = tooltips().find(key);
    if (!text) return Value();
    return static_cast<Host&>(*this).say("tool_tip", *text);
}

template class EditLayoutTooltips<EditLayout>;

}  // namespace tessaly
