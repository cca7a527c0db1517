#include "platform/solver/solver.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace platform::solver {

namespace {

// Relative tolerance of every comparison with zero: coefficients left by elimination, the
// consistency of a dependent constraint, the violation of an inequality, and the cleaning of
// values that are integers but for rounding.
constexpr double kEpsilon = 1e-9;

std::atomic<std::uint64_t> g_serial{0};

void require_finite(double v, const char* what) {
    if (!std::isfinite(v)) throw std::invalid_argument(std::string(what) + " is not a finite number");
}

// The shortest text that reads back as the same number ("10", "0.5", "1e+20").
std::string number_text(double v) {
    if (v == 0) return "0";
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// How far from zero `residual` may be when the numbers that made it are as large as `scale`.
bool near_zero(double residual, double scale) { return std::fabs(residual) <= kEpsilon * std::max(1.0, scale); }

// Whether `e` (a constraint's lhs - rhs) meets `relation` with the variables' current values.
bool meets(const Expression& e, Relation relation) {
    double v = e.value();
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
    Expression lhs;
    Expression rhs;
    Expression difference;  // lhs - rhs, what the solver works with
    Relation relation;
    double priority;
};

Constraint::Constraint(const Expression& lhs, Relation relation, const Expression& rhs, double priority) {
    if (!(priority >= 1 && priority <= kRequired))
        throw std::invalid_argument("a constraint's priority must be from 1 to 1000, not " + number_text(priority));
    data_ = std::make_shared<const Data>(Data{lhs, rhs, lhs - rhs, relation, priority});
}

Relation Constraint::relation() const { return data_->relation; }

double Constraint::priority() const { return data_->priority; }

Constraint Constraint::with_priority(double priority) const { return Constraint(data_->lhs, data_->relation, data_->rhs, priority); }

std::string Constraint::text() const {
    return data_->lhs.text() + relation_text(data_->relation) + data_->rhs.text() + " @" + number_text(data_->priority);
}

bool Constraint::satisfied() const { return meets(data_->difference, data_->relation); }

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

// ---- the solve ----

namespace {

using Terms = std::vector<std::pair<std::size_t, double>>;  // variable index, coefficient

// A constraint as Σ coefficient·x = rhs, or ≤ rhs for an inequality (a ≥ one is negated).
struct Row {
    Terms terms;
    double rhs = 0;
    bool inequality = false;
};

// An equality taken into the solution, reduced by those taken before it: it has no term in
// their pivot variables.
struct Taken {
    Terms terms;
    std::size_t pivot = 0;
    double pivot_coefficient = 1;
    double rhs = 0;
};

enum class Outcome { skipped, taken, redundant, dropped };

// One solve: the rows in the order they are considered, the equalities taken so far in row
// echelon form, and the values they give.
class Elimination {
public:
    Elimination(std::vector<Row> rows, std::size_t variables)
        : rows_(std::move(rows)),
          taken_before_(rows_.size(), 0),
          outcome_(rows_.size(), Outcome::skipped),
          active_(rows_.size(), false),
          refused_(rows_.size(), false),
          released_(rows_.size(), false),
          values_(variables, 0.0),
          work_(variables, 0.0),
          touched_mark_(variables, false) {}

    // Takes the equalities, then makes violated inequalities active one at a time, highest
    // first. Each turn activates an inequality or refuses one; a refusal is never undone, and
    // an activation is undone at most once per inequality (activate_by_releasing), so the loop
    // ends after at most three turns per inequality.
    void run() {
        take_from(0);
        while (auto pos = first_violated()) {
            // Redundant would mean it already holds: only a difference in tolerances.
            if (consider(*pos, taken_before_[*pos], nullptr) == Outcome::taken) {
                active_[*pos] = true;
                take_from(*pos);
            } else if (!activate_by_releasing(*pos)) {
                refused_[*pos] = true;  // not tried again
            }
        }
    }

    double value(std::size_t variable) const { return values_[variable]; }

    // Whether the row at `pos` is met by the final values.
    bool failed(std::size_t pos) const {
        const Row& row = rows_[pos];
        if (!row.inequality && outcome_[pos] == Outcome::dropped) return true;
        double v = -row.rhs, scale = std::fabs(row.rhs);
        for (auto [j, c] : row.terms) {
            v += c * values_[j];
            scale += std::fabs(c * values_[j]);
        }
        if (!std::isfinite(v)) return true;
        return row.inequality ? v > kEpsilon * std::max(1.0, scale) : !near_zero(v, scale);
    }

private:
    // Considers the rows from `start` on with what the rows before it took, then solves.
    void take_from(std::size_t start) {
        if (start < rows_.size()) taken_.resize(taken_before_[start]);
        for (std::size_t pos = start; pos < rows_.size(); ++pos) {
            taken_before_[pos] = taken_.size();
            if (rows_[pos].inequality && !active_[pos]) {
                outcome_[pos] = Outcome::skipped;
                continue;
            }
            Taken t;
            outcome_[pos] = consider(pos, taken_.size(), &t);
            if (outcome_[pos] == Outcome::taken) taken_.push_back(std::move(t));
        }
        back_substitute();
    }

    // Eliminates the first `upto` taken equalities from the row at `pos`. What is left decides:
    // nothing left and a zero right-hand side is redundant, nothing left and a non-zero one is
    // a contradiction (dropped), anything else is independent and, when `out` is given,
    // becomes a taken equality whose pivot is its largest coefficient. Rows come in priority
    // order and cannot be swapped, so the pivot is searched along the row instead of down the
    // column; either way no multiplier exceeds 1 in magnitude when the row is solved for it.
    Outcome consider(std::size_t pos, std::size_t upto, Taken* out) {
        const Row& row = rows_[pos];
        double scale = 0, rhs = row.rhs, rhs_scale = std::fabs(row.rhs);
        for (auto [j, c] : row.terms) {
            touch(j) += c;
            scale = std::max(scale, std::fabs(c));
        }
        for (std::size_t i = 0; i < upto; ++i) {
            const Taken& t = taken_[i];
            double f = work_[t.pivot];
            if (f == 0) continue;
            work_[t.pivot] = 0;
            if (std::fabs(f) <= kEpsilon * scale) continue;
            double m = f / t.pivot_coefficient;
            for (auto [j, c] : t.terms) {
                if (j == t.pivot) continue;
                double d = m * c;
                touch(j) -= d;
                scale = std::max(scale, std::fabs(d));
            }
            double d = m * t.rhs;
            rhs -= d;
            rhs_scale = std::max(rhs_scale, std::fabs(d));
        }

        bool finite = std::isfinite(rhs) && std::isfinite(scale);
        Terms left;
        std::size_t pivot = 0;
        double largest = 0;
        for (std::size_t j : touched_) {
            double c = work_[j];
            work_[j] = 0;
            touched_mark_[j] = false;
            if (!std::isfinite(c)) finite = false;
            if (!(std::fabs(c) > kEpsilon * scale)) continue;
            left.emplace_back(j, c);
            if (std::fabs(c) > largest || (std::fabs(c) == largest && j < pivot)) {
                largest = std::fabs(c);
                pivot = j;
            }
        }
        touched_.clear();

        // Numbers too large to eliminate with: the row cannot be used.
        if (!finite) return Outcome::dropped;
        if (left.empty()) return near_zero(rhs, rhs_scale) ? Outcome::redundant : Outcome::dropped;
        if (out) {
            double pivot_coefficient = 0;
            for (auto [j, c] : left)
                if (j == pivot) pivot_coefficient = c;
            *out = Taken{std::move(left), pivot, pivot_coefficient, rhs};
        }
        return Outcome::taken;
    }

    double& touch(std::size_t j) {
        if (!touched_mark_[j]) {
            touched_mark_[j] = true;
            touched_.push_back(j);
        }
        return work_[j];
    }

    // Free variables are 0; each taken equality, last first, gives its pivot variable. A value
    // that overflows is left at 0, and its equality is then reported as not met.
    void back_substitute() {
        std::fill(values_.begin(), values_.end(), 0.0);
        for (auto t = taken_.rbegin(); t != taken_.rend(); ++t) {
            double s = t->rhs;
            for (auto [j, c] : t->terms)
                if (j != t->pivot) s -= c * values_[j];
            double v = s / t->pivot_coefficient;
            values_[t->pivot] = std::isfinite(v) ? v : 0.0;
        }
    }

    // An active inequality holds at its bound, as it was violated once. Held there it may be
    // all that contradicts a weaker inequality on the same variable, although a value that
    // meets both exists: a minimum of 56 held at 56 refuses a weaker minimum of 80. Tries
    // releasing each such active inequality, nearest in priority first, with the one at `pos`
    // active instead; keeps the first exchange whose solution still meets the released one.
    // An inequality is released at most once, which bounds the solve.
    bool activate_by_releasing(std::size_t pos) {
        for (std::size_t j = pos; j-- > 0;) {
            if (!rows_[j].inequality || !active_[j] || released_[j] || !share_a_variable(j, pos)) continue;
            active_[j] = false;
            active_[pos] = true;
            take_from(j);
            if (outcome_[pos] == Outcome::taken && !failed(j)) {
                released_[j] = true;
                return true;
            }
            active_[j] = true;
            active_[pos] = false;
            take_from(j);
        }
        return false;
    }

    bool share_a_variable(std::size_t a, std::size_t b) const {
        for (auto [i, ci] : rows_[a].terms)
            for (auto [j, cj] : rows_[b].terms)
                if (i == j) return true;
        return false;
    }

    // The first inequality, in consideration order, that is neither active nor refused and
    // that the current values violate.
    std::optional<std::size_t> first_violated() const {
        for (std::size_t pos = 0; pos < rows_.size(); ++pos)
            if (rows_[pos].inequality && !active_[pos] && !refused_[pos] && failed(pos)) return pos;
        return std::nullopt;
    }

    std::vector<Row> rows_;
    std::vector<std::size_t> taken_before_;  // per row: how many equalities were taken before it
    std::vector<Outcome> outcome_;
    std::vector<bool> active_;
    std::vector<bool> refused_;
    std::vector<bool> released_;
    std::vector<Taken> taken_;
    std::vector<double> values_;
    // Scratch for one elimination: a dense row and the indices it has touched.
    std::vector<double> work_;
    std::vector<bool> touched_mark_;
    std::vector<std::size_t> touched_;
};

}  // namespace

void Solver::add(const Constraint& c) {
    if (!index_.emplace(c.data_.get(), next_order_).second) throw DuplicateConstraint(c);
    entries_.push_back({c, next_order_++});
}

void Solver::remove(const Constraint& c) {
    auto it = index_.find(c.data_.get());
    if (it == index_.end()) throw UnknownConstraint(c);
    auto entry = std::lower_bound(entries_.begin(), entries_.end(), it->second,
                                  [](const Entry& e, std::size_t order) { return e.order < order; });
    entries_.erase(entry);
    index_.erase(it);
}

bool Solver::has(const Constraint& c) const { return index_.count(c.data_.get()) != 0; }

void Solver::clear() {
    entries_.clear();
    index_.clear();
}

SolveResult Solver::solve() {
    // entries_ is in the order of adding, so a stable sort keeps it among equal priorities.
    std::vector<const Constraint*> order;
    order.reserve(entries_.size());
    for (const auto& e : entries_) order.push_back(&e.constraint);
    std::stable_sort(order.begin(), order.end(),
                     [](const Constraint* a, const Constraint* b) { return a->priority() > b->priority(); });

    std::unordered_map<const Variable::Data*, std::size_t> index;
    std::vector<Variable::Data*> variables;
    std::vector<Row> rows;
    rows.reserve(order.size());
    for (const Constraint* c : order) {
        const Constraint::Data& d = *c->data_;
        double sign = d.relation == Relation::greater_or_equal ? -1 : 1;
        Row row;
        row.inequality = d.relation != Relation::equal;
        row.rhs = -sign * d.difference.constant();
        for (const auto& t : d.difference.terms()) {
            auto [it, added] = index.emplace(t.variable.data_.get(), variables.size());
            if (added) variables.push_back(t.variable.data_.get());
            row.terms.emplace_back(it->second, sign * t.coefficient);
        }
        rows.push_back(std::move(row));
    }

    Elimination elimination(std::move(rows), variables.size());
    elimination.run();

    for (std::size_t j = 0; j < variables.size(); ++j) variables[j]->value = cleaned(elimination.value(j));

    SolveResult result;
    for (std::size_t pos = 0; pos < order.size(); ++pos) {
        if (!elimination.failed(pos)) continue;
        (order[pos]->required() ? result.conflicts : result.unsatisfied).push_back(*order[pos]);
    }
    return result;
}

}  // namespace platform::solver
