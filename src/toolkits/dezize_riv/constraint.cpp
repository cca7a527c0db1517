#include "dezize_riv/constraint.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "dezize_riv/base_layout.h"
#include "dezize_riv/calculator.h"
#include "platform/runtime/binding.h"

namespace DezizeRiv {

namespace appkit = platform::appkit;
namespace runtime = platform::runtime;
using runtime::ArgumentError;
using runtime::ClassBuilder;
using runtime::NoMethodError;

// ---------------------------------------------------------------- numbers

Value add_numbers(const Value& a, const Value& b) {
    if (a.is_int() && b.is_int()) {
        long long out;
        if (!__builtin_add_overflow(a.as_int(), b.as_int(), &out)) return Value(out);
    }
    return Value(a.as_real() + b.as_real());
}

Value multiply_numbers(const Value& a, const Value& b) {
    if (a.is_int() && b.is_int()) {
        long long out;
        if (!__builtin_mul_overflow(a.as_int(), b.as_int(), &out)) return Value(out);
    }
    return Value(a.as_real() * b.as_real());
}

Value negate_number(const Value& a) {
    if (a.is_int() && a.as_int() != std::numeric_limits<std::int64_t>::min()) return Value(-a.as_int());
    return Value(-a.as_real());
}

bool finite_number(const Value& value) { return value.is_number() && std::isfinite(value.as_real()); }

namespace {

bool is_location(long long attribute) {
    return (attribute >= appkit::NSLayoutAttributeLeft && attribute <= appkit::NSLayoutAttributeTrailing) ||
           (attribute >= appkit::NSLayoutAttributeCenterX && attribute <= appkit::NSLayoutAttributeBaseline);
}

Value lookup(const std::vector<std::pair<const char*, long long>>& table, const Value& value) {
    if (value.is_int()) return value;
    if (value.is_symbol())
        for (const auto& [name, number] : table)
            if (value.as_symbol().name == name) return Value(number);
    return Value();
}

}  // namespace

// ---------------------------------------------------------------- tables and lookups

const std::vector<std::pair<const char*, long long>>& Constraint::priorities() {
    static const std::vector<std::pair<const char*, long long>> table = {
        {"required", 1000}, {"high", 750}, {"medium", 500}, {"low", 250}};
    return table;
}

const std::vector<std::pair<const char*, long long>>& Constraint::relationships() {
    static const std::vector<std::pair<const char*, long long>> table = {
        {"equal", appkit::NSLayoutRelationEqual},
        {"lte", appkit::NSLayoutRelationLessThanOrEqual},
        {"gte", appkit::NSLayoutRelationGreaterThanOrEqual}};
    return table;
}

const std::vector<std::pair<const char*, long long>>& Constraint::attributes() {
    static const std::vector<std::pair<const char*, long long>> table = {
        {"none", appkit::NSLayoutAttributeNotAnAttribute}, {"left", appkit::NSLayoutAttributeLeft},
        {"right", appkit::NSLayoutAttributeRight},         {"top", appkit::NSLayoutAttributeTop},
        {"bottom", appkit::NSLayoutAttributeBottom},       {"leading", appkit::NSLayoutAttributeLeading},
        {"trailing", appkit::NSLayoutAttributeTrailing},   {"width", appkit::NSLayoutAttributeWidth},
        {"height", appkit::NSLayoutAttributeHeight},       {"center_x", appkit::NSLayoutAttributeCenterX},
        {"center_y", appkit::NSLayoutAttributeCenterY},    {"baseline", appkit::NSLayoutAttributeBaseline}};
    return table;
}

Value Constraint::attribute_lookup(const Value& value) {
    Value found = lookup(attributes(), value);
    if (found.is_nil()) throw InvalidAttributeError("Unsupported attribute " + inspect(value));
    return found;
}

Value Constraint::priority_lookup(const Value& value) {
    Value found = lookup(priorities(), value);
    if (found.is_nil()) throw InvalidPriorityError("Unsupported priority " + inspect(value));
    return found;
}

Value Constraint::relationship_lookup(const Value& value) {
    Value found = lookup(relationships(), value);
    if (found.is_nil()) throw InvalidRelationshipError("Unsupported relationship " + inspect(value));
    return found;
}

Value Constraint::attribute_reverse(const Value& value) {
    for (const auto& [name, number] : attributes())
        if (value.is_number() && value.as_real() == static_cast<double>(number)) return sym(name);
    return sym("none");
}

Value Constraint::relationship_reverse(const Value& value) {
    for (const auto& [name, number] : relationships())
        if (value.is_number() && value.as_real() == static_cast<double>(number)) return sym(name);
    return Value();
}

Value Constraint::orientation_lookup(const Value& value) {
    if (is_sym(value, "horizontal")) return Value(static_cast<long long>(appkit::NSLayoutConstraintOrientationHorizontal));
    if (is_sym(value, "vertical")) return Value(static_cast<long long>(appkit::NSLayoutConstraintOrientationVertical));
    return value;
}

Value Constraint::axis_lookup(const Value& value) {
    if (is_sym(value, "horizontal") || is_sym(value, "vertical"))
        throw std::runtime_error("The layout axis " + inspect(value) +
                                 " belongs to the touch platform, which this one is not; orientation_lookup gives the "
                                 "orientations of this platform");
    return value;
}

Value Constraint::view_lookup(BaseLayout& layout, const Value& view, const Value& reference) {
    if (!reference.truthy()) return reference;
    if (const Class* cls = class_of(reference); cls && cls->is_subclass_of(base_view_class())) return reference;
    if (is_sym(reference, "self")) return view;
    if (is_sym(reference, "superview")) {
        Value superview = runtime::send(view, "superview");
        return superview;
    }
    return layout.get_view(reference);
}

// ---------------------------------------------------------------- construction and fields

Constraint::Constraint(Value target, Value attribute, Value relationship)
    : target_(std::move(target)), attribute_(attribute), relationship_(std::move(relationship)), attribute2_(attribute) {}

void Constraint::set_attribute(Value attribute) { attribute_ = std::move(attribute); }
void Constraint::set_attribute2(Value attribute) { attribute2_ = std::move(attribute); }

// ---------------------------------------------------------------- relations

void Constraint::apply_value(const Value& value, const Value& attribute2) {
    if (is_constant(value)) {
        set_constant(value);
    } else if (is_calculation(value)) {
        auto expression = Calculator::scan(value.as_string());
        set_multiplier(Value(expression->factor()));
        set_constant(Value(expression->constant()));
    } else {
        relative_to_ = value;
        if (attribute2.truthy()) set_attribute2(attribute2);
    }
    compare_flag_ = false;
}

Constraint& Constraint::equals(const Value& value, const Value& attribute2) {
    if (!relationship_.truthy()) relationship_ = sym("equal");
    apply_value(value, attribute2);
    return *this;
}

Constraint& Constraint::lte(const Value& value, const Value& attribute2) {
    relationship_ = sym("lte");
    apply_value(value, attribute2);
    return *this;
}

Constraint& Constraint::gte(const Value& value, const Value& attribute2) {
    relationship_ = sym("gte");
    apply_value(value, attribute2);
    return *this;
}

Constraint& Constraint::of(const Value& item, const Value& attribute2) {
    relative_to_ = item;
    if (attribute2.truthy()) set_attribute2(attribute2);
    return *this;
}

Constraint& Constraint::is(const Value& value) {
    if (value.truthy()) equals(value);
    compare_flag_ = true;
    return *this;
}

Value Constraint::compare_equal(const Value& other) {
    if (!compare_flag_) return Value(other.is_object() && other.as_object().get() == this);
    equals(other);
    return Value(self());
}

Constraint& Constraint::compare_at_least(const Value& value) {
    if (!compare_flag_) throw NoMethodError(">=", describe(), class_name());
    return gte(value);
}

Constraint& Constraint::compare_at_most(const Value& value) {
    if (!compare_flag_) throw NoMethodError("<=", describe(), class_name());
    return lte(value);
}

// ---------------------------------------------------------------- amounts

double Constraint::amount_of(const Value& value, const char* operation) const {
    if (!finite_number(value))
        throw ArgumentError(std::string(operation) + " of " + describe() + " needs a finite number, not " + inspect(value));
    return value.as_real();
}

Value Constraint::set_constant(const Value& value) {
    // A platform constraint has one number for a constant. A list or dictionary is kept until
    // resolution, which refuses it, so that the constraints declared before it in the block are
    // still installed; once resolved there is no later point to refuse it at.
    if (!(value.is_array() || value.is_dictionary()) || resolved_) amount_of(value, "The constant");
    constant_ = value;
    Value attribute = attribute_lookup(attribute_);
    if (is_location(attribute.as_int()) && !relative_to_.truthy()) relative_to_ = sym("superview");
    return update_constraint();
}

Value Constraint::set_multiplier(const Value& value) {
    amount_of(value, "The multiplier");
    multiplier_ = value;
    return update_constraint();
}

Constraint& Constraint::times(const Value& factor) {
    amount_of(factor, "times");
    set_multiplier(multiply_numbers(multiplier_, factor));
    return *this;
}

Constraint& Constraint::divided_by(const Value& divisor) {
    if (amount_of(divisor, "divided_by") == 0) throw ArgumentError("divided_by of " + describe() + " cannot divide by 0");
    return times(Value(1.0 / divisor.as_real()));
}

Constraint& Constraint::plus(const Value& amount) {
    amount_of(amount, "plus");
    if (!constant_.is_number())
        throw ArgumentError("plus of " + describe() + " cannot add to the constant " + inspect(constant_));
    Value added = relationship_.truthy() ? amount : negate_number(amount);
    set_constant(add_numbers(constant_, added));
    return *this;
}

Constraint& Constraint::minus(const Value& amount) {
    amount_of(amount, "minus");
    return plus(negate_number(amount));
}

Constraint& Constraint::priority(const Value& priority) {
    if (priority.truthy()) priority_ = priority;
    return *this;
}

Constraint& Constraint::identifier(const Value& identifier) {
    if (identifier.truthy()) identifier_ = identifier;
    return *this;
}

// ---------------------------------------------------------------- resolution

Value Constraint::update_constraint() {
    if (!resolved_) return Value();
    resolved_->front()->setConstant(constant_.as_real());
    return constant_;
}

std::shared_ptr<appkit::NSLayoutConstraint> Constraint::make_platform_constraint(const Value& first, const Value& attribute,
                                                                                   const Value& relation, const Value& second,
                                                                                   const Value& attribute2,
                                                                                   const Value& multiplier,
                                                                                   const Value& constant) {
    std::string what = "the " + inspect(attribute_reverse(attribute)) + " constraint of " + inspect(target_);
    auto first_view = runtime::as<appkit::NSView>(first);
    if (!first_view) throw ArgumentError("Cannot resolve " + what + ": " + inspect(first) + " is no view to constrain");
    auto second_view = runtime::as<appkit::NSView>(second);
    if (second.truthy() && !second_view)
        throw ArgumentError("Cannot resolve " + what + ": " + inspect(second) + " is no view to relate it to");
    // A position means nothing without an item to measure it from.
    if (!second_view && attribute.is_int() && is_location(attribute.as_int()))
        throw ArgumentError("Cannot resolve " + what + ": a position needs a second item, and " + inspect(relative_to_) +
                            " names none");
    double m = amount_of(multiplier, "The multiplier");
    double c = amount_of(constant, "The constant");
    return appkit::NSLayoutConstraint::constraintWithItem(
        first_view, static_cast<appkit::NSLayoutAttribute>(attribute.as_int()),
        static_cast<appkit::NSLayoutRelation>(relation.as_int()), second_view,
        static_cast<appkit::NSLayoutAttribute>(attribute2.as_int()), m, c);
}

namespace {

void dress(appkit::NSLayoutConstraint& made, const Value& priority, const Value& identifier) {
    if (priority.truthy()) made.setPriority(static_cast<appkit::NSLayoutPriority>(Constraint::priority_lookup(priority).as_int()));
    if (identifier.truthy()) made.setIdentifier(runtime::from_value<std::string>(identifier));
}

}  // namespace

const PlatformConstraints& Constraint::resolve_all(BaseLayout& layout, const Value& view) {
    if (resolved_) return *resolved_;
    Value first = view_lookup(layout, view, target_);
    Value second = view_lookup(layout, view, relative_to_);
    Value relation = relationship_lookup(relationship_);
    Value attribute = attribute_lookup(attribute_);
    Value attribute2 = attribute_lookup(attribute2_);
    auto made = make_platform_constraint(first, attribute, relation, second, attribute2, multiplier_, constant_);
    dress(*made, priority_, identifier_);
    resolved_ = PlatformConstraints{made};
    return *resolved_;
}

std::shared_ptr<appkit::NSView> Constraint::common_ancestor() {
    if (!resolved_) return nullptr;
    if (ancestor_found_) return common_ancestor_;
    const auto& made = resolved_->front();
    auto first = made->firstItem();
    auto second = made->secondItem();
    std::shared_ptr<appkit::NSView> found = first;
    if (first && second) {
        std::vector<const appkit::NSView*> chain;
        for (auto v = first; v; v = v->superview()) chain.push_back(v.get());
        found = nullptr;
        for (auto v = second; v && !found; v = v->superview())
            if (std::find(chain.begin(), chain.end(), v.get()) != chain.end()) found = v;
        if (!found) throw NoCommonAncestorError("No common ancestors between " + first->describe() + " and " + second->describe());
    }
    if (!found) throw std::logic_error("The views of " + describe() + " are gone");
    common_ancestor_ = found;
    ancestor_found_ = true;
    return found;
}

bool Constraint::set_active(bool active) {
    if (!resolved_) {
        active_ = active;
        return active;
    }
    auto ancestor = common_ancestor();
    for (const auto& made : *resolved_) {
        if (active)
            ancestor->addConstraint(made);
        else
            ancestor->removeConstraint(made);
    }
    return active;
}

Constraint& Constraint::activate() {
    set_active(true);
    return *this;
}

Constraint& Constraint::deactivate() {
    set_active(false);
    return *this;
}

// ---------------------------------------------------------------- compound constraints

CompoundConstraint::CompoundConstraint(Value target, Value attribute, Value relationship)
    : Constraint(std::move(target), std::move(attribute), std::move(relationship)) {
    constant_ = Value::array({0, 0});
    multiplier_ = Value::array({1, 1});
}

Value CompoundConstraint::update_constraint() {
    const PlatformConstraints* made = resolved();
    if (!made) return Value();
    for (std::size_t i = 0; i < 2 && i < made->size(); ++i) (*made)[i]->setConstant(constant_.at(i).as_real());
    return constant_;
}

BaseLayout& layout_argument(const Value& layout, const char* operation) {
    auto* found = layout.is_object() ? runtime::detail::fast_cast<BaseLayout>(layout.as_object().get()) : nullptr;
    if (!found) throw platform::TypeError(std::string(operation) + " needs a layout, not " + inspect(layout));
    return *found;
}

Constraint& constraint(const Value& made) {
    auto* found = made.is_object() ? runtime::detail::fast_cast<Constraint>(made.as_object().get()) : nullptr;
    if (!found) throw platform::TypeError("Not a constraint: " + inspect(made));
    return *found;
}

// ---------------------------------------------------------------- classes

namespace {

using Args = runtime::Args;

std::pair<Value, Value> one_or_two(const Args& args, const char* name) {
    if (args.empty() || args.size() > 2)
        throw ArgumentError("wrong number of arguments (given " + std::to_string(args.size()) + ", expected 1..2) for " + name);
    return {args[0], args.size() > 1 ? args[1] : Value()};
}

Value optional_argument(const Args& args, const char* name) {
    if (args.size() > 1)
        throw ArgumentError("wrong number of arguments (given " + std::to_string(args.size()) + ", expected 0..1) for " + name);
    return args.empty() ? Value() : args[0];
}

}  // namespace

const Class& Constraint::runtime_class() {
    static const Class& cls = [] () -> const Class& {
        ClassBuilder<Constraint> b("DezizeRiv::Constraint", runtime::Object::runtime_class());
        b.property("target", &Constraint::target, &Constraint::set_target)
            .method("target=", &Constraint::set_target)
            .method("attribute", &Constraint::attribute)
            .method("attribute=", &Constraint::set_attribute)
            .method("relationship", &Constraint::relationship)
            .method("relationship=", &Constraint::set_relationship)
            .method("relative_to", &Constraint::relative_to)
            .method("relative_to=", &Constraint::set_relative_to)
            .method("attribute2", &Constraint::attribute2)
            .method("attribute2=", &Constraint::set_attribute2)
            .method("multiplier", &Constraint::multiplier)
            .method("constant", &Constraint::constant)
            .method("priority=", &Constraint::set_priority)
            .method("identifier=", &Constraint::set_identifier)
            .method("is", [](Constraint& c, const Args& args, const Block&) {
                return c.is(optional_argument(args, "is")).self();
            })
            .method("==", [](Constraint& c, const Value& other) { return c.compare_equal(other); })
            .method(">=", [](Constraint& c, const Value& value) { return c.compare_at_least(value).self(); })
            .method("<=", [](Constraint& c, const Value& value) { return c.compare_at_most(value).self(); });
        struct Relation {
            const char* name;
            Constraint& (Constraint::*operation)(const Value&, const Value&);
        };
        const Relation relations[] = {
            {"equals", &Constraint::equals}, {"is_equal_to", &Constraint::equals}, {"equal_to", &Constraint::equals},
            {"lte", &Constraint::lte},       {"is_at_most", &Constraint::lte},     {"at_most", &Constraint::lte},
            {"gte", &Constraint::gte},       {"is_at_least", &Constraint::gte},    {"at_least", &Constraint::gte},
            {"of", &Constraint::of},
        };
        for (const Relation& r : relations) {
            const char* name = r.name;
            auto operation = r.operation;
            b.method(name, [name, operation](Constraint& c, const Args& args, const Block&) {
                auto [value, attribute2] = one_or_two(args, name);
                return (c.*operation)(value, attribute2).self();
            });
        }
        b.method("constant=", [](Constraint& c, const Value& v) { return c.set_constant(v); })
            .method("multiplier=", [](Constraint& c, const Value& v) { return c.set_multiplier(v); })
            .method("times", [](Constraint& c, const Value& v) { return c.times(v).self(); })
            .method("divided_by", [](Constraint& c, const Value& v) { return c.divided_by(v).self(); })
            .method("plus", [](Constraint& c, const Value& v) { return c.plus(v).self(); })
            .method("minus", [](Constraint& c, const Value& v) { return c.minus(v).self(); });
        for (const char* name : {"identifier", "identified_by"})
            b.method(name, [name](Constraint& c, const Args& args, const Block&) -> Value {
                Value value = optional_argument(args, name);
                if (!value.truthy()) return c.identifier();
                return Value(c.identifier(value).self());
            });
        b.method("priority", [](Constraint& c, const Args& args, const Block&) -> Value {
             Value value = optional_argument(args, "priority");
             if (!value.truthy()) return c.priority();
             return Value(c.priority(value).self());
         })
            .method("update_constraint", &Constraint::update_constraint)
            .method("resolve_all",
                    [](Constraint& c, const Value& layout, const Value& view) {
                        return runtime::to_value(c.resolve_all(layout_argument(layout, "resolve_all"), view));
                    })
            .method("active", &Constraint::active)
            .method("active=", [](Constraint& c, const Value& flag) { return c.set_active(flag.truthy()); })
            .method("activate", [](Constraint& c) { return c.activate().self(); })
            .method("deactivate", [](Constraint& c) { return c.deactivate().self(); })
            .method("common_ancestor", &Constraint::common_ancestor)
            .class_method("attribute_lookup", [](const Class&, const Value& v) { return attribute_lookup(v); })
            .class_method("priority_lookup", [](const Class&, const Value& v) { return priority_lookup(v); })
            .class_method("relationship_lookup", [](const Class&, const Value& v) { return relationship_lookup(v); })
            .class_method("attribute_reverse", [](const Class&, const Value& v) { return attribute_reverse(v); })
            .class_method("relationship_reverse", [](const Class&, const Value& v) { return relationship_reverse(v); })
            .class_method("orientation_lookup", [](const Class&, const Value& v) { return orientation_lookup(v); })
            .class_method("axis_lookup", [](const Class&, const Value& v) { return axis_lookup(v); })
            .class_method("calculate?", [](const Class&, const Value& v) { return is_calculation(v); })
            .class_method("constant?", [](const Class&, const Value& v) { return is_constant(v); })
            .class_method("view_lookup", [](const Class&, const Value& layout, const Value& view, const Value& reference) {
                return view_lookup(layout_argument(layout, "view_lookup"), view, reference);
            });
        return b.build();
    }();
    return cls;
}

const Class& CompoundConstraint::runtime_class() {
    static const Class& cls =
        ClassBuilder<CompoundConstraint>("DezizeRiv::CompoundConstraint", Constraint::runtime_class()).build();
    return cls;
}

}  // namespace DezizeRiv
