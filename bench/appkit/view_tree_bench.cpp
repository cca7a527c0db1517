// Building a tree of 200 views (20 groups of a container and 9 controls) through send by
// name, as the layout toolkit does, against the same tree built by direct C++ calls. Prints
// the ratio at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>


#include "platform/appkit/control.h"
#include "platform/runtime/binding.h"
#include "ratio_reporter.h"

namespace {

using namespace platform::appkit;
using platform::Value;
namespace runtime = platform::runtime;

constexpr int kGroups = 20;
constexpr int kPerGroup = 9;  // plus the group's container: 200 views

// The control frames of both builders come from here, so the two trees match in geometry. A group
// uses only indexes 0 to 8; index 8, for example, gives x = 10 * (8 % 7) = 10 and y = 20 * (8 % 5)
// = 60.
CGRect frame_for(int i) { return NSMakeRect(10.0 * (i % 7), 20.0 * (i % 5), 80, 22); }

// Has to make the same views, with the same settings and in the same order, as by_name_tree; a
// setter added to one side only would show up in the ratio as dispatch cost. The 20 groups of 10
// views hang below the root, which is one view more.
std::shared_ptr<NSView> direct_tree() {
    auto root = std::make_shared<NSView>(NSMakeRect(0, 0, 800, 600));
    for (int g = 0; g < kGroups; ++g) {
        auto group = std::make_shared<NSView>();
        // Default construction followed by initWithFrame is the counterpart of the alloc and
        // initWithFrame: pair on the other side.
        group->initWithFrame(NSMakeRect(0, 30.0 * g, 800, 30));
        group->setAutoresizingMask(NSViewWidthSizable);
        root->addSubview(group);
        for (int i = 0; i < kPerGroup; ++i) {
            std::shared_ptr<NSControl> control;
            // Even indexes become buttons and odd ones fields, so a group holds five buttons (0,
            // 2, 4, 6, 8) and four fields.
            if (i % 2 == 0) {
                auto button = std::make_shared<NSButton>();
                button->initWithFrame(frame_for(i));
                button->setTitle("Button");
                button->setBezelStyle(NSRoundedBezelStyle);
                // Held through the common base, so that the tool tip, the mask and the insertion
                // below are written once for both kinds.
                control = button;
            } else {
                auto field = std::make_shared<NSTextField>();
                field->initWithFrame(frame_for(i));
                field->setStringValue("Label");
                field->setEditable(false);
                control = field;
            }
            control->setToolTip("tip");
            control->setAutoresizingMask(NSViewMinXMargin);
            group->addSubview(control);
        }
    }
    return root;
}

Value by_name_tree() {
    // Function-local statics: the three lookups by class name run on the first call only, and
    // later trees pay for the sends alone.
    static const Value view_class = runtime::Class::named("NSView")->value();
    static const Value button_class = runtime::Class::named("NSButton")->value();
    static const Value field_class = runtime::Class::named("NSTextField")->value();
    Value root = runtime::send(runtime::send(view_class, "alloc"), "initWithFrame:", {Value(NSMakeRect(0, 0, 800, 600))});
    for (int g = 0; g < kGroups; ++g) {
        Value group = runtime::send(runtime::send(view_class, "alloc"), "initWithFrame:", {Value(NSMakeRect(0, 30.0 * g, 800, 30))});
        // The mask travels as a long inside a Value, where the direct builder hands over the enum
        // constant itself.
        runtime::send(group, "setAutoresizingMask:", {Value(static_cast<long>(NSViewWidthSizable))});
        runtime::send(root, "addSubview:", {group});
        for (int i = 0; i < kPerGroup; ++i) {
            bool button = i % 2 == 0;
            Value control = runtime::send(runtime::send(button ? button_class : field_class, "alloc"), "initWithFrame:",
                                          {Value(frame_for(i))});
            if (button) {
                runtime::send(control, "setTitle:", {"Button"});
                runtime::send(control, "setBezelStyle:", {Value(static_cast<long>(NSRoundedBezelStyle))});
            } else {
                runtime::send(control, "setStringValue:", {"Label"});
                runtime::send(control, "setEditable:", {false});
            }
            runtime::send(control, "setToolTip:", {"tip"});
            runtime::send(control, "setAutoresizingMask:", {Value(static_cast<long>(NSViewMinXMargin))});
            runtime::send(group, "addSubview:", {control});
        }
    }
    return root;
}

void direct(benchmark::State& state) {
    // The tree is a temporary that ends with the statement, so an iteration times the release as
    // well as the building.
    for (auto _ : state) benchmark::DoNotOptimize(direct_tree());
}

void by_name(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(by_name_tree());
}

BENCHMARK(direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(by_name)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Each run frees a whole tree; without this the allocator hands the memory back to the
    // system every time, and the system calls, not the tree, dominate both measurements.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    // The first two strings are the names under which BENCHMARK registered the functions above;
    // renaming a function means changing them here too.
    bench::RatioReporter reporter({{"by_name", "direct", "by name / direct", 3}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
