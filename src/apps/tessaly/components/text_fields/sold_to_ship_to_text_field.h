// The Sold-To and Ship-To fields of the company editor: one digit at a time, ten at most.
#pragma once

#include "tessaly/components/text_fields/permissive_text_field.h"

namespace tessaly {

class SoldToShipToTextField : public PermissiveTextField {
    TESSALY_RUNTIME_CLASS
public:
    using PermissiveTextField::PermissiveTextField;

    std::vector<std::string> allowed_characters() const override;
    std::optional<std::size_t> max_characters() const override { return 10; }
};

// The ten one-digit texts, "1" to "9" then "0".
const std::vector<std::string>& digit_characters();

}  // namespace tessaly
