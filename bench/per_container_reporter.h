// A console reporter for benchmarks that solve a number of containers (their argument): after
// the run it prints the time per container of the smallest run and, for every larger run, the
// ratio of its time per container to that one; about 1 means the cost grows linearly.
// Each benchmark reports its time per container in the counter "per_container".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class PerContainerReporter : public benchmark::ConsoleReporter {
public:
    // `what` names a container in the summary, e.g. "container of 50 constraints".
    explicit PerContainerReporter(std::string what) : what_(std::move(what)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            auto it = r.counters.find("per_container");
            if (it == r.counters.end()) continue;
            auto [family, containers] = split(r.benchmark_name());
            per_container_[family][containers] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [family, runs] : per_container_) {
            if (runs.empty() || runs.begin()->second <= 0) continue;
            auto [smallest, base] = *runs.begin();
            std::printf("%s: time per %s: %.1f us\n", family.c_str(), what_.c_str(), base * 1e6);
            for (const auto& [containers, time] : runs)
                if (containers != smallest)
                    std::printf("%s: per-container ratio %d / %d containers: %.2f (linear: about 1)\n", family.c_str(), containers,
                                smallest, time / base);
        }
    }

    // Sets the counter for a benchmark whose argument is the number of containers.
    static void count(benchmark::State& state) {
        state.counters["per_container"] = benchmark::Counter(
            static_cast<double>(state.range(0)), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }

private:
    static std::pair<std::string, int> split(const std::string& name) {
        auto slash = name.rfind('/');
        if (slash == std::string::npos) return {name, 0};
        return {name.substr(0, slash), std::atoi(name.c_str() + slash + 1)};
    }
    std::string what_;
    std::map<std::string, std::map<int, double>> per_container_;
};

}  // namespace bench
