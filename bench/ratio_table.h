// The benchmark's summary: keeps the aggregates of every figure while the
// console shows their medians, then prints, per image, each figure's median as
// a multiple of the same run's memcpy anchor, saying for each row whether its
// data is in cache or comes from memory, and in which state the allocator was.
#ifndef VANTU_BENCH_RATIO_TABLE_H
#define VANTU_BENCH_RATIO_TABLE_H

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioTable : public benchmark::ConsoleReporter {
public:
    struct Image {
        std::string name;        // "<width>x<height>/<layout>", as in the figures' names
        size_t workingSetBytes;  // what a frame step on it reads and writes
    };
    // What the tables say about the run.
    struct Setting {
        std::vector<Image> images;  // in the order to print them
        size_t lastLevelCacheBytes = 0;
        size_t coldBytes = 0;        // the copies the *_cold figures go round
        std::string kernel;          // the path the shipped kernel was built with
        std::string allocator;       // the allocator and the state it was put in
        std::string allocatorState;  // what the probes found it does with freed blocks
    };

    // Plain text, as the output usually goes to a file as well.
    RatioTable() : benchmark::ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override;
    void Print(const Setting& setting) const;

private:
    // The `statistic` of "<figure>/<image>" in microseconds, or -1 when it
    // did not run.
    double Get(const std::string& figure, const std::string& image, const char* statistic = "median") const;
    // One table, under `title`, of multiples of `anchor`; with `cold`, of the figures that go
    // round copies larger than the cache; with `scalarOverKernel`, a last
    // column of scalar (or scalar_cold) over kernel (kernel_cold).
    void PrintRatios(const Setting& setting, const std::string& title, const std::string& anchor, const std::vector<std::string>& figures,
                     bool cold, bool scalarOverKernel) const;

    std::map<std::string, std::map<std::string, double>> results_;
};

}  // namespace bench

#endif  // VANTU_BENCH_RATIO_TABLE_H
