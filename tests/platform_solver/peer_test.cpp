// The solver against kiwisolver on the same systems: thousands shaped like layouts from a
// fixed seed, and the small cases that once came out wrong. kiwi_peer.py builds the answer
// our rules call for (required constraints one at a time in the order of adding, then each
// priority's least summed error) from kiwisolver's exact answers to one level at a time. The
// values themselves may differ where several solutions are equally good, so what is compared
// is what the rules fix: which required constraints are refused, and each level's summed
// error. Skipped, saying why, where kiwisolver cannot be imported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "solver_peer.h"

namespace {

using namespace platform::solver;
using solver_peer::Row;
using solver_peer::System;

struct Answer {
    std::vector<int> conflicts;
    std::vector<std::pair<double, double>> levels;  // priority, least summed error
};

// The peer's answers, or nothing and in `why` the reason it could not answer.
std::optional<std::vector<Answer>> ask_peer(const std::vector<System>& systems, std::string* why) {
    solver_peer::Scratch scratch(testing::TempDir());
    const std::string& folder = scratch.path();
    if (folder.empty()) {
        *why = "no folder for its files in " + testing::TempDir();
        return std::nullopt;
    }
    auto python = solver_peer::find_peer(folder, why);
    if (!python) return std::nullopt;
    {
        std::ofstream out(folder + "/systems");
        solver_peer::write_systems(out, systems);
    }
    int rc = solver_peer::run_python(*python, {solver_peer::script(), "reference", folder + "/systems", folder + "/answers"},
                                     folder + "/stdout", folder + "/stderr");
    if (rc != 0) {
        ADD_FAILURE() << "kiwi_peer.py ended with " << rc << ": " << solver_peer::read_file(folder + "/stderr");
        return std::vector<Answer>(systems.size());
    }
    std::vector<Answer> answers(systems.size());
    std::ifstream in(folder + "/answers");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::size_t id;
        std::string word;
        int n;
        words >> id >> word >> n;
        Answer& a = answers.at(id);
        a.conflicts.resize(static_cast<std::size_t>(n));
        for (int& i : a.conflicts) words >> i;
        words >> word >> n;
        a.levels.resize(static_cast<std::size_t>(n));
        for (auto& [p, e] : a.levels) words >> p >> e;
    }
    return answers;
}

double error_of(const Row& row, const std::vector<Variable>& x) {
    double v = row.constant;
    for (const auto& [i, c] : row.terms) v += c * x[static_cast<std::size_t>(i)].value();
    return row.relation == '=' ? std::fabs(v) : row.relation == '<' ? std::max(0.0, v) : std::max(0.0, -v);
}

// A solver holding a system's constraints, in its order.
struct Solved {
    explicit Solved(const System& s) : system(s), x(solver_peer::variables_of(s)) {
        for (const Row& r : s.rows) constraints.push_back(solver_peer::constraint_of(r, x));
    }
    void add_all() {
        for (const auto& c : constraints) solver.add(c);
    }
    System system;
    std::vector<Variable> x;
    std::vector<Constraint> constraints;
    Solver solver;
};

// Whether the solver's last solve of `s` agrees with the peer's answer; says how not.
testing::AssertionResult agrees(const Solved& s, const SolveResult& result, const Answer& answer) {
    std::vector<int> conflicts;
    for (const Constraint& c : result.conflicts)
        for (std::size_t i = 0; i < s.constraints.size(); ++i)
            if (s.constraints[i] == c) conflicts.push_back(static_cast<int>(i));
    auto fail = [&] { return testing::AssertionFailure() << "\n"; };
    if (conflicts != answer.conflicts) {
        auto f = fail() << "refused:";
        for (int i : conflicts) f << ' ' << i;
        f << ", peer refused:";
        for (int i : answer.conflicts) f << ' ' << i;
        return f;
    }
    // The peer fixes each level's least sum with a little room for rounding, and the levels
    // below may take that room: a level's figure can be off by a trace of the system's size,
    // not only of its own.
    double size = 1;
    for (const Row& r : s.system.rows) size = std::max(size, std::fabs(r.constant));
    for (const auto& level : answer.levels) size = std::max(size, level.second);
    for (const auto& [priority, least] : answer.levels) {
        double sum = 0;
        for (const Row& r : s.system.rows)
            if (r.priority == priority) sum += error_of(r, s.x);
        if (std::fabs(sum - least) > 1e-6 * size)
            return fail() << "summed error at " << priority << ": " << sum << ", least possible " << least;
    }
    for (std::size_t i = 0; i < s.system.rows.size(); ++i) {
        const Constraint& c = s.constraints[i];
        double error = error_of(s.system.rows[i], s.x);
        bool reported = std::find(result.unsatisfied.begin(), result.unsatisfied.end(), c) != result.unsatisfied.end() ||
                        std::find(result.conflicts.begin(), result.conflicts.end(), c) != result.conflicts.end();
        if (reported != (error > 1e-7)) return fail() << c.text() << " has error " << error << (reported ? " but is" : " but is not") << " reported";
    }
    return testing::AssertionSuccess();
}

std::string text_of(const System& s) {
    Solved solved(s);
    std::string t;
    for (const auto& c : solved.constraints) t += "  " + c.text() + "\n";
    return t;
}

// ---- the small cases ----

struct Case {
    const char* name;
    System system;
    std::vector<double> values;
    std::vector<int> conflicts;
    std::vector<int> unsatisfied;
};

// Rows over x0, x1, …: lhs - rhs as terms and a constant.
Row eq(std::vector<std::pair<int, double>> terms, double constant, double priority = 1000) {
    return Row{std::move(terms), constant, '=', priority};
}
Row ge(std::vector<std::pair<int, double>> terms, double constant, double priority = 1000) {
    return Row{std::move(terms), constant, '>', priority};
}
Row le(std::vector<std::pair<int, double>> terms, double constant, double priority = 1000) {
    return Row{std::move(terms), constant, '<', priority};
}

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"equal sizes above two minimums", {2, {ge({{0, 1}}, -10), ge({{1, 1}}, -16), eq({{0, 1}, {1, -1}}, 0)}}, {16, 16}, {}, {}},
        {"a half size above two minimums",
         {2, {ge({{0, 1}}, -10), ge({{1, 1}}, -16), eq({{1, 1}, {0, -0.5}}, 0)}},
         {32, 16},
         {},
         {}},
        {"a preferred equal size above two minimums",
         {2, {ge({{0, 1}}, -10), ge({{1, 1}}, -16), eq({{0, 1}, {1, -1}}, 0, 750)}},
         {16, 16},
         {},
         {}},
        {"a fallback that the inequalities allow",
         {2, {ge({{0, 1}, {1, 1}}, -10), ge({{1, 1}}, -20), eq({{0, 1}}, 0, 250)}},
         {0, 20},
         {},
         {}},
        {"only the contradicting equality is refused",
         {1, {ge({{0, 1}}, -16), eq({{0, 1}}, -10), eq({{0, 1}}, -20)}},
         {20},
         {1},
         {}},
        {"a weak preference after a refusal", {1, {eq({{0, 1}}, -80, 1), ge({{0, 1}}, -50), le({{0, 1}}, -40)}}, {80}, {2}, {}},
        {"the last of five makes them impossible",
         {4,
          {ge({{1, 1}}, 0), ge({{3, 1}}, 0), ge({{2, 1}, {0, -1}}, -5), le({{2, 1}, {3, 1}, {0, -1}, {1, -1}}, 5),
           eq({{3, 1}, {1, -1.5}}, 0)}},
         {},
         {4},
         {}},
        // Levels are strictly ordered: ten errors at 250 do not buy one at 750.
        {"no amount of a lower level buys a higher one",
         {1,
          {eq({{0, 1}}, 0, 750), eq({{0, 1}}, -10, 250), eq({{0, 1}}, -10, 250), eq({{0, 1}}, -10, 250),
           eq({{0, 1}}, -10, 250), eq({{0, 1}}, -10, 250)}},
         {0},
         {},
         {1, 2, 3, 4, 5}},
        // Within a level the summed error is least: the median of three preferences.
        {"a level minimises its summed error",
         {1, {eq({{0, 1}}, -30, 250), eq({{0, 1}}, -60, 250), eq({{0, 1}}, -40, 250)}},
         {40},
         {},
         {0, 1}},
    };
    return all;
}

TEST(solver_peer, TheReportedCasesComeOutRight) {
    std::vector<System> systems;
    for (const Case& c : cases()) systems.push_back(c.system);
    std::string why;
    auto answers = ask_peer(systems, &why);
    for (std::size_t k = 0; k < cases().size(); ++k) {
        const Case& c = cases()[k];
        SCOPED_TRACE(c.name);
        Solved s(c.system);
        s.add_all();
        SolveResult result = s.solver.solve();
        for (std::size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(s.x[i].value(), c.values[i]) << "x" << i;
        auto indices = [&](const std::vector<Constraint>& list) {
            std::vector<int> out;
            for (const Constraint& r : list)
                for (std::size_t i = 0; i < s.constraints.size(); ++i)
                    if (s.constraints[i] == r) out.push_back(static_cast<int>(i));
            return out;
        };
        EXPECT_EQ(indices(result.conflicts), c.conflicts);
        EXPECT_EQ(indices(result.unsatisfied), c.unsatisfied);
        if (answers) EXPECT_TRUE(agrees(s, result, (*answers)[k]));
    }
    if (!answers) GTEST_SKIP() << "the values are checked, not against kiwisolver: " << why;
}

// ---- generated systems ----

constexpr std::uint64_t kSeed = 36;
constexpr int kSystems = 3000;

// Each generated system three ways: as generated, with some constants changed, and with some
// constraints removed; the changed and reduced systems are the peer's too.
struct Generated {
    std::vector<System> base, changed, reduced;
    std::vector<std::vector<std::pair<std::size_t, double>>> changes;  // row, new constant
    std::vector<std::vector<std::size_t>> removals;
};

const Generated& generated() {
    static const Generated g = [] {
        Generated g;
        solver_peer::Random rng(kSeed);
        for (int i = 0; i < kSystems; ++i) {
            solver_peer::Shape shape;
            shape.views = 1 + rng.below(6);
            shape.fallbacks = rng.chance(60);
            shape.shuffled = rng.pick(std::vector<int>{0, 0, 20, 100});
            shape.required = rng.pick(std::vector<int>{50, 75, 90});
            System s = solver_peer::layout_system(rng, shape);
            g.base.push_back(s);

            std::vector<std::pair<std::size_t, double>> changes;
            System changed = s;
            for (std::size_t r = 0; r < s.rows.size(); ++r) {
                if (!rng.chance(25)) continue;
                double constant = s.rows[r].constant + 10 * (rng.below(9) - 4);
                changed.rows[r].constant = constant;
                changes.emplace_back(r, constant);
            }
            g.changed.push_back(changed);
            g.changes.push_back(changes);

            std::vector<std::size_t> removals;
            System reduced;
            reduced.variables = s.variables;
            for (std::size_t r = 0; r < s.rows.size(); ++r) {
                if (rng.chance(15))
                    removals.push_back(r);
                else
                    reduced.rows.push_back(s.rows[r]);
            }
            g.reduced.push_back(reduced);
            g.removals.push_back(removals);
        }
        return g;
    }();
    return g;
}

enum Kind { kBase, kChanged, kReduced };

// The peer's answers for one kind of the generated systems, asked once per test program (each
// test runs as a program of its own, so each asks only for what it compares).
class GeneratedSystems : public testing::Test {
protected:
    static const std::optional<std::vector<Answer>>& answers_for(Kind kind) {
        static std::map<Kind, std::optional<std::vector<Answer>>> asked;
        auto it = asked.find(kind);
        if (it == asked.end()) {
            const Generated& g = generated();
            it = asked.emplace(kind, ask_peer(kind == kBase ? g.base : kind == kChanged ? g.changed : g.reduced, &why_)).first;
        }
        return it->second;
    }
    const Answer& answer(Kind kind, std::size_t i) const { return (*answers_for(kind))[i]; }

    // Runs `check` on every system and reports how many agreed with the peer's answers of
    // that kind.
    template <class Check>
    void each(const char* what, Kind kind, Check check) {
        if (!answers_for(kind)) GTEST_SKIP() << "kiwisolver cannot be imported: " << why_;
        int agreed = 0, failures = 0;
        for (std::size_t i = 0; i < static_cast<std::size_t>(kSystems); ++i) {
            testing::AssertionResult r = check(i);
            if (r) {
                ++agreed;
            } else if (++failures <= 5) {
                ADD_FAILURE() << what << ", system " << i << ":" << r.message() << "\n" << text_of(generated().base[i]);
            }
        }
        std::printf("%s: agreed with kiwisolver on %d of %d systems\n", what, agreed, kSystems);
        EXPECT_EQ(agreed, kSystems);
    }

    static std::string why_;
};

std::string GeneratedSystems::why_;

TEST_F(GeneratedSystems, SolvedAtOnce) {
    each("solved at once", kBase, [&](std::size_t i) {
        Solved s(generated().base[i]);
        s.add_all();
        SolveResult result = s.solver.solve();
        auto r = agrees(s, result, answer(kBase, i));
        // The same constraints in the same order give the same values.
        Solved again(generated().base[i]);
        again.add_all();
        again.solver.solve();
        for (std::size_t v = 0; r && v < s.x.size(); ++v)
            if (s.x[v].value() != again.x[v].value()) r = testing::AssertionFailure() << "\nx" << v << " differs on a second solve";
        return r;
    });
}

// Solving after every few constraints leaves the tableau at each stage's optimum, from which
// the rest must still reach the answer.
TEST_F(GeneratedSystems, SolvedAsTheyAreAdded) {
    each("solved as they are added", kBase, [&](std::size_t i) {
        Solved s(generated().base[i]);
        for (std::size_t k = 0; k < s.constraints.size(); ++k) {
            s.solver.add(s.constraints[k]);
            if (k % 3 == 0) s.solver.solve();
        }
        SolveResult result = s.solver.solve();
        return agrees(s, result, answer(kBase, i));
    });
}

// Changed there and back: the first change of a required equality's constant starts over
// and gives it a marker, so that the change back goes on from the last solution as well.
TEST_F(GeneratedSystems, ConstantsChangedAfterASolve) {
    each("constants changed after a solve, and back", kChanged, [&](std::size_t i) {
        Solved s(generated().base[i]);
        s.add_all();
        s.solver.solve();
        auto change = [&](const System& to) {
            for (const auto& [row, constant] : generated().changes[i]) {
                Row changed = to.rows[row];
                Constraint updated = solver_peer::constraint_of(changed, s.x);
                s.solver.replace(s.constraints[row], updated);
                s.constraints[row] = updated;
                s.system.rows[row] = changed;
            }
            return s.solver.solve();
        };
        SolveResult changed = change(generated().changed[i]);
        auto r = agrees(s, changed, answer(kChanged, i));
        if (!r) return r << "\n(changed)";
        SolveResult back = change(generated().base[i]);
        r = agrees(s, back, answer(kBase, i));
        if (!r) return r << "\n(changed back)";
        return r;
    });
}

TEST_F(GeneratedSystems, ConstraintsRemovedAfterASolve) {
    each("constraints removed after a solve", kReduced, [&](std::size_t i) {
        Solved s(generated().base[i]);
        s.add_all();
        s.solver.solve();
        const auto& removals = generated().removals[i];
        for (std::size_t k = removals.size(); k-- > 0;) {
            s.solver.remove(s.constraints[removals[k]]);
            s.constraints.erase(s.constraints.begin() + static_cast<std::ptrdiff_t>(removals[k]));
            s.system.rows.erase(s.system.rows.begin() + static_cast<std::ptrdiff_t>(removals[k]));
        }
        SolveResult result = s.solver.solve();
        return agrees(s, result, answer(kReduced, i));
    });
}

}  // namespace
