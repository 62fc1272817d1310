#include "report.h"

#include <cstdio>
#include <mutex>
#include <set>

namespace vsim {
namespace {

std::mutex g_mutex;
std::set<std::string> g_reported;  // guarded by g_mutex

void WriteLines(const std::string& message, const char* who) {
    size_t start = 0;
    for (;;) {
        const size_t end = message.find('\n', start);
        const std::string line = message.substr(start, end == std::string::npos ? end : end - start);
        std::fprintf(stderr, "%s: %s\n", who, line.c_str());
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::fflush(stderr);
}

}  // namespace

void Report(const std::string& message, const char* who) {
    std::lock_guard<std::mutex> lock(g_mutex);
    try {
        WriteLines(message, who);
    } catch (...) {
        // Without memory for a line, the message is lost.
    }
}

void ReportOnce(const std::string& message, const char* who) {
    std::lock_guard<std::mutex> lock(g_mutex);
    try {
        if (!g_reported.insert(std::string(who) + ": " + message).second) return;
    } catch (...) {
        // Without memory to remember it, the message is simply written again.
    }
    try {
        WriteLines(message, who);
    } catch (...) {
    }
}

}  // namespace vsim
