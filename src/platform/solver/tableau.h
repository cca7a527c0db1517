// The simplex tableau behind Solver: rows that define each basic symbol as a constant plus a
// sum over nonbasic symbols, and a column per symbol (the rows it appears in), so that a pivot
// touches only the rows that hold the entering symbol. The objective has one row per priority
// level, kept dense (a cost per symbol): it holds most symbols, and a pivot looks up a few.
//
// A constraint enters as one row with its own markers: a slack for an inequality, a pair of
// errors for a preference of equality, an error for a preferred inequality. A required
// equality gets a dummy (a symbol held at 0) only when its constant may change: a dummy stays
// in every row that depends on the equality, and in a chain of views placed one after another
// that makes each row as long as the chain. Errors are weighted 1 in their level's objective
// row. Levels are compared lexicographically: a symbol improves the objective when its cost in
// the highest level that holds it lowers that level, whatever the levels below say.
//
// Nonbasic symbols are 0. A variable is made basic only when a constraint needs it moved, so
// one that nothing moves stays 0. Pivots follow Bland's rule (the lowest symbol that improves,
// the lowest basic symbol among equal ratios), which cannot cycle and makes every run the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::solver::detail {

class Tableau {
public:
    struct Term {
        int variable;
        double coefficient;
    };
    // The symbol of a constraint that stands in its row alone, and its coefficient there: a
    // change of the constraint's constant is a shift of this symbol (shift()). None (-1) for a
    // required equality added without one.
    struct Marker {
        int symbol = -1;
        double coefficient = 0;
    };
    enum class Relation { equal, at_least };  // Σ terms + constant == 0, or >= 0

    // A new variable, 0 until a constraint moves it.
    int new_variable();

    // Adds Σ terms + constant (relation) 0, required or preferred at `priority`, and optimises;
    // sets `marker`, giving a required equality one only when `changes` says its constant may
    // change. Returns false, the constraints kept standing as before, when a required one
    // cannot be met together with those kept, or when its numbers overflow (a preference
    // whose numbers overflow is refused the same way).
    bool add(const std::vector<Term>& terms, double constant, Relation relation, bool required, double priority, bool changes,
             Marker* marker);

    // The constraint with `marker` now has `delta` more in its constant (on the side of its
    // row as given to add()). Returns false when the tableau cannot follow: the constraint has
    // no marker, or a required equality that was kept as redundant would stop being so.
    // restore() re-optimises.
    bool shift(const Marker& marker, double delta);
    // Brings the rows that shift() made infeasible back with the dual simplex; the objective
    // stays optimal throughout. Returns false when the required constraints can no longer be
    // met together.
    bool restore();

    double value(int variable) const;
    void clear();

private:
    enum class Kind : std::uint8_t { external, slack, error, dummy, artificial };
    static constexpr int kNone = -1;  // Row::basic of a row being inserted

    struct Cell {
        int symbol;
        int at;  // index of this cell's use in the symbol's column
        double coefficient;
    };
    struct Use {
        int row;
        int at;  // index of the cell in the row
    };
    struct Row {
        std::vector<Cell> cells;
        double constant = 0;
        int basic = kNone;
    };
    struct Level {
        double priority;
        std::vector<double> cost;  // per symbol; missing at the end means 0
    };
    struct Symbol {
        Kind kind;
        int row = -1;  // where it is basic
        std::vector<Use> column;
        bool candidate = false;  // listed in candidates_
    };

    int new_symbol(Kind kind);
    int new_row();
    void free_row(int r);
    void add_cell(int r, int symbol, double coefficient);
    void remove_cell(int r, int index);
    // rows_[target] += factor × rows_[source].
    void add_scaled(int target, int source, double factor);
    // Solves row r (0 = constant + Σ cells) for `symbol` and substitutes it everywhere.
    void make_basic(int symbol, int r);
    void pivot(int entering, int r);
    // The row that limits `entering` moved in `direction` (the lowest ratio, then the lowest
    // basic symbol), or -1.
    int leaving_row(int entering, double direction) const;

    bool restricted(int symbol) const { return syms_[symbol].kind != Kind::external; }
    bool may_enter(int symbol) const { return syms_[symbol].kind != Kind::dummy && syms_[symbol].kind != Kind::artificial; }
    // Whether making `symbol` basic in a row where its value would be `value` keeps every
    // restricted row feasible.
    bool can_take(int symbol, double value) const;
    // The symbol that takes a new row without an artificial one, or -1.
    int choose_subject(int r, int own_slack, const int* own_errors, int errors) const;
    // Inserts a required row that no symbol can take at once: minimises an artificial symbol
    // standing for its violation. Returns false, the row dropped, when it cannot reach 0
    // (within rounding of numbers as large as `scale`).
    bool insert_with_artificial(int r, double scale);
    int level_of(double priority);
    double cost(int level, int symbol) const {
        const std::vector<double>& c = levels_[static_cast<std::size_t>(level)].cost;
        return static_cast<std::size_t>(symbol) < c.size() ? c[static_cast<std::size_t>(symbol)] : 0.0;
    }
    void add_cost(int level, int symbol, double amount);
    // Moves a symbol's costs onto the symbols of row r, which now defines it.
    void substitute_costs(int symbol, int r);
    void mark_candidate(int symbol);
    void optimise();
    // A symbol's cost in the highest level where it has one, or 0.
    double leading_cost(int symbol) const;
    // Compares the reduced costs of `a` and `b`, each divided by its own divisor, level by
    // level: <0, 0 or >0.
    int compare_costs(int a, double divide_a, int b, double divide_b) const;
    void mark_infeasible(int r);
    bool feasible_row(int r) const;

    std::vector<Row> rows_;
    std::vector<int> free_rows_;
    std::vector<Symbol> syms_;
    std::vector<Level> levels_;  // highest priority first
    std::vector<int> candidates_;  // symbols whose objective coefficients changed
    std::vector<int> infeasible_;  // rows whose constant shift() or restore() changed
    std::vector<char> listed_infeasible_;
    bool tracking_ = false;  // restore() is running: rows whose constant changes are listed
    // Scratch, indexed by symbol.
    std::vector<int> where_;
    std::vector<std::uint32_t> stamp_;
    std::uint32_t clock_ = 0;
    std::vector<double> sum_;
    std::vector<int> touched_;
};

}  // namespace platform::solver::detail
