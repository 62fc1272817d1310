#include "oni_runtime.h"

#include <mutex>
#include <new>

#include "oni_library.h"

namespace vtu_oni {
namespace {

std::mutex g_initMutex;  // oniInitialize and oniShutdown, one at a time

}  // namespace

std::shared_ptr<OniRuntime> OniRuntime::Acquire(std::string* error) noexcept {
    try {
        const Api* api = OpenLibrary(error);
        if (!api) return nullptr;
        std::shared_ptr<OniRuntime> runtime(new OniRuntime(*api));
        std::lock_guard<std::mutex> lock(g_initMutex);
        // A refused initialisation counts as one all the same: the
        // destructor's oniShutdown matches it.
        runtime->initialised_ = true;
        if (api->oniInitialize(kApiVersion) != kStatusOk) {
            *error = "OpenNI2 cannot be used: it would not initialise";
            const std::string reason = runtime->LastError();
            if (!reason.empty()) *error += " (" + reason + ")";
            *error += "; are its drivers installed beside it, in OpenNI2/Drivers?";
            return nullptr;
        }
        return runtime;
    } catch (...) {
        return nullptr;
    }
}

OniRuntime::~OniRuntime() {
    if (!initialised_) return;
    std::lock_guard<std::mutex> lock(g_initMutex);
    api_.oniShutdown();
}

std::string OniRuntime::LastError() const {
    const char* text = api_.oniGetExtendedError();
    std::string reason = text ? text : "";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    return reason;
}

}  // namespace vtu_oni
