// The contract between the vantu library and an SDK runtime module.
//
// A runtime module is a shared library named "vantu_sdk_runtime.dll" on
// Windows and "libvantu_sdk_runtime.so" elsewhere, placed in the folder that
// holds the vantu library. It exports one C function, VtuSdkRuntimeEntry,
// which returns a description of the runtime: the version of this contract it
// speaks and how to create a session. The library refuses a runtime whose
// version differs from its own, exactly as if none were installed.
//
// Objects cross the boundary as the abstract classes of pxc.h, so a runtime is
// built with the same C++ toolchain family as the library.
#ifndef VANTU_SDK_RUNTIME_ABI_H
#define VANTU_SDK_RUNTIME_ABI_H

#include <cstdint>

#include "pxc.h"

#define VTU_SDK_RUNTIME_BASENAME "vantu_sdk_runtime"
#define VTU_SDK_RUNTIME_ENTRY_NAME "VtuSdkRuntimeEntry"

namespace vtu {
namespace sdk {
constexpr uint32_t kRuntimeAbiVersion = 1;
}  // namespace sdk
}  // namespace vtu

extern "C" {

struct VtuSdkRuntime {
    // Must equal vtu::sdk::kRuntimeAbiVersion.
    uint32_t abiVersion;
    // A new session (one reference, given back with Release), or null when
    // the runtime has no camera to offer. Called from any thread.
    PXCSession* (*createSession)();
};

typedef const VtuSdkRuntime* (*VtuSdkRuntimeEntryFn)();

}  // extern "C"

// For runtime modules: marks the entry point for export.
#if defined(_WIN32)
#define VTU_SDK_RUNTIME_EXPORT extern "C" __declspec(dllexport)
#else
#define VTU_SDK_RUNTIME_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#endif  // VANTU_SDK_RUNTIME_ABI_H
