// The application on a display with 1,000 companies (BENCH_COMPANIES=10000 for the large
// fleet), against the same status window written by hand with Qt Widgets, libplist and ICU:
//  1. the time to the first painted status window, counted as the processor time the process
//     took until then (on a machine that others share, the wall time says as much about them;
//     it stands beside it as "wall_ms"). Target: at most 1.15 times the hand-written program's
//     (1.25 at 10,000 companies).
//  2. the resident memory at that moment ("resident_mb"). Target: the same.
// A bare Qt program that shows an empty window and reads the companies through our store is
// measured beside them, for information. All draw on Qt's offscreen platform unless
// QT_QPA_PLATFORM names another.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "ratio_reporter.h"
#include "support_folder.h"

namespace {

int companies() {
    const char* n = std::getenv("BENCH_COMPANIES");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 1000;
}
double target() { return companies() >= 10000 ? 1.25 : 1.15; }

// The names the benchmark library gives the runs, as the reporters see them.
constexpr const char* kStatusRun = "BM_StatusWindowFirstPainted/iterations:1/manual_time";
constexpr const char* kHandwrittenRun = "BM_HandwrittenWindowFirstPainted/iterations:1/manual_time";
constexpr const char* kBareRun = "BM_BareWindowFirstPainted/iterations:1/manual_time";

bench::SupportFolder& folder() {
    static bench::SupportFolder f(companies(), "tessaly-desktop-bench");
    return f;
}

struct FirstPaint {
    double processor_seconds = 0;
    double wall_seconds = 0;
    double resident_bytes = 0;
};

// Starts the program, reads what it reports at its first paint, and ends it; nullopt when it
// said nothing within a minute.
std::optional<FirstPaint> first_paint(const char* program) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_RDWR);
        ::dup2(devnull, 0);
        ::dup2(fds[1], 1);
        ::dup2(devnull, 2);
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    pollfd wait{fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 60'000) > 0) {
        char buffer[128];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    const auto painted = std::chrono::steady_clock::now();
    ::close(fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    FirstPaint result;
    long long resident = 0;
    if (std::sscanf(line.c_str(), "%lf %lld", &result.processor_seconds, &resident) != 2) return std::nullopt;
    result.resident_bytes = static_cast<double>(resident);
    result.wall_seconds = std::chrono::duration<double>(painted - start).count();
    return result;
}

void run(benchmark::State& state, const char* program) {
    folder();
    double wall = 0, resident = 0;
    for (auto _ : state) {
        auto paint = first_paint(program);
        if (!paint) {
            state.SkipWithError((std::string(program) + " painted nothing").c_str());
            break;
        }
        state.SetIterationTime(paint->processor_seconds);
        wall += paint->wall_seconds * 1e3;
        resident += paint->resident_bytes / 1e6;
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
    state.counters["wall_ms"] = wall / n;
    state.counters["resident_mb"] = resident / n;
}

void BM_StatusWindowFirstPainted(benchmark::State& state) { run(state, DESKTOP_PROGRAM); }
void BM_HandwrittenWindowFirstPainted(benchmark::State& state) { run(state, HANDWRITTEN_PROGRAM); }
void BM_BareWindowFirstPainted(benchmark::State& state) { run(state, BARE_PROGRAM); }

BENCHMARK(BM_StatusWindowFirstPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_HandwrittenWindowFirstPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_BareWindowFirstPainted)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Adds the ratios of the programs' resident memory to the time ratios.
class DesktopReporter : public bench::RatioReporter {
public:
    using RatioReporter::RatioReporter;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (auto it = r.counters.find("resident_mb"); counts(r) && it != r.counters.end()) resident_[r.run_name.str()] = it->second.value;
        RatioReporter::ReportRuns(runs);
    }
    void Finalize() override {
        RatioReporter::Finalize();
        print(kHandwrittenRun, "hand-written Qt status window", target());
        print(kBareRun, "bare Qt window and Companies#all (information)", 0);
    }

private:
    void print(const std::string& baseline, const char* label, double goal) {
        const std::string app = kStatusRun;
        if (!resident_.count(app) || !resident_.count(baseline) || resident_[baseline] <= 0) return;
        std::printf("ratio resident memory after start-up / %s: %.2f", label, resident_[app] / resident_[baseline]);
        if (goal > 0) std::printf(" (target <= %g)", goal);
        std::printf("  [%.1f MB / %.1f MB]\n", resident_[app], resident_[baseline]);
    }
    std::map<std::string, double> resident_;
};

}  // namespace

int main(int argc, char** argv) {
    // Every start is a sample of its own, and the starts of the three programs come in random
    // order, as a program is started among others. Blocks of several starts of one program
    // measure mostly starts that follow a start of the same program, which find the caches
    // warm with what it touches; that favoured the smaller hand-written program by about a
    // fifth here, and let one slow spell of the machine move a whole block.
    bench::initialize_interleaved(&argc, argv, 45);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("QT_FONT_DPI", "96", 1);
    char runtime[] = "/tmp/tessaly-desktop-bench-run-XXXXXX";  // 0700
    if (::mkdtemp(runtime)) ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    DesktopReporter reporter({{kStatusRun, kHandwrittenRun,
                               "first painted status window / hand-written Qt status window, " +
                                   std::to_string(companies()) + " companies",
                               target()},
                              {kStatusRun, kBareRun,
                               "first painted status window / bare Qt window and Companies#all (information)", 0}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
}
