// PXCSession::CreateInstance: the only way into the SDK.
//
// The runtime module is looked for beside the vantu library only (see
// platform/module.h). Once a usable runtime has been found it stays loaded for
// the life of the process; while none is found, every call looks again, so a
// runtime installed later is picked up. A module without the entry point, one
// whose entry point throws, or one that speaks another contract version or
// offers no session factory, is unloaded and treated as absent.
#include "runtime_loader.h"

#include <atomic>

#include "../platform/module.h"
#include "../platform/static_lock.h"
#include "vantu_sdk_runtime.h"

namespace vtu {
namespace sdk {
namespace {

std::atomic<SessionFactory> g_testFactory{nullptr};

// Constant-initialised, so that loading the library runs no code of its own.
// It is held while the OS loader runs the module's initialisation, which is
// safe: only this function takes it, and nothing run by the OS loader can
// reach it, since the library has no initialisation code of its own and a
// module whose initialisation called the library's exports would break the
// platform's rules for code run by the loader.
platform::StaticLock g_loadLock;
SessionFactory g_runtimeFactory = nullptr;  // guarded by g_loadLock

// The module's record, or null when its entry point throws (what this
// library's C++ runtime can catch: an i686 Windows module's exception ends
// the process in that module's own runtime). The exception is gone, its
// destruction in the module's code included, before the module is unloaded.
const VtuSdkRuntime* CallEntry(VtuSdkRuntimeEntryFn entry) noexcept {
    try {
        return entry();
    } catch (...) {
        return nullptr;
    }
}

SessionFactory RuntimeFactory() {
    platform::StaticLockGuard lock(g_loadLock);
    if (g_runtimeFactory) return g_runtimeFactory;
    platform::ModuleHandle module = platform::LoadModuleBesideLibrary(VTU_SDK_RUNTIME_BASENAME);
    if (!module) return nullptr;
    auto entry = reinterpret_cast<VtuSdkRuntimeEntryFn>(
        platform::FindModuleSymbol(module, VTU_SDK_RUNTIME_ENTRY_NAME));
    const VtuSdkRuntime* runtime = entry ? CallEntry(entry) : nullptr;
    if (!runtime || runtime->abiVersion != VTU_SDK_RUNTIME_ABI_VERSION || !runtime->createSession) {
        platform::UnloadModule(module);
        return nullptr;
    }
    // The module is kept loaded from here on: sessions and their objects
    // live in its code.
    g_runtimeFactory = runtime->createSession;
    return g_runtimeFactory;
}

}  // namespace

void InstallSessionFactoryForTesting(SessionFactory factory) { g_testFactory.store(factory); }

}  // namespace sdk
}  // namespace vtu

PXCSession* PXCSession::CreateInstance() {
    try {
        vtu::sdk::SessionFactory factory = vtu::sdk::g_testFactory.load();
        if (!factory) factory = vtu::sdk::RuntimeFactory();
        return factory ? factory() : nullptr;
    } catch (...) {
        return nullptr;
    }
}
