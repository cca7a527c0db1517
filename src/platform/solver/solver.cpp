/*
 * Solves linear equalities and inequalities with priorities and writes the results into shared
 * variables. A constraint stores the difference of its two sides as merged terms plus a constant,
 * which is what the tableau receives. Adding only queues a constraint; solve() brings the tableau
 * up to date, stores the values and then tests each constraint against them. Replacing a
 * constraint where just the constant differs can shift the tableau in place, while removing or
 * reshaping one already taken makes the next solve rebuild from the list.
 */
#include "platform/solver/solver.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>

#include "platform/solver/tableau.h"

namespace platform::solver {

namespace {

// Relative tolerance of whether a constraint holds and of the cleaning of values that are
// integers but for rounding.
constexpr double kEpsilon = 1e-9;

std::atomic<std::uint64_t> g_serial{0};

void require_finite(double v, const char* what) {
    if (!std::isfinite(v)) throw std::invalid_argument(std::string(what) + " is not a finite number");
}

// The shortest text that reads back as the same number ("10", "0.5", "1e+20").
std::string number_text(double v) {
    // Catches negative zero as well, which to_chars would write as "-0".
    if (v == 0) return "0";
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Whether `e` (a constraint's lhs - rhs) meets `relation` with the variables' current values.
bool meets(const Expression& e, Relation relation) {
    double v = e.value();
    // Rounding error grows with the numbers added, so the tolerance does too. For x - 1000000 with
    // x near 1000000 the scale is about 2000000 and the tolerance about 0.002; for scales below 1
    // it stays at 1e-9.
    double scale = std::fabs(e.constant());
    for (const auto& t : e.terms()) scale += std::fabs(t.coefficient * t.variable.value());
    double tolerance = kEpsilon * std::max(1.0, scale);
    switch (relation) {
        case Relation::equal:
            return std::fabs(v) <= tolerance;
        case Relation::less_or_equal:
            return v <= tolerance;
        case Relation::greater_or_equal:
            return v >= -tolerance;
    }
    return false;
}

const char* relation_text(Relation r) {
    switch (r) {
        case Relation::equal:
            return " == ";
        case Relation::less_or_equal:
            return " <= ";
        case Relation::greater_or_equal:
            return " >= ";
    }
    return " ? ";
}

// A value as the layout pass wants it: no -0, no 99.99999999997 for 100.
double cleaned(double v) {
    if (!std::isfinite(v)) return 0;
    double r = std::nearbyint(v);
    // 99.99999999997 is 3e-11 from 100, well within the tolerance of about 1e-7, and becomes 100;
    // 0.5 is too far from an integer and stays.
    if (std::fabs(v - r) <= kEpsilon * std::max(1.0, std::fabs(v))) v = r;
    return v == 0 ? 0.0 : v;
}

}  // namespace

// ---- Variable ----

struct Variable::Data {
    std::string name;
    double value = 0;
    std::uint64_t serial = ++g_serial;
};

Variable::Variable() : data_(std::make_shared<Data>()) {}

Variable::Variable(std::string name) : data_(std::make_shared<Data>()) { data_->name = std::move(name); }

const std::string& Variable::name() const { return data_->name; }

std::string Variable::display_name() const { return data_->name.empty() ? "v" + std::to_string(data_->serial) : data_->name; }

double Variable::value() const { return data_->value; }

// ---- Expression ----

Expression::Expression(double constant) : constant_(constant) { require_finite(constant, "a constant"); }

Expression::Expression(const Variable& v) : terms_{{v, 1.0}} {}

// Adds `other` times `factor`, keeping each variable in one term and no term at zero: adding x
// times -2 to 2x + 3 leaves just 3. The operators below run it on a local result, so a throw
// halfway leaves their operands unchanged.
void Expression::add(const Expression& other, double factor) {
    for (const auto& t : other.terms_) {
        double c = t.coefficient * factor;
        require_finite(c, "a coefficient");
        auto it = std::find_if(terms_.begin(), terms_.end(), [&](const Term& u) { return u.variable.same(t.variable); });
        if (it == terms_.end()) {
            if (c != 0) terms_.push_back({t.variable, c});
            continue;
        }
        it->coefficient += c;
        require_finite(it->coefficient, "a coefficient");
        if (it->coefficient == 0) terms_.erase(it);
    }
    constant_ += other.constant_ * factor;
    require_finite(constant_, "a constant");
}

double Expression::value() const {
    double v = constant_;
    for (const auto& t : terms_) v += t.coefficient * t.variable.value();
    return v;
}

std::string Expression::text() const {
    std::string s;
    for (const auto& t : terms_) {
        bool negative = t.coefficient < 0;
        if (s.empty())
            s += negative ? "-" : "";
        else
            s += negative ? " - " : " + ";
        double magnitude = std::fabs(t.coefficient);
        if (magnitude != 1) s += number_text(magnitude) + " * ";
        s += t.variable.display_name();
    }
    if (s.empty()) return number_text(constant_);
    if (constant_ != 0) s += (constant_ < 0 ? " - " : " + ") + number_text(std::fabs(constant_));
    return s;
}

Expression operator-(const Expression& e) {
    Expression r;
    r.add(e, -1);
    return r;
}

Expression operator+(const Expression& a, const Expression& b) {
    Expression r = a;
    r.add(b, 1);
    return r;
}

Expression operator-(const Expression& a, const Expression& b) {
    Expression r = a;
    r.add(b, -1);
    return r;
}

Expression operator*(const Expression& e, double k) {
    require_finite(k, "a factor");
    Expression r;
    r.add(e, k);
    return r;
}

Expression operator*(double k, const Expression& e) { return e * k; }

Expression operator/(const Expression& e, double k) {
    require_finite(k, "a divisor");
    if (k == 0) throw std::invalid_argument("an expression divided by zero");
    Expression r;
    for (const auto& t : e.terms_) {
        // Dividing directly rounds once, where multiplying by 1 / k would round twice: 49 * (1 /
        // 49) comes out slightly below 1. The terms of `e` are already merged, so they can be
        // appended without a search.
        double c = t.coefficient / k;
        require_finite(c, "a coefficient");
        if (c != 0) r.terms_.push_back({t.variable, c});
    }
    r.constant_ = e.constant_ / k;
    require_finite(r.constant_, "a constant");
    return r;
}

// ---- Constraint ----

struct Constraint::Data {
    // Both sides are kept for text() and with_priority(). The record is never changed after
    // construction, and its address is the constraint's identity in the solver, shared by copies
    // of the handle.
    Expression lhs;
    Expression rhs;
    Expression difference;  // lhs - rhs, what the solver works with
    Relation relation;
    double priority;
};

Constraint::Constraint(const Expression& lhs, Relation relation, const Expression& rhs, double priority) {
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(priority >= 1 && priority <= kRequired))
        throw std::invalid_argument("a constraint's priority must be from 1 to 1000, not " + number_text(priority));
    data_ = std::make_shared<const Data>(Data{lhs, rhs, lhs - rhs, relation, priority});
}

Relation Constraint::relation() const { return data_->relation; }

double Constraint::priority() const { return data_->priority; }

// Makes a new record, so the solver sees a different constraint from this one; replace() can swap
// one for the other.
Constraint Constraint::with_priority(double priority) const { return Constraint(data_->lhs, data_->relation, data_->rhs, priority); }

std::string Constraint::text() const {
    return data_->lhs.text() + relation_text(data_->relation) + data_->rhs.text() + " @" + number_text(data_->priority);
}

bool Constraint::satisfied() const { return meets(data_->difference, data_->relation); }

// Builds a constraint from two expressions and compares nothing; the same holds for the two
// operators below.
Constraint operator==(const Expression& a, const Expression& b) { return Constraint(a, Relation::equal, b); }

Constraint operator<=(const Expression& a, const Expression& b) { return Constraint(a, Relation::less_or_equal, b); }

Constraint operator>=(const Expression& a, const Expression& b) { return Constraint(a, Relation::greater_or_equal, b); }

ConstraintError::ConstraintError(const std::string& message, const Constraint& c)
    : std::logic_error(message + c.text()), constraint_(c) {}

ConstraintError::~ConstraintError() = default;

DuplicateConstraint::DuplicateConstraint(const Constraint& c) : ConstraintError("the constraint is already in the solver: ", c) {}

UnknownConstraint::UnknownConstraint(const Constraint& c) : ConstraintError("the constraint is not in the solver: ", c) {}

DuplicateConstraint::~DuplicateConstraint() = default;

UnknownConstraint::~UnknownConstraint() = default;

// ---- the solver ----

struct Solver::Impl {
    enum class State : std::uint8_t { pending, kept, refused };
    struct Entry {
        Constraint constraint;
        // Rises along `entries` and stays with its place in the list, so a removal leaves gaps but
        // find() can still use a binary search.
        std::size_t order;
        State state = State::pending;
        // Whether its constant changed before: a required equality then gets a marker too.
        bool changed = false;
        // Filled in by the tableau; replace() takes a negative symbol to mean that the constant
        // cannot be shifted in place.
        detail::Tableau::Marker marker;
    };

    std::vector<Entry> entries;  // in the order of adding
    std::unordered_map<const void*, std::size_t> index;  // constraint identity → order
    std::size_t next_order = 0;
    // entries[0, processed) are in the tableau or refused; the rest come at the next solve.
    std::size_t processed = 0;
    bool start_over = false;  // the tableau no longer stands for entries[0, processed)
    bool shifted = false;     // constants changed since the last solve
    bool refusals = false;    // a required constraint was refused
    detail::Tableau tableau;
    // Raw pointers are enough: the entries' constraints hold the variables, and dropping or
    // reshaping a taken constraint sets start_over, which clears these before solve() uses them
    // again.
    std::unordered_map<const Variable::Data*, int> ids;  // variable → tableau variable
    std::vector<std::pair<int, Variable::Data*>> variables;

    std::vector<Entry>::iterator find(const Constraint& c) {
        auto it = index.find(c.data_.get());
        if (it == index.end()) return entries.end();
        return std::lower_bound(entries.begin(), entries.end(), it->second,
                                [](const Entry& e, std::size_t order) { return e.order < order; });
    }

    void reset() {
        tableau.clear();
        ids.clear();
        variables.clear();
        // `changed` is left alone, so a constraint whose constant moved once asks for a marker in
        // the rebuilt tableau.
        for (Entry& e : entries) e.state = State::pending;
        processed = 0;
        start_over = shifted = refusals = false;
    }

    int id_of(const Variable& v) {
        auto [it, added] = ids.emplace(v.data_.get(), 0);
        if (added) {
            it->second = tableau.new_variable();
            variables.emplace_back(it->second, v.data_.get());
        }
        return it->second;
    }

    // Which way round a constraint enters the tableau: Σ terms + constant, == or >= 0.
    static double sign_of(const Constraint::Data& d) { return d.relation == Relation::less_or_equal ? -1 : 1; }

    void take(Entry& e) {
        const Constraint::Data& d = *e.constraint.data_;
        // x <= 5 is held as x - 5 <= 0 and enters as -x + 5 >= 0, so the tableau needs only two
        // relations.
        double sign = sign_of(d);
        std::vector<detail::Tableau::Term> terms;
        terms.reserve(d.difference.terms().size());
        for (const Term& t : d.difference.terms()) terms.push_back({id_of(t.variable), sign * t.coefficient});
        auto relation = d.relation == Relation::equal ? detail::Tableau::Relation::equal : detail::Tableau::Relation::at_least;
        // A required equality of one variable pins it, as the layout pass pins a window's size:
        // the constants likely to change. Others get a marker once their constant has changed.
        bool changes = terms.size() == 1 || e.changed;
        bool kept = tableau.add(terms, sign * d.difference.constant(), relation, e.constraint.required(), d.priority, changes,
                                &e.marker);
        e.state = kept ? State::kept : State::refused;
        if (!kept && e.constraint.required()) refusals = true;
    }
};

Solver::Solver() : impl_(std::make_unique<Impl>()) {}
Solver::~Solver() = default;
// The copy has its own list of constraints but refers to the same variables, so solving either one
// overwrites their values.
Solver::Solver(const Solver& other) : impl_(std::make_unique<Impl>(*other.impl_)) {}
Solver& Solver::operator=(const Solver& other) {
    if (this != &other) impl_ = std::make_unique<Impl>(*other.impl_);
    return *this;
}
Solver::Solver(Solver&& other) noexcept : impl_(std::exchange(other.impl_, std::make_unique<Impl>())) {}
Solver& Solver::operator=(Solver&& other) noexcept {
    std::swap(impl_, other.impl_);
    return *this;
}

void Solver::add(const Constraint& c) {
    Impl& s = *impl_;
    if (!s.index.emplace(c.data_.get(), s.next_order).second) throw DuplicateConstraint(c);
    s.entries.push_back({c, s.next_order++, Impl::State::pending, false, {}});
}

void Solver::remove(const Constraint& c) {
    Impl& s = *impl_;
    auto it = s.find(c);
    if (it == s.entries.end()) throw UnknownConstraint(c);
    // A constraint still waiting can just be dropped. Taking out an earlier one leaves `processed`
    // and the tableau out of date, which the rebuild puts right.
    if (static_cast<std::size_t>(it - s.entries.begin()) < s.processed) s.start_over = true;
    s.index.erase(c.data_.get());
    s.entries.erase(it);
}

bool Solver::has(const Constraint& c) const { return impl_->index.count(c.data_.get()) != 0; }

void Solver::clear() { impl_ = std::make_unique<Impl>(); }

void Solver::replace(const Constraint& old, const Constraint& updated) {
    Impl& s = *impl_;
    auto it = s.find(old);
    if (it == s.entries.end()) throw UnknownConstraint(old);
    // Comes before the duplicate test, which would otherwise find the constraint itself and throw.
    if (old == updated) return;
    if (s.index.count(updated.data_.get())) throw DuplicateConstraint(updated);
    s.index.erase(old.data_.get());
    s.index.emplace(updated.data_.get(), it->order);
    Impl::Entry& e = *it;
    e.constraint = updated;
    bool taken = static_cast<std::size_t>(it - s.entries.begin()) < s.processed;
    if (!taken || s.start_over) return;
    const Constraint::Data& a = *old.data_;
    const Constraint::Data& b = *updated.data_;
    // Terms are compared pairwise, so x + y against y + x counts as a new shape; that costs a
    // rebuild, not a wrong result.
    bool same_shape = a.relation == b.relation && a.priority == b.priority &&
                      a.difference.terms().size() == b.difference.terms().size() &&
                      std::equal(a.difference.terms().begin(), a.difference.terms().end(), b.difference.terms().begin(),
                                 [](const Term& x, const Term& y) { return x.variable.same(y.variable) && x.coefficient == y.coefficient; });
    // A required constraint decides which later ones are refused: with a refusal on record,
    // any change to one may change them.
    if (!same_shape || e.state != Impl::State::kept || e.marker.symbol < 0 || (updated.required() && s.refusals)) {
        // With this set, the rebuild asks for a marker, so the next change of the constant may be
        // done as a shift.
        if (same_shape) e.changed = true;
        s.start_over = true;
        return;
    }
    // Going from x == 800 to x == 1024 changes the constant from -800 to -1024, a delta of -224.
    // For x <= 800 to x <= 1024 the sign turns it into 224, matching the form take() entered.
    double delta = Impl::sign_of(b) * (b.difference.constant() - a.difference.constant());
    if (!s.tableau.shift(e.marker, delta)) s.start_over = true;
    s.shifted = true;
}

SolveResult Solver::solve() {
    Impl& s = *impl_;
    if (s.start_over) s.reset();
    if (s.shifted) {
        s.shifted = false;
        // Several replacements share this one repair, made before new constraints are added. If it
        // fails, everything is taken again from the list.
        if (!s.tableau.restore()) s.reset();
    }
    for (; s.processed < s.entries.size(); ++s.processed) s.take(s.entries[s.processed]);

    // Must precede the tests below, which read these values. Variables that occur in no taken
    // constraint keep what they held.
    for (const auto& [id, data] : s.variables) data->value = cleaned(s.tableau.value(id));

    SolveResult result;
    for (const Impl::Entry& e : s.entries) {
        // Being kept is not enough: a weaker constraint can be in the tableau and still lose to
        // stronger ones, so the values decide.
        if (e.state == Impl::State::kept && e.constraint.satisfied()) continue;
        (e.constraint.required() ? result.conflicts : result.unsatisfied).push_back(e.constraint);
    }
    // Strongest first, with ties left in the order of adding; conflicts stay in that order
    // throughout.
    std::stable_sort(result.unsatisfied.begin(), result.unsatisfied.end(),
                     [](const Constraint& a, const Constraint& b) { return a.priority() > b.priority(); });
    return result;
}

}  // namespace platform::solver
