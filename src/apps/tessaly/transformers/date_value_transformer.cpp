/*
 * Turns a time stamp's text into a readable date and time. A value has to pass two tests, being a
 * text and then parsing as a date, before it reaches the formatter; failing either one gives an
 * empty value. The formatter belongs to the instance and is made when the first valid date
 * arrives, so later dates share its style and locale.
 */
#include "tessaly/transformers/date_value_transformer.h"

#include "platform/services/locale.h"
#include "platform/runtime/binding.h"
#include "tessaly/platform/date_value.h"

namespace tessaly {

using platform::Value;

const platform::runtime::Class& DateValueTransformer::runtime_class() {
    static const platform::runtime::Class& cls =
        platform::runtime::ClassBuilder<DateValueTransformer>("DateValueTransformer",
                                                              NSValueTransformer::runtime_class())
            .class_method("allowsReverseTransformation", [](const platform::runtime::Class&) { return false; })
            // Texts are plain values here; the name stands for their class.
            .class_method("transformedValueClass", [](const platform::runtime::Class&) { return Value("NSString"); })
            .build();
    return cls;
}

Value DateValueTransformer::transformedValue(const Value& value) {
    // Has to precede as_string(), which is meant for texts only.
    if (!value.is_string()) return Value();
    auto date = dateValue(value.as_string());
    if (!date) return Value();
    return Value(date_formatter()->stringFromDate(*date));
}

const std::shared_ptr<platform::services::NSDateFormatter>& DateValueTransformer::date_formatter() {
    if (!date_formatter_) {
        auto formatter = std::make_shared<platform::services::NSDateFormatter>();
        formatter->setDateStyle(platform::services::NSDateFormatterMediumStyle);
        formatter->setTimeStyle(platform::services::NSDateFormatterMediumStyle);
        formatter->setLocale(platform::services::NSLocale::currentLocale());
        // Stored only once fully set up: an exception on the way leaves the member empty, and the
        // next call starts afresh.
        date_formatter_ = std::move(formatter);
    }
    return date_formatter_;
}

}  // namespace tessaly
