// The OpenNI2 camera's runtime entry point. A session is always offered; it
// gives a sense manager only where OpenNI2 can be used (camera_objects.h).
#include <new>

#include "camera_objects.h"
#include "vantu_sdk_runtime.h"

namespace {

PXCSession* VTU_CALL CreateSession() { return new (std::nothrow) vtu_oni::CameraSession(); }

const VtuSdkRuntime kRuntime = {VTU_SDK_RUNTIME_ABI_VERSION, &CreateSession};

}  // namespace

VTU_SDK_RUNTIME_EXPORT const VtuSdkRuntime* VTU_CALL VtuSdkRuntimeEntry() { return &kRuntime; }
