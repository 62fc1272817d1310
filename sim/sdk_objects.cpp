#include "sdk_objects.h"

#include <cstring>
#include <new>
#include <vector>

#include "clock.h"

namespace vsim {
namespace {

// The pixels of one frame, shared by the frame a sense manager holds and the
// images taken from it.
struct FramePixels {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    std::vector<uint8_t> bytes;
};

class Image final : public PXCImage {
public:
    explicit Image(std::shared_ptr<const FramePixels> frame) : frame_(std::move(frame)) {}

    void QueryInfo(PXCImageInfo* info) override {
        if (!info) return;
        info->width = frame_->width;
        info->height = frame_->height;
        info->format = kPixelFormat;
        info->reserved = 0;
    }

    pxcStatus AcquireAccess(int32_t access, int32_t format, int32_t, PXCImageData* data) override {
        if (!data || access < 1 || access > 3 || format != kPixelFormat) return kStatusUnsupported;
        std::memset(data, 0, sizeof *data);
        data->format = kPixelFormat;
        data->pitches[0] = frame_->pitch;
        // Each frame has pixels of its own, so even write access touches no
        // other frame.
        data->planes[0] = const_cast<uint8_t*>(frame_->bytes.data());
        return pxc::kStatusNoError;
    }

    void ReleaseAccess(PXCImageData*) override {}

    void Release() override {
        if (references_.fetch_sub(1) == 1) delete this;
    }

private:
    ~Image() = default;

    std::atomic<int> references_{1};
    const std::shared_ptr<const FramePixels> frame_;
};

class SenseManager;

// The 3D segmentation module and its segmentation interface, in one object
// owned by its sense manager.
class Segmentation final : public PXCSegModule, public PXC3DSeg {
public:
    explicit Segmentation(SenseManager& owner) : owner_(owner) {}
    PXC3DSeg* QueryInterface(pxcUID id) override {
        return id == pxc::kSeg3DId ? static_cast<PXC3DSeg*>(this) : nullptr;
    }
    PXCImage* AcquireSegmentedImage() override;

private:
    SenseManager& owner_;
};

class SenseManager final : public PXCSenseManager {
public:
    SenseManager(const Settings& settings, std::shared_ptr<FrameSource> source)
        : source_(std::move(source)),
          clock_(settings.fps),
          nextNumber_(settings.firstFrame),
          segmentation_(*this) {}

    pxcStatus EnableModule(pxcUID id, const PXCModuleDesc* desc) override {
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
        if (state_ != State::kStreaming || held_) return kStatusWrongState;
        if (!clock_.WaitForFrame(timeout)) return kStatusTimeout;
        try {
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
        if (references_.fetch_sub(1) == 1) delete this;
    }

    // The segmented image of the frame held, or null when none is held.
    PXCImage* SegmentedImage() {
        if (!held_) return nullptr;
        return new (std::nothrow) Image(held_);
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
    Segmentation segmentation_;
};

PXCImage* Segmentation::AcquireSegmentedImage() { return owner_.SegmentedImage(); }

}  // namespace

Session::Session(const Settings& settings, std::shared_ptr<FrameSource> source)
    : settings_(settings), source_(std::move(source)) {}

pxcStatus Session::CreateSenseManager(const PXCImplDesc*, pxcUID iid, int32_t,
                                      PXCSenseManager** out) {
    if (!out || iid != pxc::kSenseManagerId) return kStatusUnsupported;
    SenseManager* senseManager = new (std::nothrow) SenseManager(settings_, source_);
    if (!senseManager) return kStatusDeviceFailed;
    *out = senseManager;
    return pxc::kStatusNoError;
}

void Session::Release() {
    if (references_.fetch_sub(1) == 1) delete this;
}

}  // namespace vsim
