// The element that stands as the current one while a constraints block runs: it wraps the
// view being constrained and collects the constraints declared for it. Positional queries made
// from inside such a block start from its view.
#pragma once

#include "dezize_riv/dezize_riv.h"

namespace DezizeRiv {

class ConstraintsTarget : public platform::runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    ConstraintsTarget() = default;
    explicit ConstraintsTarget(Value view) : view_(std::move(view)), constraints_(Value::array()) {}

    const Value& view() const { return view_; }
    // The constraints declared so far, in declaration order.
    const Value& constraints() const { return constraints_; }

private:
    Value view_;
    Value constraints_ = Value::array();
};

}  // namespace DezizeRiv
