// The OpenNI2 camera's SDK objects: a session, its sense managers, the 3D
// segmentation module with its interface, and segmented images.
//
// A session is always given; its sense manager needs OpenNI2 initialised
// (oni_runtime.h), so a machine without a usable OpenNI2 gets none, and the
// probes answer false there. Init opens the
// device (VANTU_OPENNI2_DEVICE, or the first listed) and starts its streams.
// AcquireFrame waits at most kFrameWaitMs, whatever time-out it is given,
// for the newest pair of frames (oni_camera.h) and segments it
// (segmented_frame.h); a failed wait is a negative status. When the device
// is gone (no longer listed, or three waits in a row brought nothing) it is
// closed, and each later AcquireFrame fails at once but for an attempt, at
// most once every kReopenIntervalMs, to open the same device again; once it
// opens, frames come again. Sessions, sense managers and images are
// reference counted; one sense manager is driven by one thread at a time.
#ifndef VANTU_OPENNI2_CAMERA_OBJECTS_H
#define VANTU_OPENNI2_CAMERA_OBJECTS_H

#include <atomic>

#include "vantu_sdk_runtime.h"

namespace vtu_oni {

// The setting: a device URI or a .oni file's path; unset or empty, the first
// device OpenNI2 lists.
constexpr const char* kDeviceVariable = "VANTU_OPENNI2_DEVICE";

constexpr int kFrameWaitMs = 500;
constexpr int kReopenIntervalMs = 1000;
constexpr int kFailedWaitsBeforeReopen = 3;

class CameraSession final : public PXCSession {
public:
    pxcStatus CreateSenseManager(const PXCImplDesc* desc, pxcUID iid, int32_t reserved,
                                 PXCSenseManager** out) override;
    void Release() override;

private:
    ~CameraSession() = default;
    std::atomic<int> references_{1};
};

}  // namespace vtu_oni

#endif  // VANTU_OPENNI2_CAMERA_OBJECTS_H
