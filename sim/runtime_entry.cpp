// The simulated camera's runtime entry point. Each new session takes the
// settings of the moment; with a playback folder that offers no usable file,
// there is no camera and no session.
#include "open_session.h"
#include "vantu_sdk_runtime.h"

namespace {

PXCSession* VTU_CALL CreateSession() { return vsim::OpenSession(); }

const VtuSdkRuntime kRuntime = {VTU_SDK_RUNTIME_ABI_VERSION, &CreateSession};

}  // namespace

VTU_SDK_RUNTIME_EXPORT const VtuSdkRuntime* VTU_CALL VtuSdkRuntimeEntry() { return &kRuntime; }
