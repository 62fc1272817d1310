/*
 * Collects benchmark aggregates into a map keyed by figure and statistic, then prints them as
 * tables of ratios. ReportRuns fills figures_, Sum derives further entries from it, and PrintTable
 * reads it through Time and Counter, which share the lookup in Find. A missing value travels as -1
 * instead of an error, so callers test the sign before they use a result. Sum therefore belongs
 * after the runs it adds up and before the table that shows it.
 */
#include "ratio_table.h"

#include <algorithm>
#include <cstdio>

#include "system_state.h"

namespace bench {

namespace {

// On an empty vector min_element returns end(), which must not be dereferenced, hence the 0.
double Min(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// These must match the library's aggregate names: "min" and "max" as WithSpread registers them,
// "median" as the library supplies it. ReportRuns drops aggregates with other names, and Sum needs
// all three.
const char* const kStatistics[] = {"min", "median", "max"};

// A column's width: its heading's, and at least 9.
int Width(const std::string& heading) { return int(std::max<size_t>(9, heading.size())); }

}  // namespace

benchmark::internal::Benchmark* WithSpread(benchmark::internal::Benchmark* figure) {
    return figure->ComputeStatistics("min", Min)->ComputeStatistics("max", Max);
}

CountFaults::CountFaults(benchmark::State& state) : state_(state), start_(PageFaults()) {}

CountFaults::~CountFaults() {
    // kAvgIterations makes the library divide by the iteration count: 640 faults over 320
    // iterations are reported as 2. "frames" has no such flag and stays a plain count.
    state_.counters["faults"] = benchmark::Counter(double(PageFaults() - start_), benchmark::Counter::kAvgIterations);
    state_.counters["frames"] = benchmark::Counter(double(state_.iterations()));
}

void RatioTable::ReportRuns(const std::vector<Run>& runs) {
    // The console shows medians and errors; the tables show the rest.
    std::vector<Run> shown;
    for (const Run& run : runs) {
        if (run.error_occurred || run.aggregate_name == "median") shown.push_back(run);
    }
    if (!shown.empty()) benchmark::ConsoleReporter::ReportRuns(shown);
    for (const Run& run : runs) {
        // Only aggregates are kept. The library computes none for a single repetition, so such a
        // figure looks as if it had not run.
        if (run.run_type != Run::RT_Aggregate || run.error_occurred) continue;
        if (std::find(std::begin(kStatistics), std::end(kStatistics), run.aggregate_name) == std::end(kStatistics)) {
            continue;
        }
        // The function name is the "<figure>/<image>" that Find rebuilds. The first statistic to
        // arrive creates the entry and the others join it.
        Figure& figure = figures_[run.run_name.function_name];
        // The time comes in the unit the benchmark was registered with and nothing here converts
        // it, so the microsecond headings rely on that registration.
        figure.times[run.aggregate_name] = run.GetAdjustedRealTime();
        for (const auto& counter : run.counters) figure.counters[counter.first][run.aggregate_name] = counter.second;
    }
}

const RatioTable::Figure* RatioTable::Find(const std::string& figure, const std::string& image) const {
    auto found = figures_.find(figure + "/" + image);
    return found == figures_.end() ? nullptr : &found->second;
}

double RatioTable::Time(const std::string& figure, const std::string& image, const char* statistic) const {
    const Figure* found = Find(figure, image);
    if (!found) return -1;
    auto value = found->times.find(statistic);
    return value == found->times.end() ? -1 : value->second;
}

double RatioTable::Counter(const std::string& figure, const std::string& image, const std::string& counter,
                           const char* statistic) const {
    const Figure* found = Find(figure, image);
    if (!found) return -1;
    auto values = found->counters.find(counter);
    if (values == found->counters.end()) return -1;
    auto value = values->second.find(statistic);
    return value == values->second.end() ? -1 : value->second;
}

void RatioTable::Sum(const std::string& sum, const std::vector<std::string>& parts, const std::string& image) {
    Figure total;
    for (const char* statistic : kStatistics) {
        double t = 0;
        for (const std::string& part : parts) {
            const double v = Time(part, image, statistic);
            // Leaving here, before figures_ is touched, means a missing part never produces a
            // partial sum.
            if (v < 0) return;
            t += v;
        }
        total.times[statistic] = t;
    }
    // Replaces any earlier entry of that name. Medians of 120 and 80 give 200, a sum of medians
    // rather than a median of sums. No counters are set, so the row prints "-" for faults and
    // frames.
    figures_[sum + "/" + image] = total;
}

void RatioTable::PrintTable(const Table& table) const {
    // Anchors that did not run (a peer a target lacks) get no column.
    std::vector<std::string> anchors;
    for (const std::string& anchor : table.anchors) {
        for (const std::string& image : table.images) {
            if (Time(anchor, image) >= 0) {
                anchors.push_back(anchor);
                break;
            }
        }
    }
    // Anchors are rows too, and each shows 1.00x in its own column.
    std::vector<std::string> rows(anchors);
    rows.insert(rows.end(), table.figures.begin(), table.figures.end());
    size_t figureWidth = 6;
    for (const std::string& row : rows) figureWidth = std::max(figureWidth, row.size());
    // A table of anchors alone says nothing.
    bool any = false;
    for (const std::string& image : table.images) {
        for (const std::string& figure : table.figures) any = any || Time(figure, image) >= 0;
    }
    if (!any) return;

    std::printf("\n%s\n", table.title.c_str());
    std::printf("%-17s %-12s %-*s %10s %10s %10s", "image", "data", int(figureWidth), "figure", "min_us", "median_us",
                "max_us");
    for (const std::string& anchor : anchors) std::printf(" %*s", Width("x_" + anchor), ("x_" + anchor).c_str());
    std::printf(" %9s %7s", "faults", "frames");
    for (const Column& column : table.columns) std::printf(" %*s", Width(column.heading), column.heading.c_str());
    std::printf("\n");
    for (const std::string& image : table.images) {
        for (const std::string& row : rows) {
            const double median = Time(row, image);
            if (median < 0) continue;
            // Calling an empty std::function would throw, so a table without `data` gets "?".
            std::string data = table.data ? table.data(row, image) : "?";
            if (data.empty()) data = "?";
            std::printf("%-17s %-12s %-*s %10.1f %10.1f %10.1f", image.c_str(), data.c_str(), int(figureWidth),
                        row.c_str(), Time(row, image, "min"), median, Time(row, image, "max"));
            for (const std::string& anchor : anchors) {
                const int width = Width("x_" + anchor);
                const double base = Time(anchor, image);
                // Rules out both the -1 of an anchor missing for this image and a division by
                // zero. A median of 150 over a base of 100 prints 1.50x; the number gets width - 1
                // so that the "x" fits the column.
                if (base > 0) {
                    std::printf(" %*.2fx", width - 1, median / base);
                } else {
                    std::printf(" %*s", width, "-");
                }
            }
            const double faults = Counter(row, image, "faults");
            // The order matters: a row without the counter gets "-" even where faults are not
            // counted, and "n/a" is left for rows that do have it.
            if (faults < 0) {
                std::printf(" %9s", "-");
            } else if (!faultsCounted_) {
                std::printf(" %9s", "n/a");
            } else {
                std::printf(" %9.1f", faults);
            }
            const double frames = Counter(row, image, "frames");
            if (frames < 0) {
                std::printf(" %7s", "-");
            } else {
                std::printf(" %7.0f", frames);
            }
            for (const Column& column : table.columns) {
                const int width = Width(column.heading);
                const double value = Counter(row, image, column.counter, column.statistic.c_str());
                if (value < 0) {
                    std::printf(" %*s", width, "-");
                } else {
                    std::printf(" %*.1f", width, value);
                }
            }
            std::printf("\n");
        }
    }
}

}  // namespace bench
