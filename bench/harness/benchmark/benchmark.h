// A small stand-in for Google Benchmark, for builds that have no Google
// Benchmark (Debian ships none for mingw): the part of its interface that the
// frame step's benchmark uses, with the same meaning.
//
//   - benchmarks registered with RegisterBenchmark(name, fn, args...), timed
//     by wall clock or, with UseManualTime, by State::SetIterationTime;
//   - the iteration count grown until a repetition lasts --benchmark_min_time
//     seconds, or fixed with Iterations(n);
//   - --benchmark_repetitions repetitions (or Repetitions(n) for one
//     benchmark), optionally interleaved in random order
//     (--benchmark_enable_random_interleaving), reduced to mean, median,
//     stddev, cv and any statistic added with ComputeStatistics; MinTime(t)
//     sets one benchmark's minimum time;
//   - user counters (State::counters), per repetition, as is or averaged
//     over the iterations (Counter::kAvgIterations), reduced by the same
//     statistics as the times;
//   - --benchmark_filter (a regular expression on the name) and
//     --benchmark_report_aggregates_only;
//   - results handed to a BenchmarkReporter, ConsoleReporter printing them.
#ifndef VANTU_BENCH_HARNESS_BENCHMARK_H
#define VANTU_BENCH_HARNESS_BENCHMARK_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

namespace benchmark {

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };
enum StatisticUnit { kTime, kPercentage };
using IterationCount = int64_t;
using StatisticsFunc = double(const std::vector<double>&);

class Counter {
public:
    enum Flags { kDefaults = 0, kAvgIterations = 1 << 3 };
    Counter(double v = 0., Flags f = kDefaults) : value(v), flags(f) {}
    operator double const&() const { return value; }
    operator double&() { return value; }
    double value;
    Flags flags;
};
using UserCounters = std::map<std::string, Counter>;

template <class T>
inline void DoNotOptimize(const T& value) {
    asm volatile("" : : "r,m"(value) : "memory");
}
template <class T>
inline void DoNotOptimize(T& value) {
    asm volatile("" : "+r,m"(value) : : "memory");
}
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

class State {
public:
    // Marked unused, as the loop variable of "for (auto _ : state)" is.
    struct __attribute__((unused)) Value {};
    class Iterator {
    public:
        Iterator(State* state, IterationCount left) : state_(state), left_(left) {}
        Value operator*() const { return Value(); }
        Iterator& operator++() {
            --left_;
            return *this;
        }
        bool operator!=(const Iterator&) {
            if (left_ > 0) return true;
            state_->Finish();
            return false;
        }

    private:
        State* state_;
        IterationCount left_;
    };

    explicit State(IterationCount iterations) : iterations_(iterations) {}
    Iterator begin();
    Iterator end() { return Iterator(this, 0); }
    IterationCount iterations() const { return iterations_; }
    void SetIterationTime(double seconds) { manualSeconds_ += seconds; }
    void SetBytesProcessed(int64_t) {}
    void SkipWithError(const char* message);
    bool error_occurred() const { return error_; }

    UserCounters counters;

    // Read by the runner.
    double realSeconds() const { return realSeconds_; }
    double manualSeconds() const { return manualSeconds_; }
    const std::string& errorMessage() const { return errorMessage_; }

private:
    void Finish();

    IterationCount iterations_;
    int64_t startTicks_ = 0;
    bool running_ = false;
    double realSeconds_ = 0;
    double manualSeconds_ = 0;
    bool error_ = false;
    std::string errorMessage_;
};

class Benchmark {
public:
    Benchmark(std::string name, std::function<void(State&)> fn) : name_(std::move(name)), fn_(std::move(fn)) {}
    Benchmark* Unit(TimeUnit unit) {
        unit_ = unit;
        return this;
    }
    Benchmark* UseManualTime() {
        manualTime_ = true;
        return this;
    }
    Benchmark* Iterations(IterationCount n) {
        iterations_ = n;
        return this;
    }
    Benchmark* MinTime(double seconds) {
        minTime_ = seconds;
        return this;
    }
    Benchmark* Repetitions(int n) {
        repetitions_ = n;
        return this;
    }
    Benchmark* ComputeStatistics(const std::string& name, StatisticsFunc* statistic, StatisticUnit unit = kTime) {
        statistics_.push_back(Statistic{name, statistic, unit});
        return this;
    }

    // Read by the runner.
    struct Statistic {
        std::string name;
        StatisticsFunc* compute;
        StatisticUnit unit;
    };
    const std::string& name() const { return name_; }
    void Run(State& state) const { fn_(state); }
    TimeUnit unit() const { return unit_; }
    bool manualTime() const { return manualTime_; }
    IterationCount iterations() const { return iterations_; }
    double minTime() const { return minTime_; }  // 0: the flag's
    int repetitions() const { return repetitions_; }  // 0: the flag's
    const std::vector<Statistic>& statistics() const { return statistics_; }

private:
    std::string name_;
    std::function<void(State&)> fn_;
    TimeUnit unit_ = kNanosecond;
    bool manualTime_ = false;
    IterationCount iterations_ = 0;
    double minTime_ = 0;
    int repetitions_ = 0;
    std::vector<Statistic> statistics_;
};

namespace internal {
using Benchmark = benchmark::Benchmark;  // where Google Benchmark declares it
Benchmark* Register(Benchmark* benchmark);
}  // namespace internal

template <class Fn, class... Args>
Benchmark* RegisterBenchmark(const char* name, Fn&& fn, Args&&... args) {
    typename std::decay<Fn>::type call = fn;
    return internal::Register(new Benchmark(name, [=](State& state) { call(state, args...); }));
}

class BenchmarkReporter {
public:
    struct Run {
        enum RunType { RT_Iteration, RT_Aggregate };
        struct Name {
            std::string function_name;
            std::string str() const { return function_name; }
        };
        Name run_name;
        RunType run_type = RT_Iteration;
        std::string aggregate_name;
        StatisticUnit aggregate_unit = kTime;
        bool error_occurred = false;
        std::string error_message;
        IterationCount iterations = 1;
        int64_t repetitions = 1;
        TimeUnit time_unit = kNanosecond;
        double real_accumulated_time = 0;  // seconds, over `iterations`
        UserCounters counters;             // per iteration where kAvgIterations

        std::string benchmark_name() const {
            return run_type == RT_Aggregate ? run_name.str() + "_" + aggregate_name : run_name.str();
        }
        // Per iteration, in `time_unit` (a percentage as is).
        double GetAdjustedRealTime() const;
    };
    virtual ~BenchmarkReporter() {}
    virtual void ReportRuns(const std::vector<Run>& runs) = 0;
};

class ConsoleReporter : public BenchmarkReporter {
public:
    enum OutputOptions { OO_None = 0 };  // no colours: there are none anyway
    explicit ConsoleReporter(OutputOptions = OO_None) {}
    void ReportRuns(const std::vector<Run>& runs) override;
};

void Initialize(int* argc, char** argv);
bool ReportUnrecognizedArguments(int argc, char** argv);
size_t RunSpecifiedBenchmarks(BenchmarkReporter* reporter);
void Shutdown();

}  // namespace benchmark

#endif  // VANTU_BENCH_HARNESS_BENCHMARK_H
