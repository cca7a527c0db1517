/*
 * Registers ConstraintsTarget with the runtime under its qualified name, directly below Object,
 * and exposes its two read-only accessors to dynamic callers as the methods view and constraints.
 */
#include "dezize_riv/constraints_target.h"

#include "platform/runtime/binding.h"

namespace DezizeRiv {

const Class& ConstraintsTarget::runtime_class() {
    static const Class& cls =
        platform::runtime::ClassBuilder<ConstraintsTarget>("DezizeRiv::ConstraintsTarget", platform::runtime::Object::runtime_class())
            .method("view", [](ConstraintsTarget& t) { return t.view(); })
            .method("constraints", [](ConstraintsTarget& t) { return t.constraints(); })
            .build();
    return cls;
}

}  // namespace DezizeRiv
