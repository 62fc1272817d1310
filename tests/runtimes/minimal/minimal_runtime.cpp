// The smallest runtime module: it allocates nothing, offers one session that
// lives as long as the module and has no camera (no sense manager). Built as
// the version the library speaks, as another version (which the library must
// refuse), and, for Windows, as a module that needs a DLL of its own
// (VANTU_RUNTIME_NEEDS_DEPENDENCY) to show where that DLL is taken from.
// The loader's tests build it with an entry point that throws
// (VANTU_RUNTIME_ENTRY_THROWS), that takes its time (VANTU_RUNTIME_SLOW_ENTRY)
// or whose record has no session factory (VANTU_RUNTIME_NO_FACTORY). Every
// build counts its entry point's calls (VtuMinimalRuntime_EntryCalls).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include "vantu_sdk_runtime.h"

#ifndef VANTU_RUNTIME_VERSION
#define VANTU_RUNTIME_VERSION VTU_SDK_RUNTIME_ABI_VERSION
#endif

#ifdef VANTU_RUNTIME_NEEDS_DEPENDENCY
extern "C" __declspec(dllimport) int VtuTestDependencyMark();
#endif

namespace {

class Session final : public PXCSession {
public:
    pxcStatus CreateSenseManager(const PXCImplDesc*, pxcUID, int32_t, PXCSenseManager**) override {
        return -1;
    }
    void Release() override {}
};

Session g_session;

[[maybe_unused]] PXCSession* VTU_CALL CreateSession() {
#ifdef VANTU_RUNTIME_NEEDS_DEPENDENCY
    // Calls into the dependency, so that the module cannot be loaded without it.
    if (VtuTestDependencyMark() == 0) return nullptr;
#endif
    return &g_session;
}

#ifdef VANTU_RUNTIME_NO_FACTORY
const VtuSdkRuntime kRuntime = {VANTU_RUNTIME_VERSION, nullptr};
#else
const VtuSdkRuntime kRuntime = {VANTU_RUNTIME_VERSION, &CreateSession};
#endif

std::atomic<int> g_entryCalls{0};

}  // namespace

VTU_SDK_RUNTIME_EXPORT const VtuSdkRuntime* VTU_CALL VtuSdkRuntimeEntry() {
    ++g_entryCalls;
#ifdef VANTU_RUNTIME_SLOW_ENTRY
    // Long enough for every probe racing this one to reach the loader.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
#endif
#ifdef VANTU_RUNTIME_ENTRY_THROWS
    throw std::runtime_error("the runtime cannot start");
#endif
    return &kRuntime;
}

VTU_SDK_RUNTIME_EXPORT int VTU_CALL VtuMinimalRuntime_EntryCalls() { return g_entryCalls.load(); }
