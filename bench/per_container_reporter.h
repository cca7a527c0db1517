// A console reporter for benchmarks that solve a number of containers (their argument): after
// the run it prints the time per container of the smallest run and, for every larger run, the
// ratio of its time per container to that one; about 1 means the cost grows linearly.
// Each benchmark reports its time per container in the counter "per_container". With
// repetitions, each figure is the median of the repetitions' own runs (the mean, median and
// spread rows the library adds are no runs of their own). It also keeps every run's seconds
// per iteration, for summaries of benchmarks of other shapes (seconds()).
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace bench {

class PerContainerReporter : public benchmark::ConsoleReporter {
public:
    // `what` names a container in the summary, e.g. "container of 50 constraints".
    explicit PerContainerReporter(std::string what) : what_(std::move(what)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            if (r.iterations > 0) {
                auto n = static_cast<double>(r.iterations);
                seconds_[r.run_name.function_name][std::atoi(r.run_name.args.c_str())] = {r.real_accumulated_time / n,
                                                                                          r.cpu_accumulated_time / n};
            }
            auto it = r.counters.find("per_container");
            if (it == r.counters.end()) continue;
            per_container_[r.run_name.function_name][std::atoi(r.run_name.args.c_str())].push_back(it->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [family, runs] : per_container_) {
            if (runs.empty()) continue;
            auto [smallest, base_runs] = *runs.begin();
            double base = median(base_runs);
            if (base <= 0) continue;
            std::string of = base_runs.size() > 1 ? " (median of " + std::to_string(base_runs.size()) + " runs)" : "";
            std::printf("%s: time per %s: %.1f us%s\n", family.c_str(), what_.c_str(), base * 1e6, of.c_str());
            for (const auto& [containers, times] : runs)
                if (containers != smallest)
                    std::printf("%s: per-container ratio %d / %d containers: %.2f (linear: about 1)\n", family.c_str(), containers,
                                smallest, median(times) / base);
        }
    }

    struct Seconds {
        double real, cpu;
    };
    // A benchmark's seconds per iteration with the argument `arg`, if it ran (the last run).
    const Seconds* seconds(const std::string& family, int arg) const {
        auto f = seconds_.find(family);
        if (f == seconds_.end()) return nullptr;
        auto it = f->second.find(arg);
        return it == f->second.end() ? nullptr : &it->second;
    }

    // Sets the counter for a benchmark whose argument is the number of containers.
    static void count(benchmark::State& state) {
        state.counters["per_container"] = benchmark::Counter(
            static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

private:
    static double median(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    std::string what_;
    std::map<std::string, std::map<int, std::vector<double>>> per_container_;
    std::map<std::string, std::map<int, Seconds>> seconds_;
};

}  // namespace bench
