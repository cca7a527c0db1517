/*
 * Gives PermissiveTextField the digit list that SoldToShipToTextField uses too; max_characters()
 * is not overridden, so the base's empty answer leaves the length open.
 */
#include "tessaly/components/text_fields/ship_to_text_field.h"

#include "platform/runtime/binding.h"
#include "tessaly/components/text_fields/sold_to_ship_to_text_field.h"

namespace tessaly {

const platform::runtime::Class& ShipToTextField::runtime_class() {
    static const platform::runtime::Class& cls =
        platform::runtime::ClassBuilder<ShipToTextField>("ShipToTextField", PermissiveTextField::runtime_class())
            .method("allowed_characters", &ShipToTextField::allowed_characters)
            .build();
    return cls;
}

std::vector<std::string> ShipToTextField::allowed_characters() const { return digit_characters(); }

}  // namespace tessaly
