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
        for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const Ratio& r : ratios_)
            if (times_.count(r.numerator) && times_.count(r.denominator))
                std::printf("ratio %s: %.2f (target <= %g)\n", r.label.c_str(), times_[r.numerator] / times_[r.denominator],
                            r.target);
    }

private:
    std::vector<Ratio> ratios_;
    std::map<std::string, double> times_;
};

}  // namespace bench
