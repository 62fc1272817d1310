/*
 * Writes to standard error under one mutex, first blanking any progress line, which is left
 * without a newline and so would run into the next text.
 */
#include "console.h"

#include <cstdio>
#include <mutex>

#if defined(_WIN32)
#include <io.h>
#define VANTU_DEMO_ISATTY(fd) _isatty(fd)
#define VANTU_DEMO_FILENO(f) _fileno(f)
#else
#include <unistd.h>
#define VANTU_DEMO_ISATTY(fd) isatty(fd)
#define VANTU_DEMO_FILENO(f) fileno(f)
#endif

namespace demo {
namespace {

std::mutex g_mutex;
size_t g_progressWidth = 0;  // characters of the progress line shown; guarded by g_mutex

// The caller must already hold g_mutex.
void ClearProgress() {
    if (g_progressWidth == 0) return;
    // Width 5 gives a return, five spaces and another return.
    std::fprintf(stderr, "\r%*s\r", int(g_progressWidth), "");
    g_progressWidth = 0;
}

}  // namespace

bool StderrIsTerminal() {
    // Asked once, on the first call; later calls reuse the answer.
    static const bool terminal = VANTU_DEMO_ISATTY(VANTU_DEMO_FILENO(stderr)) != 0;
    return terminal;
}

void ErrorLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_mutex);
    ClearProgress();
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void Progress(const std::string& text) {
    if (!StderrIsTerminal()) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    ClearProgress();
    std::fprintf(stderr, "%s", text.c_str());
    std::fflush(stderr);
    // Empty text leaves 0 here, so the next ClearProgress writes nothing.
    g_progressWidth = text.size();
}

void EndProgress() {
    std::lock_guard<std::mutex> lock(g_mutex);
    ClearProgress();
    std::fflush(stderr);
}

}  // namespace demo
