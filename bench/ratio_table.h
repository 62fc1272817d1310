// The benchmark's summary: keeps the aggregates of every figure while the
// console shows their medians, then prints, per image, each figure's median as a
// multiple of the same run's memcpy anchor.
#ifndef VANTU_BENCH_RATIO_TABLE_H
#define VANTU_BENCH_RATIO_TABLE_H

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

class RatioTable : public benchmark::ConsoleReporter {
public:
    // Plain text, as the output usually goes to a file as well.
    RatioTable() : benchmark::ConsoleReporter(OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override;
    // `images` are the "<width>x<height>/<layout>" parts of the figures'
    // names ("kernel/1920x1080/packed"), in the order to print them.
    void Print(const std::vector<std::string>& images, const std::string& allocator) const;

private:
    // The `statistic` of "<figure>/<image>" in microseconds, or -1 when it
    // did not run.
    double Get(const std::string& figure, const std::string& image, const char* statistic = "median") const;
    void PrintRatios(const std::vector<std::string>& images, const std::string& anchor,
                     const std::vector<std::string>& figures, const std::string& kernel,
                     const std::string& scalar) const;

    std::map<std::string, std::map<std::string, double>> results_;
};

}  // namespace bench

#endif  // VANTU_BENCH_RATIO_TABLE_H
