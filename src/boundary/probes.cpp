// The SDK availability probes: can the runtime hand out a sense manager?
// The answer is remembered: once a probe has succeeded, both flags stay true
// for the life of the process.
#include <atomic>

#include "vantu_sdk_runtime.h"
#include "vantu.h"

std::atomic<bool> g_bHasRSSDK{false};
std::atomic<bool> g_bEnvOK{false};

namespace {

// Opens a session of its own, asks it for a sense manager exactly as the
// session setup does, and gives everything back. Enables nothing.
void Probe() noexcept {
    PXCSession* session = PXCSession::CreateInstance();
    if (!session) return;
    PXCSenseManager* senseManager = nullptr;
    session->CreateSenseManager(nullptr, pxc::kSenseManagerId, 0, &senseManager);
    if (senseManager) {
        g_bHasRSSDK.store(true);
        g_bEnvOK.store(true);
        senseManager->Close();
        senseManager->Release();
    }
    session->Release();
}

}  // namespace

extern "C" VTU_API bool VTU_CALL VTU_HasRSSDK(void) {
    Probe();
    return g_bHasRSSDK.load();
}

extern "C" VTU_API bool VTU_CALL VTU_CheckEnv(void) {
    Probe();
    return g_bEnvOK.load();
}

extern "C" VTU_API bool VTU_CALL VTU_ResetCheckState(void) { return true; }
