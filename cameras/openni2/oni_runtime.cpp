/*
 * Initialises OpenNI2 once per process on top of OpenLibrary and turns its error text into a clean
 * string. Callers get the function table only after oniInitialize has succeeded.
 */
#include "oni_runtime.h"

#include <mutex>

#include "oni_library.h"

namespace vtu_oni {
namespace {

std::mutex g_mutex;
bool g_initialised = false;  // guarded by g_mutex; never false again once true

}  // namespace

const Api* InitialisedOpenNI2(std::string* error) noexcept {
    try {
        const Api* api = OpenLibrary(error);
        if (!api) return nullptr;
        // Taken after OpenLibrary has released its own lock, so the two are never held together.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_initialised) return api;
        if (api->oniInitialize(kApiVersion) != kStatusOk) {
            *error = "OpenNI2 cannot be used: it would not initialise";
            // Copied before oniShutdown below, which could change the text.
            const std::string reason = LastError(*api);
            if (!reason.empty()) *error += " (" + reason + ")";
            *error += "; are its drivers installed beside it, in OpenNI2/Drivers?";
            // A refused initialisation counts all the same.
            api->oniShutdown();
            return nullptr;
        }
        g_initialised = true;
        return api;
    } catch (...) {
        return nullptr;
    }
}

// Text of nothing but white space gives "", so InitialisedOpenNI2 adds no empty brackets.
std::string LastError(const Api& api) {
    const char* text = api.oniGetExtendedError();
    const std::string reason = text ? text : "";
    const size_t first = reason.find_first_not_of(" \t\r\n");
    const size_t last = reason.find_last_not_of(" \t\r\n");
    return first == std::string::npos ? std::string() : reason.substr(first, last - first + 1);
}

}  // namespace vtu_oni
