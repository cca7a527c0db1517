// The application with 1,000 companies (BENCH_COMPANIES=10000 for the large case):
//  1. the whole process, from start to the laid-out windows printed by --describe-windows,
//     against a program linked with the same libraries that only reads the same companies
//     (target: at most 1.5 times). Both are timed by the processor time the process took;
//     the wall time stands beside it ("wall_ms"), and holds besides what the kernel takes to
//     drop the application's thousand folder watches when it exits.
//  2. in the process, the status window's table refresh after one record changed, against
//     reading the companies alone (target: at most 1.1 times); and the longest wall time one
//     such refresh held the main thread (target: at most 100 ms at 10,000 companies), printed
//     beside the time reading all records takes in the same run.
//  3. in the process, the processor time of the application's main thread while an agent's
//     run of 300 serials saves in the company folders (per serial a record and a pfx export,
//     each written aside and renamed as the store writes them): with the changes taken
//     together, against the same run with every change the folders report reading all
//     records again (target: at most 0.25 times), and beside the idle application over the
//     same time ("BM_IdleApp"; its figure stands alone).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "logkit/log.h"
#include "models/companies.h"
#include "platform/services/timer.h"
#include "platform/dispatch/directory_watch.h"
#include "platform/dispatch/run_loop.h"
#include "platform/foundation/files.h"
#include "platform/foundation/plist.h"
#include "ratio_reporter.h"
#include "support_folder.h"
#include "tessaly/classes.h"
#include "tessaly/controllers/window_controller.h"

using models::Companies;

using platform::Value;

namespace {

int companies() {
    const char* n = std::getenv("BENCH_COMPANIES");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 1000;
}

bench::SupportFolder& folder() {
    static bench::SupportFolder f(companies(), "tessaly-app-bench");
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

constexpr const char* kLongestHold = "longest_hold_ms";
long changes = 0;  // over the repetitions: each change writes another Apple ID

void BM_TableRefreshAfterOneChange(benchmark::State& state) {
    const std::string record = folder().first_record();
    tessaly::register_classes();
    auto controller = platform::runtime::make<tessaly::WindowController>()->init();
    // Nothing turns the main loop here; the refresh is called as the watchers would have it.
    controller->stop_watching();
    Value changed = *platform::plist::read_file(record);
    double longest_hold = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string apple_id = "changed" + std::to_string(++changes) + "@example.com";
        changed.set("AppleID", apple_id);
        if (!platform::plist::write_file(record, changed)) state.SkipWithError("cannot change the record");
        state.ResumeTiming();
        const double start = thread_seconds();
        const auto wall = std::chrono::steady_clock::now();
        controller->refresh_table();
        longest_hold = std::max(longest_hold, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count());
        state.SetIterationTime(thread_seconds() - start);
        if (controller->content_array()->arranged_object(0).get("AppleID").to_text() != apple_id)
            state.SkipWithError("the table does not show the change");
    }
    // The held time is the wall time: painting waits for it whatever the processor did.
    state.counters[kLongestHold] = longest_hold;
    if (controller->content_array()->arranged_count() != static_cast<std::size_t>(companies())) state.SkipWithError("the table lost rows");
}

void BM_CompaniesAll(benchmark::State& state) {
    folder();
    for (auto _ : state) {
        const double start = thread_seconds();
        benchmark::DoNotOptimize(Companies().all());
        state.SetIterationTime(thread_seconds() - start);
    }
}

// ---- an agent's run against the open window

constexpr int kSerials = 300;
constexpr int kRunCompanies = 30;        // ten serials each
constexpr double kSerialSeconds = 0.01;  // between two serials' saves
double last_run_seconds = 3.0;           // the wall time of the last run, for the idle figure

// The agent's saves on a thread of their own, as another process makes them: per serial the
// company's pfx export and its record, both through a side file and a rename.
class AgentRun {
public:
    explicit AgentRun(long run) {
        thread_ = std::thread([this, run] {
            for (int serial = 0; serial < kSerials; ++serial) {
                char sold_to[16];
                std::snprintf(sold_to, sizeof sold_to, "%010d", 100000 + serial % kRunCompanies);
                const std::string company = Companies::COMPANIES_FOLDER() + "/" + sold_to;
                Value record = *platform::plist::read_file(company + "/" + sold_to + ".plist");
                record.set("AppleID", "run" + std::to_string(run) + "serial" + std::to_string(serial) + "@example.com");
                if (!platform::files::write_atomic(company + "/clientcert.pfx", std::string(2048, 'p')) ||
                    !platform::plist::write_file(company + "/" + sold_to + ".plist", record))
                    failed_ = true;
                std::this_thread::sleep_for(std::chrono::duration<double>(kSerialSeconds));
            }
            done_ = true;
            platform::dispatch::RunLoop::main().wake();
        });
    }
    ~AgentRun() { thread_.join(); }
    bool done() const { return done_; }
    bool failed() const { return failed_; }

private:
    std::atomic<bool> done_{false}, failed_{false};
    std::thread thread_;
};

std::shared_ptr<tessaly::WindowController> open_window() {
    folder();
    tessaly::register_classes();
    return platform::runtime::make<tessaly::WindowController>()->init();
}

// One run with the window's main loop turning, and half a second after it for the last
// refresh; the main thread's processor time is the iteration's time.
void run_against(benchmark::State& state, tessaly::WindowController& controller, long run) {
    const std::size_t refreshes = controller.refresh_count();
    const auto wall = std::chrono::steady_clock::now();
    const double start = thread_seconds();
    {
        AgentRun agent(run);
        platform::dispatch::RunLoop::main().run_until_done([&] { return agent.done(); });
        if (agent.failed()) state.SkipWithError("the agent's saves failed");
    }
    platform::dispatch::RunLoop::main().run_for(tessaly::WindowController::CHANGE_COALESCING + 0.1);
    state.SetIterationTime(thread_seconds() - start);
    last_run_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    state.counters["refreshes"] += static_cast<double>(controller.refresh_count() - refreshes);
    state.counters["run_s"] += last_run_seconds;
    // The table shows the last save of each company of the run.
    const Value last = controller.content_array()->arranged_object(kRunCompanies - 1).get("AppleID");
    if (last.to_text() != "run" + std::to_string(run) + "serial" + std::to_string(kSerials - 1) + "@example.com")
        state.SkipWithError(("the table shows " + last.to_text() + " after the run").c_str());
}

void average_run_counters(benchmark::State& state) {
    for (const char* name : {"refreshes", "run_s"})
        state.counters[name] = benchmark::Counter(state.counters[name], benchmark::Counter::kAvgIterations);
}

void BM_AppDuringAgentRun(benchmark::State& state) {
    auto controller = open_window();
    static long run = 0;
    for (auto _ : state) run_against(state, *controller, ++run);
    average_run_counters(state);
    controller->stop_watching();
}

// What the application did before: every change a folder reports reads all records again, at
// the next turn of the main loop.
void BM_AppDuringAgentRunEveryChangeRead(benchmark::State& state) {
    auto controller = open_window();
    controller->stop_watching();
    // No file ever counts as settled: every refresh reads all records, as they all did then.
    controller->read_cache() = Companies::Cache(1e9);
    std::vector<std::unique_ptr<platform::dispatch::DirectoryWatch>> watches;
    const std::string companies = Companies::COMPANIES_FOLDER();
    std::vector<std::string> folders{companies};
    auto listed = platform::files::list_subdirectories(companies);
    if (!listed) state.SkipWithError("cannot list the companies");
    else
        for (const auto& name : *listed) folders.push_back(companies + "/" + name);
    std::weak_ptr<platform::runtime::Object> weak = controller;
    for (const auto& path : folders)
        watches.push_back(platform::dispatch::DirectoryWatch::watch(path, nullptr, [weak] {
            if (auto target = weak.lock()) platform::services::performSelector_withObject_afterDelay(target, "refresh_table", Value(), 0.0);
        }));
    static long run = 1000;
    for (auto _ : state) run_against(state, *controller, ++run);
    average_run_counters(state);
}

void BM_IdleApp(benchmark::State& state) {
    auto controller = open_window();
    for (auto _ : state) {
        const double start = thread_seconds();
        platform::dispatch::RunLoop::main().run_for(last_run_seconds);
        state.SetIterationTime(thread_seconds() - start);
    }
    controller->stop_watching();
}

BENCHMARK(BM_LaunchToLaidOutWindows)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_CompaniesAllProgram)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_TableRefreshAfterOneChange)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_CompaniesAll)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(0.5);
BENCHMARK(BM_AppDuringAgentRun)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_AppDuringAgentRunEveryChangeRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK(BM_IdleApp)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)->Repetitions(3);

constexpr const char* kRefreshRun = "BM_TableRefreshAfterOneChange/min_time:0.500/manual_time";
constexpr const char* kCompaniesAllRun = "BM_CompaniesAll/min_time:0.500/manual_time";

// Prints, after the ratios, the longest hold of the main thread by one refresh (the median
// over the repetitions of each one's longest) beside reading all records.
class AppReporter : public bench::RatioReporter {
public:
    using RatioReporter::RatioReporter;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (!counts(r)) continue;
            const std::string name = r.run_name.str();
            if (name == kRefreshRun && r.counters.count(kLongestHold)) longest_hold_ = r.counters.at(kLongestHold).value;
            if (name == kCompaniesAllRun) reading_ms_ = r.GetAdjustedRealTime();
        }
        RatioReporter::ReportRuns(runs);
    }
    void Finalize() override {
        RatioReporter::Finalize();
        if (longest_hold_ < 0) return;
        std::printf("longest main-thread hold by one table refresh at %d companies: %.1f ms (target <= 100)", companies(),
                    longest_hold_);
        if (reading_ms_ >= 0) std::printf("; reading all records: %.1f ms", reading_ms_);
        std::printf("\n");
    }

private:
    double longest_hold_ = -1, reading_ms_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
    bench::initialize_interleaved(&argc, argv, 7);
    Log::set_level("error");
    AppReporter reporter({{"BM_LaunchToLaidOutWindows/min_time:0.500/manual_time", "BM_CompaniesAllProgram/min_time:0.500/manual_time",
                                    "launch to laid-out windows / Companies#all program", 1.5},
                                   {kRefreshRun, kCompaniesAllRun, "table refresh / Companies#all", 1.1},
                                   {"BM_AppDuringAgentRun/iterations:1/repeats:3/manual_time",
                                    "BM_AppDuringAgentRunEveryChangeRead/iterations:1/repeats:3/manual_time",
                                    "app during a 300-serial run, changes taken together / every change read", 0.25}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
