// A declared auto-layout relation: the first attribute of a first item is equal to, at most
// or at least the second attribute of a second item times a multiplier plus a constant. A
// constraint word of a constraints block makes one and hands it back for chaining; when the
// block has run, the block's target resolves it into platform constraints and installs them on
// the nearest common ancestor of the views they join. Afterwards the object stays their handle:
// a new constant reaches them, and activating or deactivating adds or removes them.
//
//   DR::constraint(say("top")).equals(DR::sym("table_scroll_view"), DR::sym("bottom")).plus(15);
//
// The fields keep what the words were given (symbols, numbers, element ids, views) until
// resolution looks them up in the tables below. Point and size constraints (compound
// constraints) hold a pair per multiplier and constant and stand for two platform constraints.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "dezize_riv/dezize_riv.h"
#include "platform/appkit/layout_constraint.h"

namespace DezizeRiv {

class BaseLayout;

class InvalidRelationshipError final : public ToolkitError<InvalidRelationshipError> {
    using ToolkitError::ToolkitError;
};
class InvalidAttributeError final : public ToolkitError<InvalidAttributeError> {
    using ToolkitError::ToolkitError;
};
class InvalidPriorityError final : public ToolkitError<InvalidPriorityError> {
    using ToolkitError::ToolkitError;
};

using PlatformConstraints = std::vector<std::shared_ptr<platform::appkit::NSLayoutConstraint>>;

// A number the solver can take: neither NaN nor infinite.
bool finite_number(const Value& value);

class Constraint : public platform::runtime::Object {
    TESSALY_RUNTIME_CLASS
public:
    // A relationship of none is chosen later (equals, lte, gte).
    Constraint(Value target, Value attribute, Value relationship);
    Constraint() : Constraint(Value(), Value(), Value()) {}

    // ---- the tables, from symbol to the platform's value
    static const std::vector<std::pair<const char*, long long>>& priorities();
    static const std::vector<std::pair<const char*, long long>>& relationships();
    static const std::vector<std::pair<const char*, long long>>& attributes();

    // An integer comes back as it is; a symbol of the table gives its value; anything else is
    // refused with the table's error.
    static Value attribute_lookup(const Value& value);
    static Value priority_lookup(const Value& value);
    static Value relationship_lookup(const Value& value);
    // The first symbol of the table with the value; :none (attributes) or nil (relationships).
    static Value attribute_reverse(const Value& value);
    static Value relationship_reverse(const Value& value);
    // :horizontal and :vertical as the platform's orientations; anything else as it is.
    static Value orientation_lookup(const Value& value);
    // The touch platform's axes, which this platform does not have: refused for :horizontal
    // and :vertical, anything else as it is.
    static Value axis_lookup(const Value& value);
    // The item a reference stands for in the block of `view`: nil (or false) as it is, a view
    // itself, :self the view, :superview its superview, anything else an element id.
    static Value view_lookup(BaseLayout& layout, const Value& view, const Value& reference);
    // A percent expression.
    static bool is_calculation(const Value& value) { return value.is_string(); }
    // A number, a dictionary or a list: a constant.
    static bool is_constant(const Value& value) { return value.is_number() || value.is_dictionary() || value.is_array(); }

    // ---- fields
    const Value& target() const { return target_; }
    void set_target(Value target) { target_ = std::move(target); }
    const Value& attribute() const { return attribute_; }
    virtual void set_attribute(Value attribute);
    const Value& relationship() const { return relationship_; }
    void set_relationship(Value relationship) { relationship_ = std::move(relationship); }
    const Value& relative_to() const { return relative_to_; }
    void set_relative_to(Value item) { relative_to_ = std::move(item); }
    const Value& attribute2() const { return attribute2_; }
    virtual void set_attribute2(Value attribute);
    const Value& multiplier() const { return multiplier_; }
    const Value& constant() const { return constant_; }
    void set_priority(Value priority) { priority_ = std::move(priority); }
    void set_identifier(Value identifier) { identifier_ = std::move(identifier); }
    bool compares() const { return compare_flag_; }

    // ---- relations; each returns the constraint
    // A number, dictionary or list becomes the constant, a string a percent expression
    // (multiplier and constant), anything else the second item (with the second attribute when
    // one is given). equals keeps a relationship that is set; lte and gte set theirs.
    Constraint& equals(const Value& value, const Value& attribute2 = Value());
    Constraint& lte(const Value& value, const Value& attribute2 = Value());
    Constraint& gte(const Value& value, const Value& attribute2 = Value());
    Constraint& of(const Value& item, const Value& attribute2 = Value());
    // equals with a value that is given; then the next ==, >= or <= builds the relation.
    Constraint& is(const Value& value = Value());
    // With the compare flag: equals and the constraint itself; without: whether other is this
    // very constraint.
    Value compare_equal(const Value& other);
    // With the compare flag gte (lte); without, there is no ordering to compare by.
    Constraint& compare_at_least(const Value& value);
    Constraint& compare_at_most(const Value& value);

    // ---- amounts
    // Each ends by pushing the constant into the resolved constraints; the answer is what that
    // push answers (the constant, or nil before resolution).
    virtual Value set_constant(const Value& value);
    virtual Value set_multiplier(const Value& value);
    virtual Constraint& times(const Value& factor);
    virtual Constraint& divided_by(const Value& divisor);
    // Before any relationship is chosen, plus subtracts: the amount is read from the other side.
    virtual Constraint& plus(const Value& amount);
    virtual Constraint& minus(const Value& amount);

    const Value& priority() const { return priority_; }
    // A value that is given is stored; none leaves the stored one.
    Constraint& priority(const Value& priority);
    const Value& identifier() const { return identifier_; }
    Constraint& identifier(const Value& identifier);

    // ---- resolution and activation
    virtual Value update_constraint();
    // The platform constraints, made on the first call (element ids looked up through the
    // layout, :self and :superview against the view) and the same ones afterwards.
    virtual const PlatformConstraints& resolve_all(BaseLayout& layout, const Value& view);
    // nullptr before resolution.
    const PlatformConstraints* resolved() const { return resolved_ ? &*resolved_ : nullptr; }
    bool active() const { return active_; }
    // Before resolution the flag is stored; afterwards the platform constraints are added to
    // (or removed from) their common ancestor and the stored flag stays as it was.
    bool set_active(bool active);
    Constraint& activate();
    Constraint& deactivate();
    // The view that holds the platform constraints: the nearest ancestor of both items, the
    // first item when there is no second; nullptr before resolution.
    std::shared_ptr<platform::appkit::NSView> common_ancestor();

protected:
    // What the relations share: the value applied, then the compare flag cleared.
    void apply_value(const Value& value, const Value& attribute2);
    // A platform constraint between the looked-up items, with every check that the platform
    // would otherwise make without naming the constraint.
    std::shared_ptr<platform::appkit::NSLayoutConstraint> make_platform_constraint(
        const Value& first, const Value& attribute, const Value& relation, const Value& second, const Value& attribute2,
        const Value& multiplier, const Value& constant);
    void set_resolved(PlatformConstraints constraints) { resolved_ = std::move(constraints); }
    // The number a one-number amount must be; a clear error names the operation otherwise.
    double amount_of(const Value& value, const char* operation) const;

    Value target_;
    Value attribute_;
    Value relationship_;
    Value relative_to_;
    Value attribute2_;
    Value multiplier_ = Value(1);
    Value constant_ = Value(0);
    Value priority_;
    Value identifier_;
    bool compare_flag_ = false;
    bool active_ = true;

private:
    std::optional<PlatformConstraints> resolved_;
    std::shared_ptr<platform::appkit::NSView> common_ancestor_;
    bool ancestor_found_ = false;
};

// The base of the two-component constraints: constant [0, 0], multiplier [1, 1], and the
// relationship equal unless another is given.
class CompoundConstraint : public Constraint {
    TESSALY_RUNTIME_CLASS
public:
    explicit CompoundConstraint(Value target, Value attribute = Value(), Value relationship = sym("equal"));
    CompoundConstraint() : CompoundConstraint(Value()) {}

    // Pushes both constants, the horizontal one first.
    Value update_constraint() override;
};

// The constraint a constraint word said by name gave back, for chaining in C++.
Constraint& constraint(const Value& made);
// The layout an operation said by name was handed, which looks element ids up.
BaseLayout& layout_argument(const Value& layout, const char* operation);

// Arithmetic on the numbers the fields hold: integers stay integers while they fit.
Value add_numbers(const Value& a, const Value& b);
Value multiply_numbers(const Value& a, const Value& b);
Value negate_number(const Value& a);

}  // namespace DezizeRiv
