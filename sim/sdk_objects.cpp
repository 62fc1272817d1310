/*
 * Answers the SDK's session and sense manager calls with frames drawn by a FrameSource. A session
 * hands its settings and source to each sense manager it creates, whose state only moves forward:
 * configuring, streaming, closed. While it streams, AcquireFrame renders one frame into held_, the
 * segmentation module makes images from that same member, and ReleaseFrame empties it for the next
 * frame.
 */
#include "sdk_objects.h"

#include <cstring>
#include <new>
#include <vector>

#include "clock.h"
#include "segmented_image.h"

namespace vsim {
namespace {

class SenseManager final : public PXCSenseManager {
public:
    SenseManager(const Settings& settings, std::shared_ptr<FrameSource> source)
        : source_(std::move(source)),
          clock_(settings.fps),
          nextNumber_(settings.firstFrame),
          segmentation_(held_) {}

    pxcStatus EnableModule(pxcUID id, const PXCModuleDesc* desc) override {
        // The descriptor is optional, but when given its first module identifier must match too.
        if (id != pxc::kSeg3DId || (desc && desc->moduleIds[0] != pxc::kSeg3DId)) {
            return kStatusUnsupported;
        }
        if (state_ != State::kConfiguring) return kStatusWrongState;
        segmentationEnabled_ = true;
        return pxc::kStatusNoError;
    }

    pxcStatus Init(PXCSenseHandler*) override {
        if (state_ != State::kConfiguring) return kStatusWrongState;
        state_ = State::kStreaming;
        clock_.Start();
        return pxc::kStatusNoError;
    }

    pxcStatus AcquireFrame(bool, int32_t timeout) override {
        // A second call without ReleaseFrame is refused before the clock is asked.
        if (state_ != State::kStreaming || held_) return kStatusWrongState;
        if (!clock_.WaitForFrame(timeout)) return kStatusTimeout;
        try {
            // The frame is filled as a local and moved into held_ only once rendered, so a failure
            // holds nothing and the next call tries the same number again.
            auto frame = std::make_shared<FramePixels>();
            frame->width = source_->Width();
            frame->height = source_->Height();
            frame->pitch = RowPitch(frame->width);
            frame->bytes.resize(size_t(frame->pitch) * size_t(frame->height));
            if (!source_->Render(nextNumber_, frame->bytes.data(), frame->pitch)) {
                return kStatusDeviceFailed;
            }
            held_ = std::move(frame);
        } catch (...) {
            return kStatusDeviceFailed;
        }
        // A session's frames are numbered one after the other, whatever the
        // ticks the caller missed: a run is reproducible frame by frame.
        ++nextNumber_;
        return pxc::kStatusNoError;
    }

    PXCSegModule* QueryModule(pxcUID id) override {
        return (id == pxc::kSeg3DId && segmentationEnabled_) ? &segmentation_ : nullptr;
    }

    void ReleaseFrame() override { held_.reset(); }

    void Close() override {
        held_.reset();
        state_ = State::kClosed;
    }

    void Release() override {
        // fetch_sub returns the count before the decrement, so 1 marks the last reference.
        if (references_.fetch_sub(1) == 1) delete this;
    }

private:
    ~SenseManager() = default;

    enum class State { kConfiguring, kStreaming, kClosed };

    std::atomic<int> references_{1};
    const std::shared_ptr<FrameSource> source_;
    FrameClock clock_;
    uint32_t nextNumber_;
    State state_ = State::kConfiguring;
    bool segmentationEnabled_ = false;
    std::shared_ptr<const FramePixels> held_;
    // Bound to held_ by reference, so it follows each acquire and release without being told.
    Segmentation segmentation_;
};

}  // namespace

Session::Session(const Settings& settings, std::shared_ptr<FrameSource> source)
    : settings_(settings), source_(std::move(source)) {}

pxcStatus Session::CreateSenseManager(const PXCImplDesc*, pxcUID iid, int32_t,
                                      PXCSenseManager** out) {
    if (!out || iid != pxc::kSenseManagerId) return kStatusUnsupported;
    // The sense manager shares ownership of the source, so it can outlive the session; its own
    // numbering starts at firstFrame.
    SenseManager* senseManager = new (std::nothrow) SenseManager(settings_, source_);
    if (!senseManager) return kStatusDeviceFailed;
    *out = senseManager;
    return pxc::kStatusNoError;
}

void Session::Release() {
    if (references_.fetch_sub(1) == 1) delete this;
}

}  // namespace vsim
