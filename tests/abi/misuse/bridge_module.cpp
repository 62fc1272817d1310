// What a bridge to the camera vendor's SDK may write against
// vantu_sdk_runtime.h: it includes the vendor's headers, whose names are the
// contract's names, and implements the contract's objects beside them. It
// must compile, warning-free, with every compiler a module is built with.
// Compiled only, never run.

// Stands in for the vendor's own declarations of the same names.
typedef enum { PXC_STATUS_NO_ERROR = 0, PXC_STATUS_ITEM_UNAVAILABLE = -3 } pxcStatus;
typedef int pxcUID;
class PXCSenseManager;
class PXCSession {
public:
    virtual pxcStatus QueryVersion(int* version) = 0;
    virtual PXCSenseManager* CreateSenseManager() = 0;
    static PXCSession* CreateInstance();
};

#define VTU_SDK_RUNTIME_NO_GLOBAL_NAMES
#include "vantu_sdk_runtime.h"

namespace {

// The contract's session, forwarding to the vendor's.
class BridgeSession final : public vtu_sdk::PXCSession {
public:
    vtu_sdk::pxcStatus CreateSenseManager(const vtu_sdk::PXCImplDesc*, vtu_sdk::pxcUID iid, int32_t,
                                          vtu_sdk::PXCSenseManager** out) override {
        *out = nullptr;
        if (iid != vtu_sdk::pxc::kSenseManagerId || !vendor) return -1;
        return vendor->CreateSenseManager() ? vtu_sdk::pxc::kStatusNoError : -1;
    }
    void Release() override {}
    ::PXCSession* vendor = nullptr;
};

BridgeSession g_session;

vtu_sdk::PXCSession* VTU_CALL CreateSession() {
    int version = 0;
    if (!g_session.vendor || g_session.vendor->QueryVersion(&version) != PXC_STATUS_NO_ERROR) return nullptr;
    return &g_session;
}

const VtuSdkRuntime kRuntime = {VTU_SDK_RUNTIME_ABI_VERSION, &CreateSession};

}  // namespace

VTU_SDK_RUNTIME_EXPORT const VtuSdkRuntime* VTU_CALL VtuSdkRuntimeEntry(void) { return &kRuntime; }
