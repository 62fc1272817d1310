/*
 * Builds a fresh Settings from the environment on each call, leaving the default wherever a
 * variable is unset, empty or unusable, while ComplainOnce remembers what it has said so that
 * repeated reads do not repeat a complaint.
 */
#include "settings.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace standin {
namespace {

// The variable's value from the process environment itself (not the C
// runtime's copy, which a test's SetEnvironmentVariable does not reach).
bool Read(const char* name, std::string* value) {
    char buffer[1024];
    const DWORD length = GetEnvironmentVariableA(name, buffer, sizeof buffer);
    // A value that does not fit makes the call return the size it needs, so text of 1024
    // characters or more counts as unset, as an empty value does.
    if (length == 0 || length >= sizeof buffer) return false;
    value->assign(buffer, length);
    return true;
}

}  // namespace

void ComplainOnce(const std::string& text) {
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> lock(mutex);
    if (told.insert(text).second) std::fprintf(stderr, "vantu OpenNI2 stand-in: %s\n", text.c_str());
}

Settings ReadSettings() {
    Settings s;
    std::string text;
    if (Read("VANTU_SYNTH_DEVICE", &text)) s.listed = text == "none" ? std::string() : text;
    if (Read("VANTU_STANDIN_CLOCK", &text)) {
        if (text == "free") {
            s.freeClock = true;
        } else {
            ComplainOnce("VANTU_STANDIN_CLOCK=\"" + text + "\" is not \"free\"; the clock runs with time");
        }
    }
    if (Read("VANTU_STANDIN_LOOP", &text)) {
        char* end = nullptr;
        const long loop = std::strtol(text.c_str(), &end, 10);
        // strtol stops at the first character it cannot use, so "8x" leaves *end at 'x' and is
        // refused.
        if (*end == '\0' && loop >= 1 && loop <= 64) {
            s.loop = int(loop);
        } else {
            ComplainOnce("VANTU_STANDIN_LOOP=\"" + text + "\" is not a frame count from 1 to 64; every frame is rendered");
        }
    }
    return s;
}

}  // namespace standin
