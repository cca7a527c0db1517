// The two-component constraints: a point constraint pins the centre or a corner of a view (two
// location attributes), a size constraint its width and height. Each stands for two platform
// constraints, the horizontal one first, that share the items, the relation, the priority and
// the identifier and have a multiplier and a constant each.
//
// A pair is given as a list (its first two entries), a dictionary (components by key: x and y
// for a point, w or width and h or height for a size) or one number for both components.
#pragma once

#include <vector>

#include "dezize_riv/constraint.h"

namespace DezizeRiv {

// The keys of a pair dictionary for one component, in the order they are tested, with the
// sign an addition gives them (a point's `left` moves the other way).
struct PairKey {
    const char* key;
    int sign = 1;
};
using PairKeys = std::vector<PairKey>;

// What the two forms share: setting and combining pairs, and resolving into two platform
// constraints. They differ in their attributes and in the keys of a pair dictionary.
class PairedConstraint : public CompoundConstraint {
public:
    using CompoundConstraint::CompoundConstraint;

    Value set_constant(const Value& value) override;
    Value set_multiplier(const Value& value) override;
    Constraint& plus(const Value& amount) override;
    Constraint& minus(const Value& amount) override;
    Constraint& times(const Value& factor) override;
    Constraint& divided_by(const Value& divisor) override;
    const PlatformConstraints& resolve_all(BaseLayout& layout, const Value& view) override;

protected:
    struct Keys {
        PairKeys horizontal;
        PairKeys vertical;
        // What plus and minus read; the others read the plain keys.
        PairKeys moves_horizontal;
        PairKeys moves_vertical;
    };
    virtual const Keys& keys() const = 0;
    // The platform attribute name of member 0 (horizontal) or 1 (vertical).
    virtual Value member_attribute(int index) const = 0;
    // Called when a constant has been set, before it is pushed.
    virtual void constant_set() {}

private:
    enum class Operation { add, subtract, multiply, divide };
    // A new pair from the value, each component a finite number; `start` fills a component a
    // dictionary does not name.
    Value pair_from(const Value& value, const Value& start, const char* what) const;
    // Combines the held pair with the value in place; nothing changes when the value is refused.
    void combine(Value& pair, const Value& value, Operation operation, const char* what) const;
};

class PointConstraint : public PairedConstraint {
    TESSALY_RUNTIME_CLASS
public:
    // The attribute is a list of two location attributes, the horizontal one first.
    explicit PointConstraint(Value target, Value attribute = Value(), Value relationship = sym("equal"))
        : PairedConstraint(std::move(target), std::move(attribute), std::move(relationship)) {}
    PointConstraint() : PointConstraint(Value()) {}

protected:
    const Keys& keys() const override;
    Value member_attribute(int index) const override;
    // A constant measured from nothing is measured from the superview.
    void constant_set() override;
};

class SizeConstraint : public PairedConstraint {
    TESSALY_RUNTIME_CLASS
public:
    // Always width and height, whatever attribute is given.
    explicit SizeConstraint(Value target, Value attribute = Value(), Value relationship = sym("equal"));
    SizeConstraint() : SizeConstraint(Value()) {}

    // A size constraint's attributes are fixed: both refuse, as for a method it does not have.
    void set_attribute(Value attribute) override;
    void set_attribute2(Value attribute) override;

protected:
    const Keys& keys() const override;
    Value member_attribute(int index) const override;
};

}  // namespace DezizeRiv
