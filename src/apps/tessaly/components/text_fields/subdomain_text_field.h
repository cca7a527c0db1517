// A field for a dashboard subdomain: refuses a typed ".", " ", ":" or "/" (the separators of
// an address), and tells whether its value holds one anyway (a paste of several characters
// gets past the per-edit filter). It filters single edits only: whether a subdomain is one the
// agent can use (one DNS label) is the editor's validation to say when OK is pressed, which
// also covers the table's cells, where subdomains are typed.
#pragma once

#include "tessaly/components/text_fields/restricted_text_field.h"

namespace tessaly {

class SubdomainTextField : public RestrictedTextField {
    TESSALY_RUNTIME_CLASS
public:
    using RestrictedTextField::RestrictedTextField;

    std::vector<std::string> disallowed_characters() const override;
    // invalid?
    bool is_invalid() const;
};

}  // namespace tessaly
