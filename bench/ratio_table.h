// The benchmarks' summary tables: a reporter that keeps every figure's
// spread and counters while the console shows their medians, and prints them
// at the end as rows of ratios to anchors timed in the same run.
//
// How a benchmark file prints ratio rows with spread and page faults:
//
//   1. register each figure as "<figure>/<image>", in microseconds
//      (->Unit(benchmark::kMicrosecond)), and pass it to WithSpread, which
//      adds the min and max statistics (the median is there already);
//   2. in the figure's function, construct a CountFaults on the state just
//      before the timed loop: it records the page faults per iteration
//      ("faults") and the iterations of each repetition ("frames");
//   3. run the benchmarks with a RatioTable as the reporter, then call
//      PrintTable with the anchors (figures every row is divided by, medians
//      over medians), the figures, the images and what each row's data is
//      ("cache", "memory", "fresh pages": decided from what was measured,
//      such as the same copy timed hot and cold, or the faults counted).
//
// Each row then reads: image, data, figure, min, median and max (us), the
// median as a multiple of each anchor's median, page faults per iteration
// ("n/a" where the system does not count them) and iterations per
// repetition, and any further counters the table names.
#ifndef VANTU_BENCH_RATIO_TABLE_H
#define VANTU_BENCH_RATIO_TABLE_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace bench {

// Adds the min and max statistics to a figure; returns it.
benchmark::internal::Benchmark* WithSpread(benchmark::internal::Benchmark* figure);

// Counts the page faults the process takes from construction to destruction,
// which is to be right after the timed loop, and records them on the state
// per iteration ("faults"), with the iteration count ("frames").
class CountFaults {
public:
    explicit CountFaults(benchmark::State& state);
    ~CountFaults();
    CountFaults(const CountFaults&) = delete;
    CountFaults& operator=(const CountFaults&) = delete;

private:
    benchmark::State& state_;
    int64_t start_;
};

class RatioTable : public benchmark::ConsoleReporter {
public:
    // A counter printed as a column of its own: the `statistic` ("median",
    // "min" or "max") of its per-repetition values, under `heading`.
    struct Column {
        std::string counter;
        std::string statistic;
        std::string heading;
    };
    struct Table {
        std::string title;
        std::vector<std::string> anchors;  // printed first, each as a column of ratios too
        std::vector<std::string> figures;  // the rows under each image, where they ran
        std::vector<std::string> images;   // in the order to print them
        // What a row's data is: "cache", "memory", "fresh pages", ...
        std::function<std::string(const std::string& figure, const std::string& image)> data;
        std::vector<Column> columns;  // after faults and frames
    };

    // Plain text, as the output usually goes to a file as well. Without
    // `faultsCounted` the faults column says "n/a" rather than a 0 that was
    // never counted.
    explicit RatioTable(bool faultsCounted)
        : benchmark::ConsoleReporter(OO_None), faultsCounted_(faultsCounted) {}
    void ReportRuns(const std::vector<Run>& runs) override;

    // The `statistic` ("min", "median", "max") of "<figure>/<image>" in
    // microseconds, or -1 when it did not run.
    double Time(const std::string& figure, const std::string& image, const char* statistic = "median") const;
    // A counter's statistic, or -1 when the figure did not run or has no such counter.
    double Counter(const std::string& figure, const std::string& image, const std::string& counter,
                   const char* statistic = "median") const;
    bool FaultsCounted() const { return faultsCounted_; }

    // Adds the figure `sum` for `image`: each statistic the sum of the parts'
    // (none where a part did not run).
    void Sum(const std::string& sum, const std::vector<std::string>& parts, const std::string& image);

    void PrintTable(const Table& table) const;

private:
    struct Figure {
        std::map<std::string, double> times;                            // by statistic, us
        std::map<std::string, std::map<std::string, double>> counters;  // by counter, then statistic
    };
    const Figure* Find(const std::string& figure, const std::string& image) const;

    bool faultsCounted_;
    std::map<std::string, Figure> figures_;
};

}  // namespace bench

#endif  // VANTU_BENCH_RATIO_TABLE_H
