/*
 * Collects the constraints declared for one view and later turns them into installed platform
 * constraints. Words append through add_constraints while the block runs; apply_all_constraints
 * then walks the list once, resolving each entry against the layout and the view. The runtime
 * methods registered here are thin wrappers that convert script values before calling the same C++
 * methods.
 */
#include "dezize_riv/constraints_target.h"

#include "dezize_riv/base_layout.h"
#include "platform/runtime/binding.h"

namespace DezizeRiv {

namespace runtime = platform::runtime;

const Class& ConstraintsTarget::runtime_class() {
    static const Class& cls =
        runtime::ClassBuilder<ConstraintsTarget>("DezizeRiv::ConstraintsTarget", runtime::Object::runtime_class())
            .method("view", [](ConstraintsTarget& t) { return t.view(); })
            .method("add_constraints",
                    [](ConstraintsTarget& t, const Value& list) {
                        std::vector<std::shared_ptr<Constraint>> added;
                        // self() hands out shared ownership of the existing object, so the list
                        // holds the caller's constraint and not a copy.
                        for (const Value& item : list.items()) added.push_back(std::static_pointer_cast<Constraint>(constraint(item).self()));
                        return runtime::to_value(t.add_constraints(added));
                    })
            .method("apply_all_constraints",
                    [](ConstraintsTarget& t, const Value& layout, const Value& view) {
                        return runtime::to_value(t.apply_all_constraints(layout_argument(layout, "apply_all_constraints"), view));
                    })
            .method("==", &ConstraintsTarget::equals)
            .build();
    return cls;
}

const std::vector<std::shared_ptr<Constraint>>& ConstraintsTarget::add_constraints(
    const std::vector<std::shared_ptr<Constraint>>& list) {
    constraints_.insert(constraints_.end(), list.begin(), list.end());
    return constraints_;
}

PlatformConstraints ConstraintsTarget::apply_all_constraints(BaseLayout& layout, const Value& view) {
    PlatformConstraints all;
    // By index: the list may grow while it is worked off, and what comes later is not installed.
    std::size_t count = constraints_.size();
    for (std::size_t i = 0; i < count; ++i) {
        // Holds its own pointer, as growth of the list during resolving may move the vector's
        // storage.
        std::shared_ptr<Constraint> declared = constraints_[i];
        for (const auto& made : declared->resolve_all(layout, view)) {
            // An inactive constraint is still resolved and returned, but not installed.
            if (declared->active()) declared->common_ancestor()->addConstraint(made);
            all.push_back(made);
        }
    }
    return all;
}

bool ConstraintsTarget::equals(const Value& other) const {
    // Targets compare by identity, so two targets wrapping the same view are not equal.
    if (auto target = runtime::as<ConstraintsTarget>(other)) return target.get() == this;
    return same(view_, other);
}

}  // namespace DezizeRiv
