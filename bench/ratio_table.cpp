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

void RatioTable::PrintRatios(const std::vector<std::string>& images, const std::string& anchor,
                             const std::vector<std::string>& candidates, const std::string& kernel,
                             const std::string& scalar) const {
    std::vector<std::string> figures;
    for (const std::string& figure : candidates) {
        for (const std::string& image : images) {
            if (Get(figure, image) >= 0) {
                figures.push_back(figure);
                break;
            }
        }
    }
    std::printf("%-17s %15s %6s", "image", (anchor + " us").c_str(), "GB/s");
    for (const std::string& figure : figures) std::printf(" %*s", int(figure.size() < 9 ? 9 : figure.size()), figure.c_str());
    std::printf(" %13s\n", "scalar/kernel");
    for (const std::string& image : images) {
        const double base = Get(anchor, image);
        if (base <= 0) continue;
        int width = 0, height = 0;
        std::sscanf(image.c_str(), "%dx%d", &width, &height);
        std::printf("%-17s %15.1f %6.1f", image.c_str(), base, double(width) * height * 4 / base / 1e3);
        for (const std::string& figure : figures) {
            const int column = int(figure.size() < 9 ? 9 : figure.size());
            const double t = Get(figure, image);
            if (t >= 0) {
                std::printf(" %*.2fx", column - 1, t / base);
            } else {
                std::printf(" %*s", column, "-");
            }
        }
        const double k = Get(kernel, image), s = Get(scalar, image);
        if (k > 0 && s > 0) std::printf(" %12.2fx", s / k);
        std::printf("\n");
    }
}

void RatioTable::Print(const std::vector<std::string>& images, const std::string& allocator) const {
    std::printf("\nMedians, %s; each figure as a multiple of the same run's memcpy\n", allocator.c_str());
    PrintRatios(images, "memcpy",
                {"kernel", "portable", "scalar", "copy_fill", "yuv_kernel", "step", "alloc", "lean_step", "yuv_step",
                 "mask_memcpy", "mask_copy"},
                "kernel", "scalar");
    bool cold = false;
    for (const std::string& image : images) cold = cold || Get("memcpy_cold", image) > 0;
    if (cold) {
        std::printf("\nFrom memory rather than cache: multiples of memcpy_cold\n");
        PrintRatios(images, "memcpy_cold", {"kernel_cold", "scalar_cold", "copy_fill_cold"}, "kernel_cold",
                    "scalar_cold");
    }
    bool header = false;
    for (const std::string& image : images) {
        const double latency = Get("latency", image), stop = Get("stop", image);
        if (latency < 0 && stop < 0) continue;
        if (!header) {
            std::printf("\nWorker, in ms: delivery latency (AcquireFrame returned to OnEvent entered), and Stop "
                        "called right after a delivery\n%-17s %15s %11s %11s %11s\n",
                        "image", "latency median", "max", "stop median", "max");
            header = true;
        }
        std::printf("%-17s %15.3f %11.3f %11.1f %11.1f\n", image.c_str(), latency / 1e3,
                    Get("latency", image, "max") / 1e3, stop / 1e3, Get("stop", image, "max") / 1e3);
    }
}

}  // namespace bench
