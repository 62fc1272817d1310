#include "report.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace vsim {
namespace {

std::mutex g_mutex;
std::set<std::string> g_reported;  // guarded by g_mutex

void WriteLine(const std::string& message) {
    std::fprintf(stderr, "vantu sim: %s\n", message.c_str());
    std::fflush(stderr);
}

}  // namespace

void Report(const std::string& message) {
    std::lock_guard<std::mutex> lock(g_mutex);
    WriteLine(message);
}

void ReportOnce(const std::string& message) {
    std::lock_guard<std::mutex> lock(g_mutex);
    try {
        if (!g_reported.insert(message).second) return;
    } catch (...) {
        // Without memory to remember it, the line is simply written again.
    }
    WriteLine(message);
}

}  // namespace vsim
