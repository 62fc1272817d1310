// The simulated camera's SDK objects: a session, its sense managers, the 3D
// segmentation module with its segmentation interface, and segmented images.
//
// Sessions, sense managers and images are reference counted and freed by
// their last Release. A sense manager streams after Init: AcquireFrame waits
// for a tick of its own clock and holds a freshly made frame until
// ReleaseFrame; each image keeps its frame's pixels alive on its own. One
// sense manager is driven by one thread at a time; different sessions and
// sense managers are independent and may run on different threads at once.
#ifndef VANTU_SIM_SDK_OBJECTS_H
#define VANTU_SIM_SDK_OBJECTS_H

#include <atomic>
#include <memory>

#include "frame_source.h"
#include "vantu_sdk_runtime.h"
#include "settings.h"

namespace vsim {

// Statuses of the simulator's own; only their sign means anything.
constexpr pxcStatus kStatusUnsupported = -2;   // an identifier or format it does not have
constexpr pxcStatus kStatusWrongState = -3;    // called before Init, after Close, or twice
constexpr pxcStatus kStatusTimeout = -4;       // no frame within the time-out
constexpr pxcStatus kStatusDeviceFailed = -5;  // the frame could not be made

class Session final : public PXCSession {
public:
    Session(const Settings& settings, std::shared_ptr<FrameSource> source);

    pxcStatus CreateSenseManager(const PXCImplDesc* desc, pxcUID iid, int32_t reserved,
                                 PXCSenseManager** out) override;
    void Release() override;

private:
    ~Session() = default;

    std::atomic<int> references_{1};
    const Settings settings_;
    const std::shared_ptr<FrameSource> source_;
};

}  // namespace vsim

#endif  // VANTU_SIM_SDK_OBJECTS_H
