/*
 * Turns values into other values and finds the objects that do it by name. One process-wide map,
 * guarded by a single mutex, holds the instances, and a lookup that misses fills it from the
 * runtime's classes. transform and reverse_transform go through the selector table, which leads to
 * the C++ virtuals unless a class binds the selector to something else.
 */
#include "platform/runtime/value_transformer.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/runtime/binding.h"

namespace platform::runtime {

namespace {

struct TransformerRegistry {
    std::mutex mutex;
    // std::less<> lets find take a string_view without building a std::string. No entry is null: a
    // null registration erases the name, and a failed make returns before the insert.
    std::map<std::string, std::shared_ptr<NSValueTransformer>, std::less<>> transformers;
};

TransformerRegistry& transformer_registry() {
    // Never deleted, so destructors of static objects can still use the registry while the process
    // exits.
    static auto* r = new TransformerRegistry;
    return *r;
}

}  // namespace

const Class& NSValueTransformer::runtime_class() {
    static const Class& cls =
        ClassBuilder<NSValueTransformer>("NSValueTransformer", Object::runtime_class())
            .method("transformedValue:", &NSValueTransformer::transformedValue)
            .method("reverseTransformedValue:", &NSValueTransformer::reverseTransformedValue)
            .method("allowsReverseTransformation", &NSValueTransformer::allowsReverseTransformation)
            .class_method("allowsReverseTransformation", [](const Class&) { return true; })
            .class_method("transformedValueClass", [](const Class&) { return Object::runtime_class().value(); })
            .class_method("valueTransformerForName:",
                          [](const Class&, std::string name) { return valueTransformerForName(name); })
            .class_method("setValueTransformer:forName:",
                          [](const Class&, const std::shared_ptr<NSValueTransformer>& transformer, std::string name) {
                              setValueTransformer_forName(transformer, std::move(name));
                          })
            .class_method("valueTransformerNames", [](const Class&) { return valueTransformerNames(); })
            .build();
    return cls;
}

Value NSValueTransformer::transformedValue(const Value& value) { return value; }

Value NSValueTransformer::reverseTransformedValue(const Value& value) {
    if (!allowsReverseTransformation())
        throw TransformerError(class_name() + " does not allow reverse transformation");
    // The default way back is the forward selector again, which fits a transformation that is its
    // own inverse, such as negation. Others must override this method.
    return transform(value);
}

bool NSValueTransformer::allowsReverseTransformation() const {
    // Asks the class object, not the instance: the instance selector of the same name is bound to
    // this very function and would recurse without end.
    return runtime::send(isa().value(), "allowsReverseTransformation").truthy();
}

Value NSValueTransformer::transform(const Value& value) { return send("transformedValue:", {value}); }

Value NSValueTransformer::reverse_transform(const Value& value) { return send("reverseTransformedValue:", {value}); }

std::shared_ptr<NSValueTransformer> NSValueTransformer::valueTransformerForName(std::string_view name) {
    TransformerRegistry& r = transformer_registry();
    {
        std::lock_guard lock(r.mutex);
        if (auto it = r.transformers.find(name); it != r.transformers.end()) return it->second;
    }
    const Class* cls = Class::named(name);
    // A refused name is not remembered, so a class that becomes known later is found by a later
    // lookup.
    if (!cls || !cls->is_subclass_of(runtime_class()) || !cls->can_make()) return nullptr;
    // Made outside the lock: a constructor may look other transformers up.
    auto made = std::dynamic_pointer_cast<NSValueTransformer>(cls->make());
    if (!made) return nullptr;
    std::lock_guard lock(r.mutex);
    // A lookup on another thread may have made one meanwhile; the first one stays.
    auto [it, inserted] = r.transformers.emplace(std::string(name), made);
    return it->second;
}

void NSValueTransformer::setValueTransformer_forName(std::shared_ptr<NSValueTransformer> transformer, std::string name) {
    TransformerRegistry& r = transformer_registry();
    std::lock_guard lock(r.mutex);
    if (!transformer) {
        // If the name is also that of a transformer class, this drops only the instance: the next
        // lookup makes a new one.
        r.transformers.erase(name);
        return;
    }
    r.transformers[std::move(name)] = std::move(transformer);
}

std::vector<std::string> NSValueTransformer::valueTransformerNames() {
    TransformerRegistry& r = transformer_registry();
    std::lock_guard lock(r.mutex);
    std::vector<std::string> names;
    // Names come out in the map's sorted order. A transformer class that was never looked up or
    // registered is not among them.
    for (const auto& [name, transformer] : r.transformers) names.push_back(name);
    return names;
}

}  // namespace platform::runtime
