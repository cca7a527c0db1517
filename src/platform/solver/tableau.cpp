#include "platform/solver/tableau.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace platform::solver::detail {

namespace {

// A coefficient this small is taken for rounding left by cancellation, and dropped.
constexpr double kZero = 1e-9;
// How far below 0 rounding may leave a symbol that must not be negative. How far from 0 a new
// required constraint may end and still count as met grows with its numbers (tolerance()).
constexpr double kFeasible = 1e-8;

double tolerance(double scale) { return kFeasible * std::max(1.0, scale); }

bool near_zero(double v) { return std::fabs(v) < kZero; }

// Pivots allowed in one optimisation before it stops with what it has. Bland's rule cannot
// cycle, so only rounding could make it go on; this keeps such a case from hanging.
std::size_t pivot_limit(std::size_t rows, std::size_t symbols) { return 10000 + 20 * (rows + symbols); }

}  // namespace

// ---- symbols, rows and cells ----

int Tableau::new_symbol(Kind kind) {
    int s = static_cast<int>(syms_.size());
    syms_.push_back(Symbol{kind, -1, {}, false});
    where_.push_back(0);
    stamp_.push_back(0);
    sum_.push_back(0);
    return s;
}

int Tableau::new_variable() { return new_symbol(Kind::external); }

int Tableau::new_row() {
    int r;
    if (!free_rows_.empty()) {
        r = free_rows_.back();
        free_rows_.pop_back();
    } else {
        r = static_cast<int>(rows_.size());
        rows_.emplace_back();
        listed_infeasible_.push_back(0);
    }
    rows_[r].constant = 0;
    rows_[r].basic = kNone;
    return r;
}

void Tableau::free_row(int r) {
    while (!rows_[r].cells.empty()) remove_cell(r, static_cast<int>(rows_[r].cells.size()) - 1);
    if (rows_[r].basic >= 0) syms_[rows_[r].basic].row = -1;
    rows_[r].basic = kNone;
    free_rows_.push_back(r);
}

void Tableau::add_cell(int r, int symbol, double coefficient) {
    Row& row = rows_[r];
    std::vector<Use>& column = syms_[symbol].column;
    row.cells.push_back(Cell{symbol, static_cast<int>(column.size()), coefficient});
    column.push_back(Use{r, static_cast<int>(row.cells.size()) - 1});
}

void Tableau::remove_cell(int r, int index) {
    Row& row = rows_[r];
    const Cell cell = row.cells[index];
    std::vector<Use>& column = syms_[cell.symbol].column;
    if (cell.at != static_cast<int>(column.size()) - 1) {
        column[cell.at] = column.back();
        rows_[column[cell.at].row].cells[column[cell.at].at].at = cell.at;
    }
    column.pop_back();
    int last = static_cast<int>(row.cells.size()) - 1;
    if (index != last) {
        row.cells[index] = row.cells[last];
        syms_[row.cells[index].symbol].column[row.cells[index].at].at = index;
    }
    row.cells.pop_back();
}

void Tableau::add_scaled(int target, int source, double factor) {
    if (++clock_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        clock_ = 1;
    }
    {
        const std::vector<Cell>& cells = rows_[target].cells;
        for (int k = 0; k < static_cast<int>(cells.size()); ++k) {
            stamp_[cells[k].symbol] = clock_;
            where_[cells[k].symbol] = k;
        }
    }
    bool cancelled = false;
    for (const Cell& c : rows_[source].cells) {
        double v = factor * c.coefficient;
        if (stamp_[c.symbol] == clock_) {
            Cell& t = rows_[target].cells[where_[c.symbol]];
            t.coefficient += v;
            if (near_zero(t.coefficient)) cancelled = true;
        } else if (!near_zero(v)) {
            add_cell(target, c.symbol, v);
        }
    }
    rows_[target].constant += factor * rows_[source].constant;
    if (!cancelled) return;
    // Backwards: a removal moves the last cell, already looked at, into the gap.
    for (int k = static_cast<int>(rows_[target].cells.size()); k-- > 0;)
        if (near_zero(rows_[target].cells[k].coefficient)) remove_cell(target, k);
}

void Tableau::make_basic(int symbol, int r) {
    {
        std::vector<Cell>& cells = rows_[r].cells;
        int k = 0;
        while (cells[k].symbol != symbol) ++k;
        double f = -1.0 / cells[k].coefficient;
        remove_cell(r, k);
        for (Cell& c : rows_[r].cells) c.coefficient *= f;
        rows_[r].constant *= f;
    }
    rows_[r].basic = symbol;
    syms_[symbol].row = r;
    substitute_costs(symbol, r);
    while (!syms_[symbol].column.empty()) {
        const Use u = syms_[symbol].column.back();
        double k = rows_[u.row].cells[u.at].coefficient;
        remove_cell(u.row, u.at);
        add_scaled(u.row, r, k);
        if (tracking_) mark_infeasible(u.row);
    }
    if (tracking_) mark_infeasible(r);
}

void Tableau::pivot(int entering, int r) {
    int leaving = rows_[r].basic;
    syms_[leaving].row = -1;
    rows_[r].basic = kNone;
    add_cell(r, leaving, -1.0);  // leaving = c + Σ becomes 0 = c + Σ - leaving
    make_basic(entering, r);
}

int Tableau::leaving_row(int entering, double direction) const {
    int best = -1, best_basic = 0;
    double best_ratio = 0;
    for (const Use& u : syms_[entering].column) {
        const Row& q = rows_[u.row];
        if (q.basic < 0 || !restricted(q.basic)) continue;
        double k = q.cells[u.at].coefficient * direction;
        if (k > -kZero) continue;
        // Rounding below 0 counts as 0: such a row stops the entering symbol where it is.
        double ratio = (q.constant <= kFeasible ? 0.0 : q.constant) / -k;
        if (best < 0 || ratio < best_ratio || (ratio == best_ratio && q.basic < best_basic)) {
            best = u.row;
            best_ratio = ratio;
            best_basic = q.basic;
        }
    }
    return best;
}

// ---- adding a constraint ----

bool Tableau::can_take(int symbol, double value) const {
    if (restricted(symbol) && value < -kFeasible) return false;
    for (const Use& u : syms_[symbol].column) {
        const Row& q = rows_[u.row];
        if (q.basic < 0 || !restricted(q.basic)) continue;
        if (q.constant + q.cells[u.at].coefficient * value < -kFeasible) return false;
    }
    return true;
}

int Tableau::choose_subject(int r, int own_slack, const int* own_errors, int errors) const {
    const Row& row = rows_[r];
    // An inequality that holds already: its slack takes the row, and nothing moves.
    if (own_slack >= 0 && row.constant >= -kFeasible) return own_slack;

    // A variable that can move to meet it without making another row infeasible: of those
    // with a coefficient not tiny beside the others, the one in the fewest rows.
    double largest = 0;
    for (const Cell& c : row.cells)
        if (syms_[c.symbol].kind == Kind::external) largest = std::max(largest, std::fabs(c.coefficient));
    int best = -1;
    std::size_t best_uses = 0;
    for (const Cell& c : row.cells) {
        if (syms_[c.symbol].kind != Kind::external || std::fabs(c.coefficient) < 1e-3 * largest) continue;
        std::size_t uses = syms_[c.symbol].column.size();
        if (best >= 0 && (uses > best_uses || (uses == best_uses && c.symbol > best))) continue;
        if (!can_take(c.symbol, -row.constant / c.coefficient)) continue;
        best = c.symbol;
        best_uses = uses;
    }
    if (best >= 0) return best;

    // A preference takes its error.
    for (int i = 0; i < errors; ++i)
        for (const Cell& c : row.cells)
            if (c.symbol == own_errors[i] && -row.constant / c.coefficient >= -kFeasible) return c.symbol;

    // Another slack or error that can take the row.
    for (const Cell& c : row.cells) {
        if (!restricted(c.symbol) || !may_enter(c.symbol)) continue;
        if (best >= 0 && c.symbol > best) continue;
        if (can_take(c.symbol, -row.constant / c.coefficient)) best = c.symbol;
    }
    return best;
}

bool Tableau::insert_with_artificial(int r, double scale) {
    if (rows_[r].constant < 0) {
        for (Cell& c : rows_[r].cells) c.coefficient = -c.coefficient;
        rows_[r].constant = -rows_[r].constant;
    }
    // The artificial symbol stands for how far the constraint is from being met; the simplex
    // lowers it, with the row itself as the objective.
    int a = new_symbol(Kind::artificial);
    rows_[r].basic = a;
    syms_[a].row = r;
    for (std::size_t limit = pivot_limit(rows_.size(), syms_.size()); limit > 0; --limit) {
        if (syms_[a].row < 0 || rows_[r].constant <= tolerance(scale)) break;
        int entering = -1;
        double direction = 0;
        for (const Cell& c : rows_[r].cells) {
            if (!may_enter(c.symbol) || (entering >= 0 && c.symbol > entering)) continue;
            if (c.coefficient < -kZero) {
                entering = c.symbol;
                direction = 1;
            } else if (c.coefficient > kZero && !restricted(c.symbol)) {
                entering = c.symbol;
                direction = -1;
            }
        }
        if (entering < 0) break;
        int leaving = leaving_row(entering, direction);
        if (leaving < 0) break;
        pivot(entering, leaving);
    }

    if (syms_[a].row >= 0) {
        int ar = syms_[a].row;
        if (rows_[ar].constant > tolerance(scale)) {
            free_row(ar);
            return false;
        }
        // Met, with the artificial symbol still basic at 0: another symbol of its row takes
        // its place, one that may move before a dummy, the lowest first.
        rows_[ar].constant = 0;
        int y = -1;
        for (const Cell& c : rows_[ar].cells) {
            if (syms_[c.symbol].kind == Kind::artificial) continue;
            bool better = y < 0 || (may_enter(c.symbol) && !may_enter(y)) ||
                          (may_enter(c.symbol) == may_enter(y) && c.symbol < y);
            if (better) y = c.symbol;
        }
        if (y < 0) {
            free_row(ar);
            return true;
        }
        pivot(y, ar);
    }
    // The artificial symbol is 0 from now on.
    while (!syms_[a].column.empty()) {
        const Use u = syms_[a].column.back();
        remove_cell(u.row, u.at);
    }
    for (Level& level : levels_)
        if (static_cast<std::size_t>(a) < level.cost.size()) level.cost[static_cast<std::size_t>(a)] = 0;
    return true;
}

int Tableau::level_of(double priority) {
    auto it = std::lower_bound(levels_.begin(), levels_.end(), priority, [](const Level& l, double p) { return l.priority > p; });
    if (it == levels_.end() || it->priority != priority) it = levels_.insert(it, Level{priority, {}});
    return static_cast<int>(it - levels_.begin());
}

void Tableau::add_cost(int level, int symbol, double amount) {
    std::vector<double>& c = levels_[static_cast<std::size_t>(level)].cost;
    auto s = static_cast<std::size_t>(symbol);
    if (s >= c.size()) c.resize(std::max(s + 1, syms_.size()), 0.0);
    c[s] += amount;
    if (near_zero(c[s])) c[s] = 0;
    mark_candidate(symbol);
}

void Tableau::substitute_costs(int symbol, int r) {
    for (int level = 0; level < static_cast<int>(levels_.size()); ++level) {
        double k = cost(level, symbol);
        if (k == 0) continue;
        levels_[static_cast<std::size_t>(level)].cost[static_cast<std::size_t>(symbol)] = 0;
        for (const Cell& c : rows_[r].cells) add_cost(level, c.symbol, k * c.coefficient);
    }
}

bool Tableau::add(const std::vector<Term>& terms, double constant, Relation relation, bool required, double priority, bool changes,
                  Marker* marker) {
    // The constraint in terms of the nonbasic symbols.
    if (++clock_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0);
        clock_ = 1;
    }
    touched_.clear();
    auto accumulate = [&](int s, double v) {
        if (stamp_[s] != clock_) {
            stamp_[s] = clock_;
            sum_[s] = 0;
            touched_.push_back(s);
        }
        sum_[s] += v;
    };
    // `scale`: the largest number that went into the constant, which its rounding grows with.
    double c = constant, scale = std::fabs(constant);
    for (const Term& t : terms) {
        int b = syms_[t.variable].row;
        if (b < 0) {
            accumulate(t.variable, t.coefficient);
            continue;
        }
        c += t.coefficient * rows_[b].constant;
        scale = std::max(scale, std::fabs(t.coefficient * rows_[b].constant));
        for (const Cell& cell : rows_[b].cells) accumulate(cell.symbol, t.coefficient * cell.coefficient);
    }
    bool finite = std::isfinite(c);
    for (int s : touched_) finite = finite && std::isfinite(sum_[s]);
    if (!finite) return false;

    int level = required ? -1 : level_of(priority);
    int r = new_row();
    for (int s : touched_)
        if (!near_zero(sum_[s])) add_cell(r, s, sum_[s]);
    rows_[r].constant = c;
    bool only_dummies = std::none_of(rows_[r].cells.begin(), rows_[r].cells.end(),
                                     [this](const Cell& cell) { return may_enter(cell.symbol); });

    int own_slack = -1, own_dummy = -1, own_errors[2] = {-1, -1}, errors = 0;
    *marker = Marker{};
    if (required && relation == Relation::equal) {
        if (changes) {
            own_dummy = new_symbol(Kind::dummy);
            add_cell(r, own_dummy, 1);
            *marker = {own_dummy, 1};
        }
    } else if (required) {
        own_slack = new_symbol(Kind::slack);
        add_cell(r, own_slack, -1);
        *marker = {own_slack, -1};
    } else if (relation == Relation::equal) {
        own_errors[0] = new_symbol(Kind::error);
        own_errors[1] = new_symbol(Kind::error);
        errors = 2;
        add_cell(r, own_errors[0], -1);
        add_cell(r, own_errors[1], 1);
        *marker = {own_errors[0], -1};
    } else {
        own_slack = new_symbol(Kind::slack);
        own_errors[0] = new_symbol(Kind::error);
        errors = 1;
        add_cell(r, own_slack, -1);
        add_cell(r, own_errors[0], 1);
        *marker = {own_slack, -1};
    }
    for (int i = 0; i < errors; ++i) add_cost(level, own_errors[i], 1);

    if (required && relation == Relation::equal && only_dummies) {
        // Nothing but other equalities' dummies: redundant if it holds, else a contradiction.
        // A redundant one keeps its row, all dummies, so that a change of constant shows.
        bool holds = std::fabs(c) <= tolerance(scale);
        if (holds && own_dummy >= 0) {
            rows_[r].constant = 0;
            make_basic(own_dummy, r);
        } else {
            free_row(r);
        }
        if (!holds) return false;
    } else if (int subject = choose_subject(r, own_slack, own_errors, errors); subject >= 0) {
        make_basic(subject, r);
    } else if (!insert_with_artificial(r, scale)) {
        // Some pivots may have left the objective short of its optimum.
        optimise();
        return false;
    }
    optimise();
    return true;
}

// ---- optimising ----

void Tableau::mark_candidate(int symbol) {
    if (syms_[symbol].candidate) return;
    syms_[symbol].candidate = true;
    candidates_.push_back(symbol);
}

double Tableau::leading_cost(int symbol) const {
    for (int level = 0; level < static_cast<int>(levels_.size()); ++level)
        if (double c = cost(level, symbol); c != 0) return c;
    return 0;
}

void Tableau::optimise() {
    for (std::size_t limit = pivot_limit(rows_.size(), syms_.size()); limit > 0; --limit) {
        // Bland's rule: of the symbols that improve the objective, the lowest.
        int entering = -1;
        double direction = 0;
        std::size_t kept = 0;
        for (int s : candidates_) {
            double dir = 0;
            if (syms_[s].row < 0 && may_enter(s)) {
                double cost = leading_cost(s);
                if (cost < -kZero)
                    dir = 1;
                else if (cost > kZero && !restricted(s))
                    dir = -1;
            }
            if (dir == 0) {
                syms_[s].candidate = false;
                continue;
            }
            candidates_[kept++] = s;
            if (entering < 0 || s < entering) {
                entering = s;
                direction = dir;
            }
        }
        candidates_.resize(kept);
        if (entering < 0) return;
        int r = leaving_row(entering, direction);
        if (r < 0) {
            // Unbounded, which the errors' sum cannot be but through rounding: leave it.
            syms_[entering].candidate = false;
            candidates_.erase(std::find(candidates_.begin(), candidates_.end(), entering));
            continue;
        }
        pivot(entering, r);
    }
}

// ---- changed constants ----

void Tableau::mark_infeasible(int r) {
    if (listed_infeasible_[r]) return;
    listed_infeasible_[r] = 1;
    infeasible_.push_back(r);
}

bool Tableau::feasible_row(int r) const {
    const Row& q = rows_[r];
    return q.basic < 0 || !restricted(q.basic) || q.constant >= -kFeasible;
}

bool Tableau::shift(const Marker& marker, double delta) {
    // The marker's symbol stands in the constraint's row alone, so the constraint with the
    // new constant is the old one with that symbol moved: every row follows by a constant.
    if (marker.symbol < 0) return false;
    double d = delta / marker.coefficient;
    auto check = [&](int r) {
        const Row& q = rows_[r];
        if (!std::isfinite(q.constant)) return false;
        if (q.basic >= 0 && syms_[q.basic].kind == Kind::dummy) return std::fabs(q.constant) <= kFeasible;
        if (q.basic >= 0) mark_infeasible(r);
        return true;
    };
    int r = syms_[marker.symbol].row;
    if (r >= 0) {
        rows_[r].constant -= d;
        return check(r);
    }
    for (const Use& u : syms_[marker.symbol].column) {
        rows_[u.row].constant += rows_[u.row].cells[u.at].coefficient * d;
        if (!check(u.row)) return false;
    }
    return true;
}

int Tableau::compare_costs(int a, double divide_a, int b, double divide_b) const {
    for (int level = 0; level < static_cast<int>(levels_.size()); ++level) {
        double x = cost(level, a) / divide_a, y = cost(level, b) / divide_b;
        if (std::fabs(x - y) > kZero * std::max({1.0, std::fabs(x), std::fabs(y)})) return x < y ? -1 : 1;
    }
    return 0;
}

bool Tableau::restore() {
    tracking_ = true;
    bool ok = true;
    for (std::size_t limit = pivot_limit(rows_.size(), syms_.size()); limit > 0; --limit) {
        // The lowest basic symbol that is negative leaves.
        int r = -1;
        std::size_t kept = 0;
        for (int q : infeasible_) {
            if (feasible_row(q)) {
                listed_infeasible_[q] = 0;
                continue;
            }
            infeasible_[kept++] = q;
            if (r < 0 || rows_[q].basic < rows_[r].basic) r = q;
        }
        infeasible_.resize(kept);
        if (r < 0) break;
        // Of the symbols that raise it, the one whose reduced costs per unit of rise are
        // lowest, level by level, enters: the objective stays optimal.
        int entering = -1;
        double entering_coefficient = 0;
        for (const Cell& c : rows_[r].cells) {
            if (!may_enter(c.symbol)) continue;
            if (restricted(c.symbol) ? c.coefficient <= kZero : std::fabs(c.coefficient) <= kZero) continue;
            int order = entering < 0 ? -1 : compare_costs(c.symbol, c.coefficient, entering, entering_coefficient);
            if (order < 0 || (order == 0 && c.symbol < entering)) {
                entering = c.symbol;
                entering_coefficient = c.coefficient;
            }
        }
        if (entering < 0) {
            ok = false;
            break;
        }
        pivot(entering, r);
    }
    for (int q : infeasible_) listed_infeasible_[q] = 0;
    infeasible_.clear();
    tracking_ = false;
    if (ok) optimise();
    return ok;
}

double Tableau::value(int variable) const {
    int r = syms_[variable].row;
    return r < 0 ? 0.0 : rows_[r].constant;
}

void Tableau::clear() { *this = Tableau(); }

}  // namespace platform::solver::detail
