#include "segmented_image.h"

#include <atomic>
#include <cstring>
#include <new>

namespace vsim {
namespace {

// Statuses of the images' own; only their sign means anything.
constexpr pxcStatus kStatusUnsupported = -2;  // an access mode or format it does not have

class Image final : public PXCImage {
public:
    explicit Image(std::shared_ptr<const FramePixels> frame) : frame_(std::move(frame)) {}

    void QueryInfo(PXCImageInfo* info) override {
        if (!info) return;
        info->width = frame_->width;
        info->height = frame_->height;
        info->format = pxc::kPixelFormatRgb32;
        info->reserved = 0;
    }

    pxcStatus AcquireAccess(int32_t access, int32_t format, int32_t, PXCImageData* data) override {
        if (!data || access < 1 || access > 3 || format != pxc::kPixelFormatRgb32) return kStatusUnsupported;
        std::memset(data, 0, sizeof *data);
        data->format = pxc::kPixelFormatRgb32;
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

}  // namespace

PXCImage* NewSegmentedImage(std::shared_ptr<const FramePixels> frame) {
    return new (std::nothrow) Image(std::move(frame));
}

}  // namespace vsim
