// Costs of logging, each against a baseline measured in the same run:
// - a message that the level drops, against a call of an empty function: it must cost about
//   the same, and make no allocation and take no lock;
// - 100,000 Log::info messages through the asynchronous file logger until they are written,
//   against spdlog's own asynchronous file logger doing the same: target ratio at most 1.3.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "counters.h"
#include "logkit/log.h"
#include "platform/logging/file_logger.h"

namespace fs = std::filesystem;

namespace {

// Measures what a log call costs when its level is dropped and when it reaches a file, each beside
// a baseline, and turns the results into an exit status. The benchmarks run in the order they are
// registered and share the global state of Log, so each sets the level and loggers it needs and
// undoes them afterwards. RatioReporter gathers times and counters as runs finish, and main reads
// them once all are done.
constexpr int kMessages = 100'000;
constexpr std::string_view kMessage = "GSX lookup finished for serial C02XK1ABJG5H of subdomain example: success";

std::string scratch_folder() {
    // Initialised once, so every caller, including the final cleanup in main, gets the same
    // folder. mkdtemp overwrites the X's in place and creates the directory, hence the mutable
    // local string.
    static std::string path = [] {
        std::string tmpl = (fs::temp_directory_path() / "bench-logging-XXXXXX").string();
        return std::string(mkdtemp(tmpl.data()));
    }();
    return path;
}

// Leaves an empty, existing folder whether or not it was there before; the error_code overloads
// report failure without throwing.
void clear_folder(const std::string& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
}

// Without noinline and DoNotOptimize the compiler could remove the call, leaving the baseline to
// time an empty loop.
[[gnu::noinline]] void empty_function(std::string_view message) { benchmark::DoNotOptimize(message.data()); }

void BM_EmptyFunction(benchmark::State& state) {
    for (auto _ : state) empty_function(kMessage);
}
BENCHMARK(BM_EmptyFunction);

void BM_DroppedMessage(benchmark::State& state) {
    // Info lies below warn, so the calls that follow are dropped; the level is put back at the end
    // for later benchmarks.
    Log::set_level("warn");
    for (auto _ : state) Log::info(kMessage);
    // Counted apart from the timed loop, which itself locks to start and stop its timers.
    constexpr int kCounted = 1'000'000;
    long allocations = allocation_count();
    long locks = lock_count();
    for (int i = 0; i < kCounted; ++i) Log::info(kMessage);
    // The counts are differences from the snapshots above. A single stray allocation gives
    // 0.000001, which prints as 0.000 but still fails the exact comparison with zero in main.
    state.counters["allocs_per_msg"] = static_cast<double>(allocation_count() - allocations) / kCounted;
    state.counters["locks_per_msg"] = static_cast<double>(lock_count() - locks) / kCounted;
    Log::set_level("info");
}
BENCHMARK(BM_DroppedMessage);

void BM_LogInfo100kAsyncFile(benchmark::State& state) {
    std::string folder = scratch_folder() + "/ours";
    clear_folder(folder);
    Log::remove_all_loggers();
    Log::add_logger(std::make_shared<platform::logging::FileLogger>(
        platform::logging::RollingOptions{folder, 7, 20'000'000, 86'400, "bench"}));
    Log::set_level("info");
    Log::set_async(true);
    long locks = lock_count();
    for (auto _ : state) {
        for (int i = 0; i < kMessages; ++i) Log::info(kMessage);
        // Inside the timed part, so that messages still queued are paid for as well as the calls
        // that queued them.
        Log::flush();
        state.PauseTiming();
        // The logger goes before its folder is emptied, and a new one is added only once the
        // folder exists again. Every iteration thus starts with a fresh logger and no old files,
        // and none of this is timed.
        Log::remove_all_loggers();
        clear_folder(folder);
        Log::add_logger(std::make_shared<platform::logging::FileLogger>(
            platform::logging::RollingOptions{folder, 7, 20'000'000, 86'400, "bench"}));
        state.ResumeTiming();
    }
    // Shows that the lock counter sees the locks of messages that pass (about one each).
    state.counters["locks_per_msg"] =
        static_cast<double>(lock_count() - locks) / static_cast<double>(state.iterations() * kMessages);
    // The last pass of the loop left a new logger installed; it must not stay active during the
    // next benchmark.
    Log::remove_all_loggers();
    state.SetItemsProcessed(state.iterations() * kMessages);
}
// Real time is used because much of the work happens on another thread, which the calling thread's
// processor time would miss.
BENCHMARK(BM_LogInfo100kAsyncFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Spdlog100kAsyncFile(benchmark::State& state) {
    std::string folder = scratch_folder() + "/spdlog";
    clear_folder(folder);
    for (auto _ : state) {
        {
            // One worker serves a queue of 8192 entries, far fewer than the 100,000 messages, so
            // the block policy below makes the caller wait for room instead of losing messages.
            // With a single worker writing, the sink can be the variant without a mutex.
            auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
            auto sink = std::make_shared<spdlog::sinks::basic_file_sink_st>(folder + "/bench.log", true);
            auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool,
                                                                 spdlog::async_overflow_policy::block);
            logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %l %v");
            for (int i = 0; i < kMessages; ++i) logger->info(kMessage);
            logger->flush();
            logger.reset();
            // The pool's destructor lets its thread write everything queued, then joins it.
            pool.reset();
        }
        state.PauseTiming();
        // The sink was released at the end of the inner scope, so its file is closed before the
        // folder is cleared.
        clear_folder(folder);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_Spdlog100kAsyncFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's real time per iteration, to print the ratios after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    std::map<std::string, double> seconds;
    std::map<std::string, std::map<std::string, double>> counters;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            // Aggregates such as means are skipped. With repetitions, each run overwrites the one
            // before, so the last one is kept.
            if (r.run_type != Run::RT_Iteration) continue;
            // UseRealTime adds a suffix, so "BM_LogInfo100kAsyncFile/real_time" is stored without
            // it, as main looks it up. A name with no slash is kept whole.
            std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
            // The reported time is in the benchmark's own unit, and these differ: 12.5 in
            // milliseconds becomes 0.0125 s, comparable with a nanosecond result.
            seconds[name] = r.GetAdjustedRealTime() * multiplier(r.time_unit);
            for (const auto& [k, v] : r.counters) counters[name][k] = v.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    static double multiplier(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kNanosecond: return 1e-9;
            case benchmark::kMicrosecond: return 1e-6;
            case benchmark::kMillisecond: return 1e-3;
            default: return 1;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(scratch_folder(), ec);

    int status = 0;
    auto& s = reporter.seconds;
    std::printf("\n");
    // A filter on the command line may leave out either benchmark; looking up a missing name would
    // insert a zero and spoil the ratio. A pair that is incomplete is skipped and leaves the
    // status alone.
    if (s.count("BM_DroppedMessage") && s.count("BM_EmptyFunction")) {
        auto& c = reporter.counters["BM_DroppedMessage"];
        std::printf("dropped message / empty function:           ratio %.2f (%.2f ns vs %.2f ns)\n",
                    s["BM_DroppedMessage"] / s["BM_EmptyFunction"], s["BM_DroppedMessage"] * 1e9,
                    s["BM_EmptyFunction"] * 1e9);
        std::printf("dropped message: allocations per message %.3f, locks per message %.3f\n", c["allocs_per_msg"],
                    c["locks_per_msg"]);
        // Only the counters decide the status here; the time ratio is printed for information.
        if (c["allocs_per_msg"] != 0 || c["locks_per_msg"] != 0) status = 1;
    }
    if (s.count("BM_LogInfo100kAsyncFile") && s.count("BM_Spdlog100kAsyncFile")) {
        double ratio = s["BM_LogInfo100kAsyncFile"] / s["BM_Spdlog100kAsyncFile"];
        std::printf("100,000 Log::info / spdlog async file:      ratio %.2f (%.1f ms vs %.1f ms), target <= 1.30: %s\n",
                    ratio, s["BM_LogInfo100kAsyncFile"] * 1e3, s["BM_Spdlog100kAsyncFile"] * 1e3,
                    ratio <= 1.3 ? "met" : "MISSED");
        // 131 ms against 100 ms gives 1.31, which prints MISSED and makes the process exit with 1.
        if (ratio > 1.3) status = 1;
    }
    return status;
}
