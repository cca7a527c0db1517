// A linear constraint solver for the layout pass: variables, linear expressions, equality
// and inequality constraints with a priority, and a Solver that meets them by the layout
// priorities' rules.
//
// Priorities are plain numbers from 1 to 1000; 1000 (kRequired) is required. Required
// constraints are met exactly. Below them every distinct priority is a level of its own, and
// the levels are strictly ordered: no amount of error at a lower priority buys any error at a
// higher one. Within one level the solver minimises the sum of the errors (how far each
// equality is from holding, how far each inequality is on the wrong side). A variable that the
// constraints leave free is 0, and one that they only bound stays 0 when the bound allows it.
// Not thread-safe: one solver, its constraints and their variables belong to one thread at a
// time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::solver {

inline constexpr double kRequired = 1000;

// A shared handle: copies refer to the same variable, and two handles are the same variable
// only when one was copied from the other (same()). Its value is 0 until a solve sets it.
// `x == y` builds a constraint; use same() (or std::equal_to) for identity.
class Variable {
public:
    Variable();
    explicit Variable(std::string name);

    // The name given at creation; empty for an unnamed variable.
    const std::string& name() const;
    // The name, or "v<N>" (a serial number of this process) for an unnamed variable.
    std::string display_name() const;
    double value() const;
    bool same(const Variable& other) const { return data_ == other.data_; }
    std::size_t hash() const noexcept { return std::hash<const void*>()(data_.get()); }

private:
    friend class Solver;
    struct Data;
    std::shared_ptr<Data> data_;
};

struct Term {
    Variable variable;
    double coefficient;
};

// A sum of coefficient × variable terms plus a constant. A variable appears at most once
// (its terms are merged) and terms whose coefficient becomes 0 are dropped. Every operation
// that would produce a NaN or infinite number throws std::invalid_argument.
class Expression {
public:
    Expression(double constant = 0);  // NOLINT: implicit, so that `x + 10` reads naturally
    Expression(const Variable& v);    // NOLINT: implicit, for the same reason

    const std::vector<Term>& terms() const { return terms_; }
    double constant() const { return constant_; }
    // The value with the variables' current values.
    double value() const;
    // e.g. "left + 2 * width - 10"; "0" for the empty expression.
    std::string text() const;

    friend Expression operator-(const Expression& e);
    friend Expression operator+(const Expression& a, const Expression& b);
    friend Expression operator-(const Expression& a, const Expression& b);
    friend Expression operator*(const Expression& e, double k);
    friend Expression operator*(double k, const Expression& e);
    friend Expression operator/(const Expression& e, double k);

private:
    void add(const Expression& other, double factor);

    std::vector<Term> terms_;
    double constant_ = 0;
};

// Declared here as well, so that they apply when neither operand is an Expression yet (x + 10).
Expression operator-(const Expression& e);
Expression operator+(const Expression& a, const Expression& b);
Expression operator-(const Expression& a, const Expression& b);
Expression operator*(const Expression& e, double k);
Expression operator*(double k, const Expression& e);
Expression operator/(const Expression& e, double k);

enum class Relation { equal, less_or_equal, greater_or_equal };

// A shared handle, compared by identity: two constraints built from the same expressions are
// still two constraints. Built with ==, <= or >= between expressions; required unless a
// priority is given with `| p` or with_priority(p), which make a new constraint.
class Constraint {
public:
    // Throws std::invalid_argument when lhs - rhs is not finite or the priority is not in
    // 1…1000.
    Constraint(const Expression& lhs, Relation relation, const Expression& rhs, double priority = kRequired);

    Relation relation() const;
    double priority() const;
    bool required() const { return priority() >= kRequired; }
    Constraint with_priority(double priority) const;
    // e.g. "left == right + 10 @750".
    std::string text() const;
    // Whether the variables' current values meet it (within the solver's tolerance).
    bool satisfied() const;

    friend bool operator==(const Constraint& a, const Constraint& b) { return a.data_ == b.data_; }
    std::size_t hash() const noexcept { return std::hash<const void*>()(data_.get()); }

private:
    friend class Solver;
    struct Data;
    std::shared_ptr<const Data> data_;
};

Constraint operator==(const Expression& a, const Expression& b);
Constraint operator<=(const Expression& a, const Expression& b);
Constraint operator>=(const Expression& a, const Expression& b);
inline Constraint operator|(const Constraint& c, double priority) { return c.with_priority(priority); }

// A solver's refusal of a constraint handle; what() names the constraint by its text.
// (Destructors out of line: the vtables live in one object file, which the sanitizers' type
// checks need.)
class ConstraintError : public std::logic_error {
public:
    ~ConstraintError() override;
    const Constraint& constraint() const { return constraint_; }

protected:
    ConstraintError(const std::string& message, const Constraint& c);

private:
    Constraint constraint_;
};

class DuplicateConstraint : public ConstraintError {
public:
    explicit DuplicateConstraint(const Constraint& c);
    ~DuplicateConstraint() override;
};

class UnknownConstraint : public ConstraintError {
public:
    explicit UnknownConstraint(const Constraint& c);
    ~UnknownConstraint() override;
};

// What a solve could not meet.
struct SolveResult {
    // Required constraints that cannot be met together with the required ones added before
    // them, refused as if they had not been added, and any other the values miss (numbers
    // too large to meet exactly); in the order of adding.
    std::vector<Constraint> conflicts;
    // Every constraint below required that the values do not meet, highest priority first,
    // in the order of adding among equal priorities.
    std::vector<Constraint> unsatisfied;

    bool all_satisfied() const { return conflicts.empty() && unsatisfied.empty(); }
};

// An incremental simplex solver: each constraint added becomes rows of a tableau kept from one
// solve to the next (with a slack for an inequality and errors for a constraint below
// required), so adding to a solved system costs only what the new constraints change.
class Solver {
public:
    Solver();
    ~Solver();
    Solver(const Solver& other);
    Solver& operator=(const Solver& other);
    Solver(Solver&& other) noexcept;
    Solver& operator=(Solver&& other) noexcept;

    // Throws DuplicateConstraint when this very constraint was added already.
    void add(const Constraint& c);
    // Throws UnknownConstraint when it was not added. The next solve starts over with the
    // constraints left, so that values never depend on what was removed.
    void remove(const Constraint& c);
    bool has(const Constraint& c) const;
    void clear();
    // Puts `updated` in the place of the added `old`, in the order of adding as well. When the
    // two differ only in their constant (the same terms, relation and priority), as a layout's
    // do when its window is resized, the next solve goes on from the last solution (dual
    // simplex) instead of starting over; for a required equality of several variables, from
    // its second change on (the first starts over). Throws UnknownConstraint when `old` was
    // not added and DuplicateConstraint when `updated` was.
    void replace(const Constraint& old, const Constraint& updated);

    // Sets the value of every variable of the added constraints and says what it could not
    // meet. Required constraints are taken in the order of adding, each refused when it
    // contradicts those kept before it. The same constraints added in the same order give the
    // same values; after replace() values may differ from a fresh solve only where several
    // solutions are equally good. Variables of no added constraint are not touched.
    SolveResult solve();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::solver

template <>
struct std::hash<platform::solver::Variable> {
    std::size_t operator()(const platform::solver::Variable& v) const noexcept { return v.hash(); }
};

template <>
struct std::equal_to<platform::solver::Variable> {
    bool operator()(const platform::solver::Variable& a, const platform::solver::Variable& b) const noexcept { return a.same(b); }
};

template <>
struct std::hash<platform::solver::Constraint> {
    std::size_t operator()(const platform::solver::Constraint& c) const noexcept { return c.hash(); }
};
