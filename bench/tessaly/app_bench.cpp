// The application with 1,000 companies:
//  1. the whole process, from start to the laid-out windows printed by --describe-windows,
//     against a program linked with the same libraries that only reads the same companies
//     (target: at most 1.5 times). Both are timed by the processor time the process took;
//     the wall time stands beside it ("wall_ms"), and holds besides what the kernel takes to
//     drop the application's thousand folder watches when it exits.
//  2. in the process, the status window's table refresh after one record changed, against
//     reading the companies alone (target: at most 1.3 times).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>

#include "logger/log.h"
#include "models/companies.h"
#include "platform/foundation/plist.h"
#include "ratio_reporter.h"
#include "support_folder.h"
#include "tessaly/classes.h"
#include "tessaly/controllers/window_controller.h"

using platform::Value;

namespace {

constexpr int kCompanies = 1000;

bench::SupportFolder& folder() {
    static bench::SupportFolder f(kCompanies, "tessaly-app-bench");
    return f;
}

// Runs a program to its end with its output thrown away and counts the processor time it took
// as the iteration's time: on a machine that others share, the wall time says as much about
// them as about the program. The wall time goes into the counter "wall_ms". A failure ends the
// benchmark.
void run(benchmark::State& state, const char* program, const char* argument) {
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execl(program, program, argument, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    state.SetIterationTime(seconds(usage.ru_utime) + seconds(usage.ru_stime));
    state.counters["wall_ms"] += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError((std::string(program) + " failed").c_str());
}

void average_wall_time(benchmark::State& state) {
    state.counters["wall_ms"] = benchmark::Counter(state.counters["wall_ms"], benchmark::Counter::kAvgIterations);
}

void BM_LaunchToLaidOutWindows(benchmark::State& state) {
    folder();
    for (auto _ : state) run(state, TESSALY_PROGRAM, "--describe-windows");
    average_wall_time(state);
}

void BM_CompaniesAllProgram(benchmark::State& state) {
    folder();
    for (auto _ : state) run(state, BASELINE_PROGRAM, nullptr);
    average_wall_time(state);
}

// The processor time of this thread, in seconds; the in-process figures are timed by it for
// the reason run() gives.
double thread_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

void BM_TableRefreshAfterOneChange(benchmark::State& state) {
    const std::string record = folder().first_record();
    tessaly::register_classes();
    auto controller = platform::runtime::make<tessaly::WindowController>()->init();
    // Nothing turns the main loop here; the refresh is called as the watchers would have it.
    controller->stop_watching();
    Value changed = *platform::plist::read_file(record);
    long n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        changed.set("AppleID", "changed" + std::to_string(++n) + "@example.com");
        if (!platform::plist::write_file(record, changed)) state.SkipWithError("cannot change the record");
        state.ResumeTiming();
        const double start = thread_seconds();
        controller->refresh_table();
        state.SetIterationTime(thread_seconds() - start);
    }
    if (controller->content_array()->arranged_count() != kCompanies) state.SkipWithError("the table lost rows");
}

void BM_CompaniesAll(benchmark::State& state) {
    folder();
    for (auto _ : state) {
        const double start = thread_seconds();
        benchmark::DoNotOptimize(Companies().all());
        state.SetIterationTime(thread_seconds() - start);
    }
}

BENCHMARK(BM_LaunchToLaidOutWindows)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_CompaniesAllProgram)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_TableRefreshAfterOneChange)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_CompaniesAll)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
    bench::initialize_interleaved(&argc, argv, 7);
    Log::set_level("error");
    bench::RatioReporter reporter({{"BM_LaunchToLaidOutWindows/min_time:0.500/manual_time", "BM_CompaniesAllProgram/min_time:0.500/manual_time",
                                    "launch to laid-out windows / Companies#all program", 1.5},
                                   {"BM_TableRefreshAfterOneChange/min_time:0.500/manual_time", "BM_CompaniesAll/min_time:0.500/manual_time",
                                    "table refresh / Companies#all", 1.3}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
