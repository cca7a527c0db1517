// Building the main-window-shaped layout through the layout toolkit (every word routed by its
// name, every element recorded and styled) against building the same window and views with
// direct C++ calls. Prints the ratio at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include "main_window_layout.h"
#include "platform/appkit/screen.h"
#include "ratio_reporter.h"

namespace {

using namespace platform::appkit;
using dezize_riv_test::FlippedNSView;
using dezize_riv_test::kNotes;

std::shared_ptr<NSWindow> direct_window() {
    auto window = std::make_shared<NSWindow>();
    window->initWithContentRect(CGRectZero, 15, NSBackingStoreBuffered, false);
    CGRect frame = window->frame();
    window->setFrame(CGRect{frame.origin, {691, 450}});
    window->setTitle("Tessaly Tool");
    window->setStyleMask(NSTitledWindowMask | NSClosableWindowMask | NSMiniaturizableWindowMask);

    auto root = std::make_shared<FlippedNSView>();
    window->contentView()->addSubview(root);
    CGSize content = window->contentView()->frame().size;
    root->setFrame(CGRect{{0, 0}, content});

    auto notes = std::make_shared<NSTextView>();
    root->addSubview(notes);
    notes->insertText(kNotes);
    notes->setDrawsBackground(false);
    notes->setAutomaticLinkDetectionEnabled(true);
    notes->setAutomaticDataDetectionEnabled(true);
    notes->setSelectable(true);
    notes->setFrame(NSMakeRect(20, 20, content.width - 40, 140));

    auto scroll = std::make_shared<NSScrollView>();
    root->addSubview(scroll);
    scroll->setFrame(NSMakeRect(20, 160, 650, 185));
    auto table = std::make_shared<NSTableView>();
    scroll->addSubview(table);
    table->setUsesAlternatingRowBackgroundColors(true);
    table->setRowHeight(20);
    struct Column {
        const char* id;
        const char* title;
        double min_width;
        double width;
    };
    for (const Column& c : {Column{"apple_id", "GSX Apple ID", 220, 0}, Column{"sold_to", "Sold-To", 90, 90},
                            Column{"last_success", "Last Successful Run", 180, 0}}) {
        auto column = std::make_shared<NSTableColumn>();
        column->initWithIdentifier(c.id);
        column->headerCell()->setStringValue(c.id);
        table->addTableColumn(column);
        column->headerCell()->setStringValue(c.title);
        column->setMinWidth(c.min_width);
        if (c.width > 0) column->setWidth(c.width);
        column->setEditable(false);
        column->setResizingMask(NSTableColumnAutoresizingMask);
    }
    scroll->setDocumentView(table);
    scroll->setHasVerticalScroller(true);

    struct Button {
        const char* title;
        CGRect frame;
        NSUInteger bezel;
    };
    for (const Button& b : {Button{"+", NSMakeRect(20, 350, 22, 22), NSSmallSquareBezelStyle},
                            Button{"-", NSMakeRect(45, 350, 22, 22), NSSmallSquareBezelStyle},
                            Button{"Update Now", NSMakeRect(content.width - 120, content.height - 35, 110, 25), NSRoundedBezelStyle}}) {
        auto button = std::make_shared<NSButton>();
        root->addSubview(button);
        button->setTitle(b.title);
        button->setFrame(b.frame);
        button->setBezelStyle(b.bezel);
    }
    auto auth = std::make_shared<NSView>();
    root->addSubview(auth);
    auth->setFrame(NSMakeRect(10, content.height - 45, 300, 35));
    return window;
}

void direct(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(direct_window());
}

void toolkit(benchmark::State& state) {
    for (auto _ : state) {
        auto layout = std::make_shared<dezize_riv_test::MainShapedLayout>();
        benchmark::DoNotOptimize(layout->window());
    }
}

BENCHMARK(direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(toolkit)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Each run frees a whole window; keep the allocator from handing the memory back each time.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    // A single pair of runs on a shared machine gave ratios from 2.6 to 5.1: the median of
    // interleaved repetitions lets a neighbour's slow spell fall on both sides.
    bench::initialize_interleaved(&argc, argv, 15);
    bench::RatioReporter reporter({{"toolkit", "direct", "toolkit / direct", 3.5}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return 0;
}
