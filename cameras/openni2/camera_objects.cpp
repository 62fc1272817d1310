/*
 * Turns the SDK calls of a host into work on an OniCamera. CreateSenseManager hands out a manager
 * bound to the resolved OpenNI2 functions; EnableModule must come before Init, Init opens the
 * device, and each AcquireFrame then has Step build one picture from a pair of frames, kept in
 * held_ until ReleaseFrame. The state only moves forward, from configuring to streaming to closed.
 * Losing the device leaves it at streaming with camera_ null, and Step goes through Reopen until
 * the device is back.
 */
#include "camera_objects.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "camera_report.h"
#include "oni_camera.h"
#include "oni_runtime.h"
#include "segmented_frame.h"
#include "segmented_image.h"
#include "settings.h"  // vsim::ReadEnvironment

namespace vtu_oni {
namespace {

// Statuses of the camera's own; only their sign means anything.
constexpr pxcStatus kStatusUnsupported = -2;   // an identifier or format it does not have
constexpr pxcStatus kStatusWrongState = -3;    // called before Init, after Close, or twice
constexpr pxcStatus kStatusTimeout = -4;       // no frame pair within the time-out
constexpr pxcStatus kStatusDeviceFailed = -5;  // the device cannot be used, or is gone

using Clock = std::chrono::steady_clock;

using vsim::FramePixels;

class SenseManager final : public PXCSenseManager {
public:
    // held_ is declared before segmentation_, so it is already constructed when it is passed here;
    // keep that order of the members.
    explicit SenseManager(const Api& api) : api_(api), segmentation_(held_) {}

    pxcStatus EnableModule(pxcUID id, const PXCModuleDesc* desc) override {
        if (id != pxc::kSeg3DId || (desc && desc->moduleIds[0] != pxc::kSeg3DId)) return kStatusUnsupported;
        if (state_ != State::kConfiguring) return kStatusWrongState;
        segmentationEnabled_ = true;
        return pxc::kStatusNoError;
    }

    pxcStatus Init(PXCSenseHandler*) override {
        if (state_ != State::kConfiguring) return kStatusWrongState;
        // A failure in here leaves the state at kConfiguring, so the caller may call Init again.
        try {
            vsim::ReadEnvironment(kDeviceVariable, &choice_.asked);
            std::string error;
            camera_ = OniCamera::Open(api_, &choice_, &error);
            if (!camera_) {
                Say(error);
                return kStatusDeviceFailed;
            }
            SayOnce("using " + choice_.uri);
        } catch (...) {
            return kStatusDeviceFailed;
        }
        state_ = State::kStreaming;
        return pxc::kStatusNoError;
    }

    pxcStatus AcquireFrame(bool, int32_t) override {
        // While a frame is held, no other is given until ReleaseFrame. A failed call leaves held_
        // empty, so the next try needs no ReleaseFrame first.
        if (state_ != State::kStreaming || held_) return kStatusWrongState;
        try {
            return Step();
        } catch (...) {
            return kStatusDeviceFailed;
        }
    }

    PXCSegModule* QueryModule(pxcUID id) override {
        return (id == pxc::kSeg3DId && segmentationEnabled_) ? &segmentation_ : nullptr;
    }

    void ReleaseFrame() override { held_.reset(); }

    void Close() override {
        held_.reset();
        camera_.reset();
        state_ = State::kClosed;
    }

    void Release() override {
        // fetch_sub returns the count before the subtraction, so 1 means that this was the last
        // reference.
        if (references_.fetch_sub(1) == 1) delete this;
    }

private:
    ~SenseManager() = default;

    pxcStatus Step() {
        if (!camera_ && !Reopen()) return kStatusDeviceFailed;
        // NextPair fills these only when it returns kPair, so both are null on the path below that
        // closes the camera; otherwise they go back to OpenNI2 when Step returns.
        FramePtr depth(nullptr, FrameRelease{&api_});
        FramePtr colour(nullptr, FrameRelease{&api_});
        const OniCamera::Wait wait = camera_->NextPair(kFrameWaitMs, &depth, &colour);
        if (wait != OniCamera::Wait::kPair) {
            ++failedWaits_;
            // A device no longer listed is closed at the first failed wait, others at the third in
            // a row. StillListed answers true for a recording, so there only the count decides:
            // three time-outs of 500 ms take about 1.5 s.
            if (!camera_->StillListed() || failedWaits_ >= kFailedWaitsBeforeReopen) {
                if (camera_->IsRecording()) {
                    Say(choice_.uri + " stopped giving frames (is it damaged?): every frame fails; opening it "
                        "again once a second");
                } else {
                    Say(choice_.uri + " is gone (unplugged?): every frame fails until it is back; looking for "
                        "it once a second");
                }
                camera_.reset();
                nextReopen_ = Clock::now() + std::chrono::milliseconds(kReopenIntervalMs);
            }
            return wait == OniCamera::Wait::kTimeout ? kStatusTimeout : kStatusDeviceFailed;
        }
        // Reset before Build, so a pair that cannot be built does not count towards closing the
        // device.
        failedWaits_ = 0;
        auto frame = std::make_shared<FramePixels>();
        std::string error;
        if (!builder_.Build(*depth, *colour, &frame->bytes, &error)) {
            SayOnce(choice_.uri + ": " + error);
            return kStatusDeviceFailed;
        }
        frame->width = colour->width;
        frame->height = colour->height;
        frame->pitch = colour->width * 4;
        held_ = std::move(frame);
        return pxc::kStatusNoError;
    }

    // Tries to open the device again, at most once every kReopenIntervalMs.
    bool Reopen() {
        const Clock::time_point now = Clock::now();
        if (now < nextReopen_) return false;
        // Set before the attempt, so that a failed one also holds the next back by a second.
        nextReopen_ = now + std::chrono::milliseconds(kReopenIntervalMs);
        std::string error;
        camera_ = OniCamera::Open(api_, &choice_, &error);
        if (!camera_) return false;
        Say(choice_.uri + " is back: frames resume");
        // The builder outlives the camera, so it is reset before the first pair from the device
        // just opened.
        builder_.Reset();
        failedWaits_ = 0;
        return true;
    }

    enum class State { kConfiguring, kStreaming, kClosed };

    std::atomic<int> references_{1};
    const Api& api_;
    State state_ = State::kConfiguring;
    bool segmentationEnabled_ = false;
    DeviceChoice choice_;
    std::unique_ptr<OniCamera> camera_;  // null while the device is gone
    Clock::time_point nextReopen_{};
    int failedWaits_ = 0;
    SegmentedFrameBuilder builder_;
    std::shared_ptr<const FramePixels> held_;
    vsim::Segmentation segmentation_;
};

}  // namespace

// Writes *out only on success; the caller then owns the new object's one reference and gives it up
// with Release.
pxcStatus CameraSession::CreateSenseManager(const PXCImplDesc*, pxcUID iid, int32_t, PXCSenseManager** out) {
    if (!out || iid != pxc::kSenseManagerId) return kStatusUnsupported;
    try {
        std::string error;
        const Api* api = InitialisedOpenNI2(&error);
        if (!api) {
            SayOnce(error);
            return kStatusDeviceFailed;
        }
        *out = new SenseManager(*api);
        return pxc::kStatusNoError;
    } catch (...) {
        return kStatusDeviceFailed;  // no memory for it
    }
}

void CameraSession::Release() {
    if (references_.fetch_sub(1) == 1) delete this;
}

}  // namespace vtu_oni
