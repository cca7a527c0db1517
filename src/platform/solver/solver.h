// A small linear constraint solver for the layout pass: variables, linear expressions,
// equality and inequality constraints with a priority, and a Solver that meets the required
// ones exactly and the others in priority order.
//
// Priorities are plain numbers from 1 to 1000; 1000 (kRequired) is required. A solve is
// deterministic: constraints are taken by priority, highest first, and among equal priorities
// in the order they were added. Not thread-safe: one solver, its constraints and their
// variables belong to one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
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

// What a solve could not meet, each list in the order the solve considered the constraints.
struct SolveResult {
    // Required constraints that contradict required ones considered before them: dropped.
    std::vector<Constraint> conflicts;
    // Non-required constraints left unsatisfied (a fallback that something before it already
    // decided otherwise, an inequality that could not be honoured).
    std::vector<Constraint> unsatisfied;

    bool all_satisfied() const { return conflicts.empty() && unsatisfied.empty(); }
};

class Solver {
public:
    // Throws DuplicateConstraint when this very constraint was added already.
    void add(const Constraint& c);
    // Throws UnknownConstraint when it was not added.
    void remove(const Constraint& c);
    bool has(const Constraint& c) const;
    void clear();

    // Sets the value of every variable of the added constraints and says what it could not
    // meet. Equalities are taken in priority order, each when it is independent of those
    // already taken; a dependent one is kept only if consistent. Inequalities that the
    // solution violates are then made equalities at their own priority, one at a time,
    // highest first, and the taking is redone. When such an equality is refused only because
    // an earlier inequality on a shared variable is held at its bound, the earlier one is
    // released if the new solution still meets it (once per inequality); an inequality whose
    // equality is refused otherwise is not tried again. So there are at most three passes per
    // inequality. A variable that the taken constraints leave free is 0, whatever a previous
    // solve gave it: the same constraints always give the same values. Variables of no added
    // constraint are not touched.
    SolveResult solve();

private:
    struct Entry {
        Constraint constraint;
        std::size_t order;
    };
    std::vector<Entry> entries_;
    std::unordered_map<const void*, std::size_t> index_;  // constraint identity → order
    std::size_t next_order_ = 0;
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
