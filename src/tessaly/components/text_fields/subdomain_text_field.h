// A field for a dashboard subdomain: refuses a typed character that a subdomain cannot hold
// (".", " ", ":", "/", "#", "?", "@" and every other one but letters, digits and "-"), and
// tells whether its value holds one anyway (a paste of several characters gets past the
// per-edit filter).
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
