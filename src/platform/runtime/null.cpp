#include "platform/runtime/null.h"

#include "platform/runtime/binding.h"

namespace platform::runtime {

const Class& NSNull::runtime_class() {
    static const Class& cls = ClassBuilder<NSNull>("NSNull", &Object::runtime_class(), [] { return Ref(null()); })
                                  .class_method("null", [](const Class&) { return null(); })
                                  .build();
    return cls;
}

std::shared_ptr<NSNull> NSNull::null() {
    // Made once and never freed: it may be asked for from any thread, at any time.
    static auto* one = new std::shared_ptr<NSNull>(std::make_shared<NSNull>());
    return *one;
}

bool is_null(const Value& value) {
    return value.is_object() && value.as_object() == std::static_pointer_cast<platform::Object>(NSNull::null());
}

}  // namespace platform::runtime
