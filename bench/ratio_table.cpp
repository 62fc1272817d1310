#include "ratio_table.h"

#include <cstdio>

namespace bench {

void RatioTable::ReportRuns(const std::vector<Run>& runs) {
    // The console shows what the tables use: medians, maxima and errors.
    std::vector<Run> shown;
    for (const Run& run : runs) {
        if (run.error_occurred || run.aggregate_name == "median" || run.aggregate_name == "max") shown.push_back(run);
    }
    if (!shown.empty()) benchmark::ConsoleReporter::ReportRuns(shown);
    for (const Run& run : runs) {
        if (run.run_type == Run::RT_Aggregate && !run.error_occurred) {
            results_[run.run_name.function_name][run.aggregate_name] = run.GetAdjustedRealTime();
        }
    }
}

double RatioTable::Get(const std::string& figure, const std::string& image, const char* statistic) const {
    auto found = results_.find(figure + "/" + image);
    if (found == results_.end()) return -1;
    auto value = found->second.find(statistic);
    return value == found->second.end() ? -1 : value->second;
}

void RatioTable::PrintRatios(const Setting& setting, const std::string& title, const std::string& anchor,
                             const std::vector<std::string>& candidates, bool cold, bool scalarOverKernel) const {
    std::vector<std::string> figures;
    for (const std::string& figure : candidates) {
        for (const Image& image : setting.images) {
            if (Get(figure, image.name) >= 0) {
                figures.push_back(figure);
                break;
            }
        }
    }
    if (figures.empty()) return;
    std::printf("\n%s\n", title.c_str());
    const bool ratio = scalarOverKernel;
    std::printf("%-17s %6s %7s %15s %6s", "image", "data", "MiB", (anchor + " us").c_str(), "GB/s");
    for (const std::string& figure : figures) std::printf(" %*s", int(figure.size() < 9 ? 9 : figure.size()), figure.c_str());
    if (ratio) std::printf(" %13s", "scalar/kernel");
    std::printf("\n");
    for (const Image& image : setting.images) {
        const double base = Get(anchor, image.name);
        if (base <= 0) continue;
        int width = 0, height = 0;
        std::sscanf(image.name.c_str(), "%dx%d", &width, &height);
        // Cold rows go round copies larger than the cache; the others reuse
        // their buffers, which stay in the cache where they fit.
        const size_t bytes = cold ? setting.coldBytes : image.workingSetBytes;
        const char* where = cold || setting.lastLevelCacheBytes == 0       ? (cold ? "memory" : "?")
                            : bytes <= setting.lastLevelCacheBytes ? "cache"
                                                                   : "memory";
        std::printf("%-17s %6s %7.1f %15.1f %6.1f", image.name.c_str(), where, double(bytes) / (1 << 20), base,
                    double(width) * height * 4 / base / 1e3);
        for (const std::string& figure : figures) {
            const int column = int(figure.size() < 9 ? 9 : figure.size());
            const double t = Get(figure, image.name);
            if (t >= 0) {
                std::printf(" %*.2fx", column - 1, t / base);
            } else {
                std::printf(" %*s", column, "-");
            }
        }
        const double k = Get(cold ? "kernel_cold" : "kernel", image.name);
        const double s = Get(cold ? "scalar_cold" : "scalar", image.name);
        if (ratio && k > 0 && s > 0) std::printf(" %12.2fx", s / k);
        std::printf("\n");
    }
}

void RatioTable::Print(const Setting& setting) const {
    std::printf("\nThe kernel: %s. The last-level cache: %.1f MiB. The allocator: %s; freed blocks of the "
                "step's sizes (probed): %s.\n",
                setting.kernel.c_str(), double(setting.lastLevelCacheBytes) / (1 << 20), setting.allocator.c_str(),
                setting.allocatorState.c_str());
    std::printf("Data: \"cache\" where the row's working set (MiB: the image, the pixels, the mask and its vector) "
                "fits the last-level cache, \"memory\" where it does not; figures in cache and from memory are "
                "not to be compared.\n");
    PrintRatios(setting, "Conversions, the same buffers every iteration; medians as multiples of the same run's memcpy",
                "memcpy",
                {"kernel", "portable", "scalar", "copy_fill", "yuv_kernel", "yuv_calls", "mask_memcpy", "mask_copy"},
                false, true);
    PrintRatios(setting,
                "Frame steps, allocating and freeing every frame (the allocator as above); medians as multiples of "
                "the same run's memcpy",
                "memcpy", {"step", "step_unsegmented", "step_written", "yuv_step", "alloc"}, false, false);
    PrintRatios(setting,
                "From memory, going round copies of " + std::to_string(setting.coldBytes >> 20) +
                    " MiB in all (MiB); medians as multiples of the same run's memcpy_cold",
                "memcpy_cold", {"kernel_cold", "scalar_cold", "copy_fill_cold"}, true, true);
    bool header = false;
    for (const Image& image : setting.images) {
        const double latency = Get("latency", image.name), stop = Get("stop", image.name);
        if (latency < 0 && stop < 0) continue;
        if (!header) {
            std::printf("\nWorker, in ms: delivery latency (AcquireFrame returned to OnEvent entered), and Stop "
                        "called right after a delivery\n%-17s %15s %11s %11s %11s\n",
                        "image", "latency median", "max", "stop median", "max");
            header = true;
        }
        std::printf("%-17s %15.3f %11.3f %11.1f %11.1f\n", image.name.c_str(), latency / 1e3,
                    Get("latency", image.name, "max") / 1e3, stop / 1e3, Get("stop", image.name, "max") / 1e3);
    }
}

}  // namespace bench
