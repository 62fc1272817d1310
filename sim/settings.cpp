/*
 * Builds the Settings from environment variables. ReadSettings starts from the struct's defaults,
 * and ReadNumber overwrites a field only when ReadEnvironment finds a value and ParseNumber
 * accepts it; a rejected value is reported and the default stays. The playback folder is taken as
 * it is, without a check.
 */
#include "settings.h"

#include <cstdlib>
#include <vector>

#include "report.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vsim {
namespace {

// A whole number from `low` to `high`, written in decimal digits only.
bool ParseNumber(const std::string& text, int64_t low, int64_t high, int64_t* out) {
    // Ten digits are enough for 2147483647, the largest limit used here, and even 9999999999 fits
    // in int64_t, so the loop cannot overflow. Leading zeros count towards the ten.
    if (text.empty() || text.size() > 10) return false;
    int64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    if (number < low || number > high) return false;
    *out = number;
    return true;
}

template <class T>
void ReadNumber(const char* name, int64_t low, int64_t high, T* field) {
    std::string text;
    if (!ReadEnvironment(name, &text)) return;
    int64_t number = 0;
    if (ParseNumber(text, low, high, &number)) {
        *field = static_cast<T>(number);
        return;
    }
    // The field has not been touched, so the message names the default that stays in force.
    ReportOnce(std::string(name) + "=\"" + text + "\" is not a whole number from " +
               std::to_string(low) + " to " + std::to_string(high) + "; using " +
               std::to_string(*field));
}

}  // namespace

// On Windows the process environment is asked directly: every module carries
// its own C runtime, whose copy of the environment a host's _putenv never
// reaches.
bool ReadEnvironment(const char* name, std::string* value) {
#if defined(_WIN32)
    std::wstring wideName;
    for (const char* c = name; *c; ++c) wideName.push_back(static_cast<wchar_t>(*c));
    std::vector<wchar_t> buffer(256);
    for (;;) {
        // On success the length leaves out the terminator; when the buffer is too small it
        // includes it. A value of 300 characters gives 301, the buffer grows to that, and the next
        // pass returns 300. Looping also covers a value that grows between two calls.
        const DWORD length =
            GetEnvironmentVariableW(wideName.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return false;  // unset, or set to nothing
        if (length < buffer.size()) {
            // This first call only measures the UTF-8 size; the second one writes the bytes.
            const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(length),
                                                  nullptr, 0, nullptr, nullptr);
            if (bytes <= 0) return false;
            value->assign(static_cast<size_t>(bytes), '\0');
            WideCharToMultiByte(CP_UTF8, 0, buffer.data(), static_cast<int>(length), &(*value)[0],
                                bytes, nullptr, nullptr);
            return true;
        }
        buffer.resize(length);  // the size it needs, terminator included
    }
#else
    const char* text = std::getenv(name);
    if (!text || !*text) return false;
    value->assign(text);
    return true;
#endif
}

Settings ReadSettings() {
    Settings settings;
    ReadNumber("VANTU_SIM_WIDTH", 16, 4096, &settings.width);
    ReadNumber("VANTU_SIM_HEIGHT", 16, 4096, &settings.height);
    ReadNumber("VANTU_SIM_FPS", 1, 1000, &settings.fps);
    ReadNumber("VANTU_SIM_FIRST_FRAME", 0, 2147483647, &settings.firstFrame);
    ReadEnvironment("VANTU_SIM_PLAYBACK", &settings.playbackFolder);
    return settings;
}

}  // namespace vsim
