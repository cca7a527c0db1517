// A console reporter that also prints, after the run, the ratio of two benchmarks' real
// times per iteration against its target: "ratio <label>: 1.23 (target <= 3)".
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

struct Ratio {
    std::string numerator;
    std::string denominator;
    std::string label;
    double target;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (counts(r)) times_[r.run_name.str()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }

    // Whether a run's figures stand for its benchmark, kept under the benchmark's own name: a
    // single run, or the median of repetitions (which comes after them and so replaces them).
    static bool counts(const Run& r) { return r.run_type != Run::RT_Aggregate || r.aggregate_name == "median"; }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const Ratio& r : ratios_)
            if (times_.count(r.numerator) && times_.count(r.denominator)) {
                std::printf("ratio %s: %.2f", r.label.c_str(), times_[r.numerator] / times_[r.denominator]);
                // A ratio without a target is printed for information.
                if (r.target > 0) std::printf(" (target <= %g)", r.target);
                std::printf("\n");
            }
    }

private:
    std::vector<Ratio> ratios_;
    std::map<std::string, double> times_;
};

// Starts the library with repetitions of every benchmark run interleaved in random order, for
// benchmarks of whole processes on a shared machine: a slow spell then falls on both sides of
// a ratio, and the median leaves out the odd repetition a neighbour spoiled. Flags given on
// the command line still win.
inline void initialize_interleaved(int* argc, char** argv, int repetitions) {
    static std::vector<std::string> words;
    static std::vector<char*> pointers;
    words = {argv[0], "--benchmark_repetitions=" + std::to_string(repetitions),
             "--benchmark_enable_random_interleaving=true", "--benchmark_report_aggregates_only=true"};
    for (int i = 1; i < *argc; ++i) words.emplace_back(argv[i]);
    for (auto& w : words) pointers.push_back(w.data());
    pointers.push_back(nullptr);
    int count = static_cast<int>(words.size());
    benchmark::Initialize(&count, pointers.data());
}

}  // namespace bench
