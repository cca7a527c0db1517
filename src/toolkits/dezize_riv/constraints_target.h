// The element that stands as the current one while a constraints block runs: it wraps the
// view being constrained and collects the constraints that the block's words declare, in
// declaration order; when the block has run, it resolves them all and installs the active ones
// on the nearest common ancestor of the views each one joins. Positional queries made from
// inside such a block start from its view.
#pragma once

#include <memory>
#include <vector>

#include "dezize_riv/constraint.h"

namespace DezizeRiv {

class ConstraintsTarget : public platform::runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    ConstraintsTarget() = default;
    explicit ConstraintsTarget(Value view) : view_(std::move(view)) {}

    const Value& view() const { return view_; }
    // The constraints declared so far, in declaration order. Only the words add to it, and
    // nothing ever takes one out: they stay after they have been installed.
    const std::vector<std::shared_ptr<Constraint>>& constraints() const { return constraints_; }
    // Appends each of the list's constraints; the whole list afterwards.
    const std::vector<std::shared_ptr<Constraint>>& add_constraints(const std::vector<std::shared_ptr<Constraint>>& list);
    // Resolves every constraint (element ids through the layout, :self and :superview against
    // the view) and installs the platform constraints of each active one on its common
    // ancestor; all the platform constraints, in order. An error stops at its constraint: the
    // ones before stay installed.
    PlatformConstraints apply_all_constraints(BaseLayout& layout, const Value& view);
    // Another target equals only itself; any other value equals the target when it is the
    // target's view.
    bool equals(const Value& other) const;

private:
    Value view_;
    std::vector<std::shared_ptr<Constraint>> constraints_;
};

}  // namespace DezizeRiv
