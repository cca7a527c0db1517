/*
 * Holds the digit list shared by the number fields and makes this field's allow-list and length
 * cap callable by name.
 */
#include "tessaly/components/text_fields/sold_to_ship_to_text_field.h"

#include "platform/runtime/binding.h"

namespace tessaly {

const std::vector<std::string>& digit_characters() {
    static const std::vector<std::string> digits = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
    return digits;
}

const platform::runtime::Class& SoldToShipToTextField::runtime_class() {
    // The lambda hands the cap over as a plain number and dereferences it unchecked, which relies
    // on max_characters() having a value, here 10.
    static const platform::runtime::Class& cls =
        platform::runtime::ClassBuilder<SoldToShipToTextField>("SoldToShipToTextField", PermissiveTextField::runtime_class())
            .method("allowed_characters", &SoldToShipToTextField::allowed_characters)
            .method("max_characters", [](SoldToShipToTextField& field) { return static_cast<long long>(*field.max_characters()); })
            .build();
    return cls;
}

std::vector<std::string> SoldToShipToTextField::allowed_characters() const { return digit_characters(); }

}  // namespace tessaly
