// Shows a truth value as "X" (true) or nothing (anything else). One way only; no binding of
// the application names it, but it is there by name for any that does.
#pragma once

#include "platform/runtime/value_transformer.h"

namespace tessaly {

class BooleanValueTransformer : public platform::runtime::NSValueTransformer {
    TESSALY_RUNTIME_CLASS
public:
    BooleanValueTransformer() = default;
    platform::Value transformedValue(const platform::Value& value) override;
};

}  // namespace tessaly
