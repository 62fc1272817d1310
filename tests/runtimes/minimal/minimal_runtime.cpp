// The smallest runtime module: it allocates nothing, offers one session that
// lives as long as the module and has no camera (no sense manager). Built as
// the version the library speaks, as another version (which the library must
// refuse), and, for Windows, as a module that needs a DLL of its own
// (VANTU_RUNTIME_NEEDS_DEPENDENCY) to show where that DLL is taken from.
#include <cstdint>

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

PXCSession* VTU_CALL CreateSession() {
#ifdef VANTU_RUNTIME_NEEDS_DEPENDENCY
    // Calls into the dependency, so that the module cannot be loaded without it.
    if (VtuTestDependencyMark() == 0) return nullptr;
#endif
    return &g_session;
}

const VtuSdkRuntime kRuntime = {VANTU_RUNTIME_VERSION, &CreateSession};

}  // namespace

VTU_SDK_RUNTIME_EXPORT const VtuSdkRuntime* VTU_CALL VtuSdkRuntimeEntry() { return &kRuntime; }
