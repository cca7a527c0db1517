/*
 * Holds constraints that stand for two layout constraints at once, a horizontal and a vertical
 * one, with constant and multiplier each kept as a two-element pair. The setters replace a pair
 * through pair_from, while the arithmetic methods change the current one through combine; both
 * paths end in update_constraint. Index 0 is horizontal and index 1 vertical throughout, from the
 * key tables to member_attribute. resolve_all turns the pairs into two platform constraints on
 * first use and returns the stored ones afterwards.
 */
#include "dezize_riv/compound_constraints.h"

#include <cmath>

#include "dezize_riv/base_layout.h"
#include "platform/runtime/binding.h"

namespace DezizeRiv {

namespace runtime = platform::runtime;
using runtime::ArgumentError;

namespace {

// The first key of the component that the dictionary holds, or nullptr.
const PairKey* key_in(const Value& dictionary, const PairKeys& keys) {
    // Table order decides, not dictionary order: with both w and width present, w is taken and
    // width is ignored.
    for (const PairKey& key : keys)
        if (dictionary.contains(key.key)) return &key;
    return nullptr;
}


}  // namespace

// ---------------------------------------------------------------- pairs

Value PairedConstraint::pair_from(const Value& value, const Value& start, const char* what) const {
    auto refuse = [&](const std::string& why) {
        throw ArgumentError(std::string(what) + " of " + describe() + " " + why + ", not " + inspect(value));
    };
    Value pair;
    if (value.is_array()) {
        if (value.size() < 2) refuse("needs two numbers");
        pair = Value::array({value.at(0), value.at(1)});
    } else if (value.is_dictionary()) {
        // Working on a copy of start lets a component without a key keep its default: {x: 5} over
        // [0, 0] gives [5, 0].
        pair = start.copy();
        if (const PairKey* key = key_in(value, keys().horizontal)) pair.at(0) = value.get(key->key);
        if (const PairKey* key = key_in(value, keys().vertical)) pair.at(1) = value.get(key->key);
    } else {
        pair = Value::array({value, value});
    }
    if (!finite_number(pair.at(0)) || !finite_number(pair.at(1))) refuse("needs finite numbers");
    return pair;
}

// Results are gathered apart and written back only after both components pass, so a refusal on the
// second leaves the first unchanged too.
void PairedConstraint::combine(Value& pair, const Value& value, Operation operation, const char* what) const {
    auto refuse = [&](const std::string& why) {
        throw ArgumentError(std::string(what) + " of " + describe() + " " + why + ", not " + inspect(value));
    };
    // The amount for each component, with the sign of its key; nil leaves the component.
    Value amounts[2];
    int signs[2] = {1, 1};
    if (value.is_array()) {
        if (value.size() < 2) refuse("needs two numbers");
        amounts[0] = value.at(0);
        amounts[1] = value.at(1);
    } else if (value.is_dictionary()) {
        // Only plus and minus look up the direction keys; times and divided_by use the plain ones,
        // so a left key given to times changes nothing.
        bool moves = operation == Operation::add || operation == Operation::subtract;
        const PairKeys* axes[2] = {moves ? &keys().moves_horizontal : &keys().horizontal,
                                   moves ? &keys().moves_vertical : &keys().vertical};
        for (int i = 0; i < 2; ++i)
            if (const PairKey* key = key_in(value, *axes[i])) {
                amounts[i] = value.get(key->key);
                signs[i] = key->sign;
                // An explicit nil must be refused here, because further down nil means that the
                // component was not named and is skipped.
                if (amounts[i].is_nil()) refuse("needs finite numbers");
            }
    } else {
        if (!finite_number(value)) refuse("needs finite numbers");
        amounts[0] = amounts[1] = value;
    }
    Value results[2] = {pair.at(0), pair.at(1)};
    for (int i = 0; i < 2; ++i) {
        if (amounts[i].is_nil()) continue;
        if (!finite_number(amounts[i])) refuse("needs finite numbers");
        const Value& held = pair.at(i);
        switch (operation) {
            case Operation::add:
            case Operation::subtract: {
                // A negative key reverses the operation: minus {left: 10} compares false with
                // false and adds 10, while plus {left: 10} adds -10.
                bool adds = (operation == Operation::add) == (signs[i] > 0);
                results[i] = add_numbers(held, adds ? amounts[i] : negate_number(amounts[i]));
                break;
            }
            case Operation::multiply: results[i] = multiply_numbers(held, amounts[i]); break;
            case Operation::divide:
                if (amounts[i].as_real() == 0) refuse("cannot divide by 0");
                // Division goes through reals, so 3 divided by 2 gives 1.5 even for integers.
                results[i] = Value(held.as_real() / amounts[i].as_real());
                break;
        }
        // Finite operands can still overflow, so the result is checked as well.
        if (!finite_number(results[i])) refuse("gives no finite number");
    }
    pair.at(0) = results[0];
    pair.at(1) = results[1];
}

// Items and relation are looked up once and shared by both constraints; only attribute, multiplier
// and constant differ by index.
const PlatformConstraints& PairedConstraint::resolve_all(BaseLayout& layout, const Value& view) {
    if (const PlatformConstraints* made = resolved()) return *made;
    Value first = view_lookup(layout, view, target_);
    Value second = view_lookup(layout, view, relative_to_);
    Value relation = relationship_lookup(relationship_);
    PlatformConstraints made;
    for (int i = 0; i < 2; ++i) {
        // Both items are related on the same attribute.
        Value attribute = attribute_lookup(member_attribute(i));
        made.push_back(make_platform_constraint(first, attribute, relation, second, attribute, multiplier_.at(i), constant_.at(i)));
        if (priority_.truthy())
            made.back()->setPriority(static_cast<platform::appkit::NSLayoutPriority>(priority_lookup(priority_).as_int()));
        if (identifier_.truthy()) made.back()->setIdentifier(runtime::from_value<std::string>(identifier_));
    }
    set_resolved(std::move(made));
    // The local list has been moved from by now, so the reference must come from the stored one.
    return *resolved();
}

// Replaces the whole pair: a component missing from a dictionary goes back to 0 instead of keeping
// its current value. The constant_set hook runs before the update, so what it changes is already
// in place.
Value PairedConstraint::set_constant(const Value& value) {
    constant_ = pair_from(value, Value::array({0, 0}), "The constant");
    constant_set();
    return update_constraint();
}

// A component missing from a dictionary becomes 1, the neutral factor.
Value PairedConstraint::set_multiplier(const Value& value) {
    multiplier_ = pair_from(value, Value::array({1, 1}), "The multiplier");
    return update_constraint();
}

// Accumulates on the current constant, so plus 5 twice on [0, 0] gives [10, 10]; returning the
// object allows chaining.
Constraint& PairedConstraint::plus(const Value& amount) {
    combine(constant_, amount, Operation::add, "plus");
    update_constraint();
    return *this;
}

Constraint& PairedConstraint::minus(const Value& amount) {
    combine(constant_, amount, Operation::subtract, "minus");
    update_constraint();
    return *this;
}

Constraint& PairedConstraint::times(const Value& factor) {
    combine(multiplier_, factor, Operation::multiply, "times");
    update_constraint();
    return *this;
}

Constraint& PairedConstraint::divided_by(const Value& divisor) {
    combine(multiplier_, divisor, Operation::divide, "divided_by");
    update_constraint();
    return *this;
}

// ---------------------------------------------------------------- points and sizes

const PairedConstraint::Keys& PointConstraint::keys() const {
    // plus and minus also move a point by direction.
    static const Keys keys{{{"x"}}, {{"y"}}, {{"x"}, {"right"}, {"left", -1}}, {{"y"}, {"up"}, {"down", -1}}};
    // The last two lists serve plus and minus, where left and down carry -1: plus {down: 4} lowers
    // the y constant by 4.
    return keys;
}

// The attribute pair is checked here, when a member's attribute is asked for, which resolve_all
// does for each index.
Value PointConstraint::member_attribute(int index) const {
    if (!attribute_.is_array() || attribute_.size() < 2)
        throw ArgumentError("A point constraint needs a pair of attributes, not " + inspect(attribute_));
    return attribute_.at(static_cast<std::size_t>(index));
}

// Setting a constant on a point without a second item relates it to the superview; an item already
// chosen stays.
void PointConstraint::constant_set() {
    if (!relative_to_.truthy()) relative_to_ = sym("superview");
}

SizeConstraint::SizeConstraint(Value target, Value attribute, Value relationship)
    : PairedConstraint(std::move(target), std::move(attribute), std::move(relationship)) {
    // Both sides are fixed to width and height, replacing whatever attribute the base constructor
    // received.
    attribute_ = Value::array({sym("width"), sym("height")});
    attribute2_ = Value::array({sym("width"), sym("height")});
}

const PairedConstraint::Keys& SizeConstraint::keys() const {
    // Sizes have no directions, so the lists for plus and minus repeat the plain keys.
    static const Keys keys{{{"w"}, {"width"}}, {{"h"}, {"height"}}, {{"w"}, {"width"}}, {{"h"}, {"height"}}};
    return keys;
}

// The attributes of a size are fixed, so both setters refuse every value.
void SizeConstraint::set_attribute(Value) { throw runtime::NoMethodError("attribute=", describe(), class_name()); }
void SizeConstraint::set_attribute2(Value) { throw runtime::NoMethodError("attribute2=", describe(), class_name()); }

Value SizeConstraint::member_attribute(int index) const { return sym(index == 0 ? "width" : "height"); }

// ---------------------------------------------------------------- classes

const Class& PointConstraint::runtime_class() {
    // Built once on the first call and shared afterwards; the parent registered here is
    // CompoundConstraint, although the C++ code goes through PairedConstraint.
    static const Class& cls =
        runtime::ClassBuilder<PointConstraint>("DezizeRiv::PointConstraint", CompoundConstraint::runtime_class()).build();
    return cls;
}

const Class& SizeConstraint::runtime_class() {
    static const Class& cls =
        runtime::ClassBuilder<SizeConstraint>("DezizeRiv::SizeConstraint", CompoundConstraint::runtime_class()).build();
    return cls;
}

}  // namespace DezizeRiv
