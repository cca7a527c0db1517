// Shows a diagnostics time stamp ("LastSuccess") as a medium date and time in the user's
// locale. Bindings find it by the name "DateValueTransformer"; the registry makes the one
// instance on first use. One way only.
#pragma once

#include <memory>

#include "platform/services/date_format.h"
#include "platform/runtime/value_transformer.h"

namespace tessaly {

class DateValueTransformer : public platform::runtime::NSValueTransformer {
    TESSALY_RUNTIME_CLASS
public:
    DateValueTransformer() = default;

    // The date text, or nil when the value holds no date. A value that is no text (a record
    // without "LastSuccess" hands nil) counts as one without a date: the cell stays empty.
    platform::Value transformedValue(const platform::Value& value) override;

    // Made on first use with the locale of that moment, then kept.
    const std::shared_ptr<platform::services::NSDateFormatter>& date_formatter();

private:
    std::shared_ptr<platform::services::NSDateFormatter> date_formatter_;
};

}  // namespace tessaly
