// Solving systems shaped like the layout pass's.
//
// solve_containers: forms of ten child views (label and field per row) with 50 constraints,
// required placements, size fallbacks and minimum and maximum widths. Solves 50, 100 and 200
// such containers and reports the time per container; the ratios at the end should stay near
// 1 (linear in the number of containers).
//
// solve_layout: one fresh solve of a layout of 50, 200 and 1,000 variables (views with left,
// top, width and height, placed after neighbours with gaps, with minimum sizes, equal widths,
// preferences at 750, 500 and 250 and fallbacks at 1), against kiwisolver solving the same
// systems from Python in the same run (kiwi_peer.py, each priority below 1000 a strength of
// that weight; its time includes only the solver's calls). Targets: at most 0.5 of its time
// at 200 and 1,000 variables, and growth from 200 to 1,000 no worse than its growth.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "per_container_reporter.h"
#include "platform/solver/solver.h"
#include "solver_peer.h"

namespace {

using platform::solver::Constraint;
using platform::solver::Expression;
using platform::solver::Solver;
using platform::solver::Variable;

struct Frame {
    Variable left, top, width, height;
    Expression right() const { return left + width; }
    Expression bottom() const { return top + height; }
};

// Fifty constraints: per row a label sized by its text (with a minimum width) and a field that
// fills the rest of the row (with a maximum width), each row below the one before.
std::vector<Constraint> form_container(int seed) {
    std::vector<Constraint> cs;
    const double width = 400 + seed % 7 * 10;
    Frame previous_label;
    for (int row = 0; row < 5; ++row) {
        Frame label, field;
        double text_width = 30 + (seed * 7 + row * 13) % 60;
        cs.push_back(label.left == 20);
        cs.push_back(row == 0 ? label.top == 20 : label.top == previous_label.bottom() + 8);
        cs.push_back((label.width == text_width) | 250);
        cs.push_back((label.height == 22) | 250);
        cs.push_back((label.width >= 50) | 750);
        cs.push_back(field.left == label.right() + 8);
        cs.push_back(field.top == label.top);
        cs.push_back(field.right() == width - 20);
        cs.push_back((field.height == 22) | 250);
        cs.push_back((field.width <= 300) | 750);
        previous_label = label;
    }
    return cs;
}

// Solves each system from scratch, once an iteration.
void solve_each(benchmark::State& state, const std::vector<std::vector<Constraint>>& systems) {
    for (auto _ : state) {
        for (const auto& cs : systems) {
            Solver s;
            for (const auto& c : cs) s.add(c);
            auto result = s.solve();
            benchmark::DoNotOptimize(result);
        }
    }
}

void solve_containers(benchmark::State& state) {
    std::vector<std::vector<Constraint>> containers;
    for (int i = 0; i < state.range(0); ++i) containers.push_back(form_container(i));
    solve_each(state, containers);
    bench::PerContainerReporter::count(state);
}

BENCHMARK(solve_containers)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

// ---- against kiwisolver ----

constexpr int kLayoutsPerSize = 8;
const int kVariables[] = {50, 200, 1000};

// The layouts of about `variables` variables: mostly required placements, in the order the
// layout pass adds them (constraints, then fallbacks), a different seed for each.
const std::vector<solver_peer::System>& layouts(int variables) {
    static std::map<int, std::vector<solver_peer::System>> made;
    auto& systems = made[variables];
    if (systems.empty()) {
        solver_peer::Random rng(static_cast<std::uint64_t>(variables));
        solver_peer::Shape shape;
        shape.views = variables / 4;
        shape.required = 90;
        for (int i = 0; i < kLayoutsPerSize; ++i) systems.push_back(solver_peer::layout_system(rng, shape));
    }
    return systems;
}

void solve_layout(benchmark::State& state) {
    std::vector<std::vector<Constraint>> systems;
    for (const auto& s : layouts(static_cast<int>(state.range(0)))) {
        auto x = solver_peer::variables_of(s);
        std::vector<Constraint> cs;
        for (const auto& row : s.rows) cs.push_back(solver_peer::constraint_of(row, x));
        systems.push_back(std::move(cs));
    }
    solve_each(state, systems);
}

BENCHMARK(solve_layout)->Arg(50)->Arg(200)->Arg(1000)->Unit(benchmark::kMicrosecond);

// kiwisolver's seconds per solve for each size (the mean over the size's layouts of the
// median of its repetitions), or nothing when it cannot be run; says why on standard output.
std::map<int, double> kiwi_times() {
    const char* tmp = std::getenv("TMPDIR");
    solver_peer::Scratch scratch(tmp ? tmp : "/tmp");
    const std::string& folder = scratch.path();
    if (folder.empty()) {
        std::printf("no kiwisolver to compare with: no folder for its files\n");
        return {};
    }
    std::string why;
    auto python = solver_peer::find_peer(folder, &why);
    if (!python) {
        std::printf("no kiwisolver to compare with: %s\n", why.c_str());
        return {};
    }
    std::vector<solver_peer::System> all;
    for (int v : kVariables)
        for (const auto& s : layouts(v)) all.push_back(s);
    {
        std::ofstream out(folder + "/systems");
        solver_peer::write_systems(out, all);
    }
    int rc = solver_peer::run_python(*python, {solver_peer::script(), "time", folder + "/systems", "7"}, folder + "/times",
                                     folder + "/errors");
    if (rc != 0) {
        std::printf("kiwi_peer.py ended with %d: %s\n", rc, solver_peer::read_file(folder + "/errors").c_str());
        return {};
    }
    // One line per layout, in the order written.
    std::map<int, double> total;
    std::istringstream lines(solver_peer::read_file(folder + "/times"));
    int variables;
    double seconds;
    for (int k = 0; lines >> variables >> seconds; ++k) total[kVariables[k / kLayoutsPerSize]] += seconds / kLayoutsPerSize;
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::map<int, double> kiwi = kiwi_times();
    bench::PerContainerReporter reporter("container of 50 constraints");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Processor time on both sides: a solve is one thread, and a busy machine stretches the
    // clock of whichever side it falls on.
    std::map<int, double> ours;
    for (int v : kVariables)
        if (const auto* t = reporter.seconds("solve_layout", v)) ours[v] = t->cpu / kLayoutsPerSize;
    for (int v : kVariables) {
        if (!ours.count(v) || !kiwi.count(v)) continue;
        std::printf("solve_layout: %d variables: %.1f us, kiwisolver %.1f us: ratio %.2f%s\n", v, ours[v] * 1e6, kiwi[v] * 1e6,
                    ours[v] / kiwi[v], v >= 200 ? " (target <= 0.5)" : "");
    }
    if (ours.count(200) && ours.count(1000) && kiwi.count(200) && kiwi.count(1000))
        std::printf("solve_layout: growth from 200 to 1000 variables: %.2f, kiwisolver %.2f (target: no more than it)\n",
                    ours[1000] / ours[200], kiwi[1000] / kiwi[200]);
    return 0;
}
