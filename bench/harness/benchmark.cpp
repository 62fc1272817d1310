/*
 * Times registered functions and hands the results to a reporter. Initialize moves its flags out
 * of argv into g_flags, which the run reads later, so it has to come before
 * RunSpecifiedBenchmarks. That call picks benchmarks by regular expression, settles an iteration
 * count for each, runs the repetitions through RunOnce and then builds per-repetition and
 * aggregate runs. The timing happens in State: begin() reads the clock, and Finish() reads it
 * again once the iterator has run out.
 */
#include "benchmark/benchmark.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <regex>

namespace benchmark {
namespace {

using Clock = std::chrono::steady_clock;

struct Flags {
    std::string filter = ".";
    int repetitions = 1;
    double minTime = 0.5;
    bool aggregatesOnly = false;
    bool interleave = false;
} g_flags;

// A function-local static is built on first use, so Register also works when called from a static
// initializer elsewhere.
std::vector<std::unique_ptr<Benchmark>>& Registered() {
    static std::vector<std::unique_ptr<Benchmark>> benchmarks;
    return benchmarks;
}

double Multiplier(TimeUnit unit) {
    switch (unit) {
        case kNanosecond: return 1e9;
        case kMicrosecond: return 1e6;
        case kMillisecond: return 1e3;
        case kSecond: return 1;
    }
    return 1;
}

const char* UnitName(TimeUnit unit) {
    switch (unit) {
        case kNanosecond: return "ns";
        case kMicrosecond: return "us";
        case kMillisecond: return "ms";
        case kSecond: return "s";
    }
    return "?";
}

bool ParseBool(const char* text) { return std::strcmp(text, "true") == 0 || std::strcmp(text, "1") == 0; }

// `arg` is "--name=value": points `value` past the '='.
bool Flag(const char* arg, const char* name, const char** value) {
    const size_t n = std::strlen(name);
    // The name has matched by the time arg[2 + n] is read, so that index is at worst the
    // terminating zero. Requiring '=' there rejects longer names that merely start with this one.
    if (std::strncmp(arg, "--", 2) != 0 || std::strncmp(arg + 2, name, n) != 0 || arg[2 + n] != '=') return false;
    *value = arg + 3 + n;
    return true;
}

// One repetition: `iterations` runs of the loop; seconds per iteration, or a
// negative value on error.
struct Repetition {
    double seconds = 0;  // over all iterations
    IterationCount iterations = 0;
    bool error = false;
    std::string message;
    UserCounters counters;  // finished: averaged where kAvgIterations
};

Repetition RunOnce(const Benchmark& b, IterationCount iterations) {
    State state(iterations);
    b.Run(state);
    Repetition r;
    r.iterations = iterations;
    r.seconds = b.manualTime() ? state.manualSeconds() : state.realSeconds();
    r.error = state.error_occurred();
    r.message = state.errorMessage();
    r.counters = state.counters;
    for (auto& counter : r.counters) {
        // Divided in place, so the reporter and the statistics both see per-iteration values and
        // must not divide again.
        if (counter.second.flags & Counter::kAvgIterations) counter.second.value /= double(iterations ? iterations : 1);
    }
    return r;
}

// The iteration count for which one repetition lasts at least the minimum
// time, found as Google Benchmark does: grow until it does.
IterationCount Calibrate(const Benchmark& b) {
    if (b.iterations() > 0) return b.iterations();
    const double minTime = b.minTime() > 0 ? b.minTime() : g_flags.minTime;
    IterationCount n = 1;
    for (;;) {
        const Repetition r = RunOnce(b, n);
        // An error or the cap also ends the search, so the returned count need not reach the
        // minimum time.
        if (r.error || r.seconds >= minTime || n >= 1000000000) return n;
        // Aims 40% past the minimum so the next try is likely to be the last: with 0.5 s wanted,
        // 100 iterations in 0.2 s give a factor of 3.5, so about 350. Growth is capped at tenfold
        // because very short runs predict poorly.
        double factor = r.seconds > 0 ? minTime * 1.4 / r.seconds : 10;
        factor = std::min(10.0, std::max(factor, 1.0));
        // n + 1 guarantees progress when truncation would not: n = 1 with factor 1.75 truncates to
        // 1, so 2 is tried.
        n = std::max(n + 1, IterationCount(double(n) * factor));
    }
}

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}
double Median(const std::vector<double>& v) {
    // Sorts a copy, since the caller passes the same samples to the other statistics.
    std::vector<double> s(v);
    std::sort(s.begin(), s.end());
    if (s.empty()) return 0;
    const size_t m = s.size() / 2;
    return s.size() % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}
// Sample deviation, dividing by n - 1: {1, 2, 3} gives sqrt(2 / 2) = 1. Fewer than two samples
// give 0 instead of a division by zero.
double StdDev(const std::vector<double>& v) {
    if (v.size() < 2) return 0;
    const double mean = Mean(v);
    double sum = 0;
    for (double x : v) sum += (x - mean) * (x - mean);
    return std::sqrt(sum / double(v.size() - 1));
}
double Cv(const std::vector<double>& v) {
    const double mean = Mean(v);
    return mean > 0 ? StdDev(v) / mean : 0;
}

}  // namespace

State::Iterator State::begin() {
    running_ = !error_;
    // Read as late as possible, so setup done before the loop is not timed.
    startTicks_ = Clock::now().time_since_epoch().count();
    // An error set before the loop leaves zero iterations, so the body never runs.
    return Iterator(this, error_ ? 0 : iterations_);
}

void State::Finish() {
    if (!running_) return;
    running_ = false;
    const auto elapsed = Clock::now().time_since_epoch() - Clock::duration(startTicks_);
    realSeconds_ = std::chrono::duration<double>(elapsed).count();
}

// Does not stop a loop in progress; the benchmark function has to leave it itself.
void State::SkipWithError(const char* message) {
    error_ = true;
    errorMessage_ = message;
}

double BenchmarkReporter::Run::GetAdjustedRealTime() const {
    if (run_type == RT_Aggregate && aggregate_unit == kPercentage) return real_accumulated_time;
    // For example, 0.002 s over 1000 iterations in microseconds is 0.002 * 1e6 / 1000 = 2.
    return real_accumulated_time * Multiplier(time_unit) / double(iterations ? iterations : 1);
}

void ConsoleReporter::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.error_occurred) {
            std::printf("%-52s ERROR: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
        } else if (run.run_type == Run::RT_Aggregate && run.aggregate_unit == kPercentage) {
            std::printf("%-52s %12.2f %%\n", run.benchmark_name().c_str(), run.GetAdjustedRealTime() * 100);
        } else {
            std::printf("%-52s %12.4g %-2s %12lld\n", run.benchmark_name().c_str(), run.GetAdjustedRealTime(),
                        UnitName(run.time_unit), static_cast<long long>(run.iterations));
        }
    }
    std::fflush(stdout);
}

namespace internal {
Benchmark* Register(Benchmark* benchmark) {
    // The list takes ownership. The returned pointer stays valid for chained setters even when the
    // vector grows, because only the unique_ptrs move.
    Registered().emplace_back(benchmark);
    return benchmark;
}
}  // namespace internal

void Initialize(int* argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* value = nullptr;
        if (Flag(argv[i], "benchmark_filter", &value)) {
            g_flags.filter = value;
        } else if (Flag(argv[i], "benchmark_repetitions", &value)) {
            g_flags.repetitions = std::max(1, std::atoi(value));
        } else if (Flag(argv[i], "benchmark_min_time", &value)) {
            g_flags.minTime = std::atof(value);
        } else if (Flag(argv[i], "benchmark_report_aggregates_only", &value)) {
            g_flags.aggregatesOnly = ParseBool(value);
        } else if (Flag(argv[i], "benchmark_enable_random_interleaving", &value)) {
            g_flags.interleave = ParseBool(value);

        } else {
            // Compacts argv in place: kept never passes i, so no unread argument is overwritten.
            // What stays is left for ReportUnrecognizedArguments.
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
}

bool ReportUnrecognizedArguments(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::fprintf(stderr, "%s: unrecognized argument '%s'\n", argv[0], argv[i]);
    return argc > 1;
}

size_t RunSpecifiedBenchmarks(BenchmarkReporter* reporter) {
    const std::regex filter(g_flags.filter);
    std::vector<const Benchmark*> chosen;
    for (const auto& b : Registered()) {
        if (std::regex_search(b->name(), filter)) chosen.push_back(b.get());
    }
    std::vector<IterationCount> iterations(chosen.size(), 0);
    std::vector<std::vector<Repetition>> repetitions(chosen.size());
    // The fixed seed makes the interleaved order repeatable from run to run.
    std::mt19937 random(12345);
    std::vector<size_t> order(chosen.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto wanted = [&](size_t i) {
        return chosen[i]->repetitions() > 0 ? chosen[i]->repetitions() : g_flags.repetitions;
    };
    int rounds = 0;
    for (size_t i = 0; i < chosen.size(); ++i) rounds = std::max(rounds, wanted(i));
    // Interleaved: one repetition of every benchmark that still has some to
    // run, in a new random order, per round. Otherwise all repetitions of one
    // benchmark, then the next.
    auto runOne = [&](size_t i) {
        // Zero means not yet calibrated; Calibrate returns at least 1, so it runs once per
        // benchmark and all repetitions share one count.
        if (!iterations[i]) iterations[i] = Calibrate(*chosen[i]);
        repetitions[i].push_back(RunOnce(*chosen[i], iterations[i]));
    };
    if (g_flags.interleave) {
        for (int r = 0; r < rounds; ++r) {
            std::shuffle(order.begin(), order.end(), random);
            for (size_t i : order) {
                // With wanted counts of 3 and 1, round 0 runs both benchmarks and rounds 1 and 2
                // just the first.
                if (r < wanted(i)) runOne(i);
            }
        }
    } else {
        for (size_t i = 0; i < chosen.size(); ++i) {
            for (int r = 0; r < wanted(i); ++r) runOne(i);
        }
    }
    // Reporting waits until all measuring is done and follows registration order, whatever the
    // shuffles did.
    for (size_t i = 0; i < chosen.size(); ++i) {
        const Benchmark& b = *chosen[i];
        std::vector<BenchmarkReporter::Run> runs;
        BenchmarkReporter::Run base;
        base.run_name.function_name = b.name();
        base.time_unit = b.unit();
        base.repetitions = wanted(i);
        std::vector<double> perIteration;
        std::map<std::string, std::vector<double>> counters;
        bool error = false;
        for (const Repetition& r : repetitions[i]) {
            BenchmarkReporter::Run run = base;
            run.iterations = r.iterations;
            run.real_accumulated_time = r.seconds;
            run.error_occurred = r.error;
            run.error_message = r.message;
            run.counters = r.counters;
            for (const auto& counter : r.counters) counters[counter.first].push_back(counter.second.value);
            error = error || r.error;
            perIteration.push_back(r.seconds / double(r.iterations));
            // Failed repetitions are reported even with aggregates only, because an error
            // suppresses the aggregates below and would otherwise go unseen.
            if (!g_flags.aggregatesOnly || r.error) runs.push_back(run);
        }
        if (!error && wanted(i) > 1) {
            std::vector<Benchmark::Statistic> statistics = {
                {"mean", &Mean, kTime}, {"median", &Median, kTime}, {"stddev", &StdDev, kTime}, {"cv", &Cv, kPercentage}};
            statistics.insert(statistics.end(), b.statistics().begin(), b.statistics().end());
            for (const Benchmark::Statistic& s : statistics) {
                BenchmarkReporter::Run run = base;
                run.run_type = BenchmarkReporter::Run::RT_Aggregate;
                run.aggregate_name = s.name;
                run.aggregate_unit = s.unit;
                // The statistic is already per iteration, so a count of 1 leaves
                // GetAdjustedRealTime just the unit conversion.
                run.iterations = 1;
                run.real_accumulated_time = s.compute(perIteration);
                for (const auto& counter : counters) {
                    const Counter::Flags flags = repetitions[i].front().counters[counter.first].flags;
                    run.counters[counter.first] = Counter(s.compute(counter.second), flags);
                }
                runs.push_back(run);
            }
        }
        reporter->ReportRuns(runs);
    }
    return chosen.size();
}

void Shutdown() {}

}  // namespace benchmark
