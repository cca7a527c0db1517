// A field that takes digits typed one at a time, with no length cap.
#pragma once

#include "tessaly/components/text_fields/permissive_text_field.h"

namespace tessaly {

class ShipToTextField : public PermissiveTextField {
    TESSALY_RUNTIME_CLASS
public:
    using PermissiveTextField::PermissiveTextField;

    std::vector<std::string> allowed_characters() const override;
};

}  // namespace tessaly
