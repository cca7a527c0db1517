// The layout pass over windows shaped like the application's forms: containers of ten views
// (five rows of a label sized by its text and a field filling the rest of the row) held by 50
// constraints each, with required placements, minimum and maximum widths and the views' own
// intrinsic sizes. Lays out 50, 100 and 200 such containers under one root and reports the
// time per container; the ratios at the end should stay near 1 (linear in the containers).
//
// relayout_after_resize: one window's content of 100 and 1,000 views in such rows, all held by
// the content view's constraints (one system), laid out again after each change of its width.
// Reports the time per re-layout and, per view, the ratio of the larger to the smaller window;
// first_layout times the same windows' first pass.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>

#include "per_container_reporter.h"
#include "platform/appkit/control.h"
#include "platform/appkit/layout_constraint.h"

namespace {

using namespace platform::appkit;

class FormView : public NSView {
public:
    using NSView::NSView;
    bool isFlipped() const override { return true; }
};

void pin(const std::shared_ptr<NSView>& holder, const std::shared_ptr<NSView>& a, NSLayoutAttribute a1, NSLayoutRelation r,
         const std::shared_ptr<NSView>& b, NSLayoutAttribute a2, double constant, float priority = NSLayoutPriorityRequired) {
    auto c = NSLayoutConstraint::constraintWithItem(a, a1, r, b, a2, 1, constant);
    c->setPriority(priority);
    holder->addConstraint(c);
}

// Per row a label and a field under ten constraints: eight on the two views and two bounds.
std::shared_ptr<NSView> form(int seed, int rows = 5) {
    auto container = std::make_shared<FormView>(NSMakeRect(0, 0, 400 + seed % 7 * 10, std::max(300, 60 + 30 * rows)));
    container->setTranslatesAutoresizingMaskIntoConstraints(false);
    std::shared_ptr<NSView> previous;
    constexpr auto Eq = NSLayoutRelationEqual, Ge = NSLayoutRelationGreaterThanOrEqual, Le = NSLayoutRelationLessThanOrEqual;
    for (int row = 0; row < rows; ++row) {
        auto label = std::make_shared<NSTextField>();
        label->setStringValue(std::string(4 + (seed * 7 + row * 13) % 12, 'x') + ":");
        label->setBezeled(false);
        auto field = std::make_shared<NSTextField>();
        for (const auto& v : {std::static_pointer_cast<NSView>(label), std::static_pointer_cast<NSView>(field)}) {
            container->addSubview(v);
            v->setTranslatesAutoresizingMaskIntoConstraints(false);
        }
        pin(container, label, NSLayoutAttributeLeft, Eq, container, NSLayoutAttributeLeft, 20);
        if (previous)
            pin(container, label, NSLayoutAttributeTop, Eq, previous, NSLayoutAttributeBottom, 8);
        else
            pin(container, label, NSLayoutAttributeTop, Eq, container, NSLayoutAttributeTop, 20);
        pin(label, label, NSLayoutAttributeWidth, Ge, nullptr, NSLayoutAttributeNotAnAttribute, 50, 750);
        pin(container, label, NSLayoutAttributeBottom, Le, container, NSLayoutAttributeBottom, -20);
        pin(container, field, NSLayoutAttributeLeft, Eq, label, NSLayoutAttributeRight, 8);
        pin(container, field, NSLayoutAttributeTop, Eq, label, NSLayoutAttributeTop, 0);
        pin(container, field, NSLayoutAttributeRight, Eq, container, NSLayoutAttributeRight, -20);
        pin(field, field, NSLayoutAttributeHeight, Eq, nullptr, NSLayoutAttributeNotAnAttribute, 22);
        pin(field, field, NSLayoutAttributeWidth, Le, nullptr, NSLayoutAttributeNotAnAttribute, 300, 750);
        pin(field, field, NSLayoutAttributeWidth, Ge, nullptr, NSLayoutAttributeNotAnAttribute, 100, 500);
        previous = label;
    }
    return container;
}

void layout_containers(benchmark::State& state) {
    auto root = std::make_shared<FormView>(NSMakeRect(0, 0, 1000, 1000));
    std::vector<std::shared_ptr<NSView>> containers;
    for (int i = 0; i < state.range(0); ++i) {
        containers.push_back(form(i));
        root->addSubview(containers.back());
    }
    for (auto _ : state) {
        for (const auto& c : containers) c->setNeedsLayout(true);
        root->layoutSubtreeIfNeeded();
    }
    bench::PerContainerReporter::count(state);
}

BENCHMARK(layout_containers)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

void relayout_after_resize(benchmark::State& state) {
    auto window = form(0, static_cast<int>(state.range(0)) / 2);
    window->layoutSubtreeIfNeeded();
    CGSize size = window->frame().size;
    const double widths[2] = {size.width, size.width + 40};
    int turn = 0;
    for (auto _ : state) {
        turn ^= 1;
        window->setFrameSize(CGSize{widths[turn], size.height});
        window->layoutSubtreeIfNeeded();
    }
}

BENCHMARK(relayout_after_resize)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same window's first pass, for what a resize saves.
void first_layout(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto window = form(0, static_cast<int>(state.range(0)) / 2);
        state.ResumeTiming();
        window->layoutSubtreeIfNeeded();
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(first_layout)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    bench::PerContainerReporter reporter("container of 50 constraints and 10 views");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto* small = reporter.seconds("relayout_after_resize", 100);
    const auto* large = reporter.seconds("relayout_after_resize", 1000);
    for (const auto& [views, t] : {std::pair{100, small}, std::pair{1000, large}}) {
        const auto* first = reporter.seconds("first_layout", views);
        if (t) std::printf("relayout_after_resize: a window of %d views: %.2f ms per re-layout", views, t->real * 1e3);
        if (t && first) std::printf(" (first pass %.2f ms)", first->real * 1e3);
        if (t) std::printf("\n");
    }
    if (small && large)
        std::printf("relayout_after_resize: per-view ratio 1000 / 100 views: %.2f (linear: about 1)\n", large->real / 10 / small->real);
    return 0;
}
