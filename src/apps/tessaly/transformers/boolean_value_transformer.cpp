/*
 * Describes a one-way value transformer to the runtime and maps a boolean to a short text, with an
 * empty text for whatever is not true.
 */
#include "tessaly/transformers/boolean_value_transformer.h"

#include "platform/runtime/binding.h"

namespace tessaly {

using platform::Value;

const platform::runtime::Class& BooleanValueTransformer::runtime_class() {
    // Built on the first call; later calls hand out the same class object.
    static const platform::runtime::Class& cls =
        platform::runtime::ClassBuilder<BooleanValueTransformer>("BooleanValueTransformer",
                                                                 NSValueTransformer::runtime_class())
            .class_method("allowsReverseTransformation", [](const platform::runtime::Class&) { return false; })
            .class_method("transformedValueClass", [](const platform::runtime::Class&) { return Value("NSString"); })
            .build();
    return cls;
}

// Only the truth value itself counts: 1, "true" and the like are not true here.
Value BooleanValueTransformer::transformedValue(const Value& value) {
    // The type test comes first, so as_bool() is asked of booleans only.
    return Value(value.is_bool() && value.as_bool() ? "X" : "");
}

}  // namespace tessaly
