// Solving containers shaped like the layout pass's: a form of ten child views (label and field
// per row) with 50 constraints, required placements, size fallbacks and minimum and maximum
// widths. Solves 50, 100 and 200 such containers and reports the time per container; the
// ratios at the end should stay near 1 (linear in the number of containers).
#include <benchmark/benchmark.h>

#include <vector>

#include "per_container_reporter.h"
#include "platform/solver/solver.h"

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

void solve_containers(benchmark::State& state) {
    std::vector<std::vector<Constraint>> containers;
    for (int i = 0; i < state.range(0); ++i) containers.push_back(form_container(i));
    for (auto _ : state) {
        for (const auto& cs : containers) {
            Solver s;
            for (const auto& c : cs) s.add(c);
            auto result = s.solve();
            benchmark::DoNotOptimize(result);
        }
    }
    bench::PerContainerReporter::count(state);
}

BENCHMARK(solve_containers)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::PerContainerReporter reporter("container of 50 constraints");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
