// CaptureFrame: one pass of the worker's loop. Waits for a frame, takes its
// segmented image, converts it into packed pixels and a mask, and delivers
// both in one EVENT_FRAME.
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "../boundary/events.h"
#include "../boundary/log_hook.h"
#include "../boundary/log_lines.h"
#include "frame_convert.h"
#include "camera.h"

namespace {

using Buffer = std::unique_ptr<uint8_t[]>;

// A buffer of `bytes` (at least one byte, so that an empty image still has a
// valid address), or null when it cannot be had. Not zero-filled: the
// conversion, or the all-255 fill, writes every byte of the pixels and the
// mask before delivery, so zeros would only cost a second pass over both.
Buffer FrameBuffer(size_t bytes) { return Buffer(new (std::nothrow) uint8_t[bytes ? bytes : 1]); }

// Whether the frame step can represent an image of this geometry read through
// this access record: non-negative sides, a byte size that fits a signed
// 32-bit field, and plane data that covers every row.
bool Representable(int32_t width, int32_t height, const PXCImageData& data) {
    if (width < 0 || height < 0) return false;
    // width * height fits in 62 bits; times 4 it must fit a signed 32-bit field.
    if (int64_t{width} * height > std::numeric_limits<int32_t>::max() / 4) return false;
    if (width == 0 || height == 0) return true;
    return data.planes[0] != nullptr && data.pitches[0] >= int64_t{width} * 4;
}

static_assert(sizeof(std::vector<unsigned char>) == sizeof(VtuMaskView),
              "the mask's vector has the layout hosts read through VtuMaskView");

}  // namespace

bool Vantu::CaptureFrame() {
    if (!m_pPXCSenseManager || !m_pCallback) {
        vtu::WriteLog(vtu::log_lines::kNoSessionOrSink);
        return false;
    }
    if (m_pPXCSenseManager->AcquireFrame(false, -1) < 0) {
        vtu::RaiseEvent(m_pCallback, this, EVENT_CAMERA_ERROR);
        return false;
    }
    PXCSegModule* module = m_pPXCSenseManager->QueryModule(pxc::kSeg3DId);
    PXC3DSeg* segmentation = module ? module->QueryInterface(pxc::kSeg3DId) : nullptr;
    if (!segmentation) {
        m_pPXCSenseManager->ReleaseFrame();
        vtu::RaiseEvent(m_pCallback, this, EVENT_NO_IMAGE);
        return false;
    }
    PXCImage* image = segmentation->AcquireSegmentedImage();
    // The image holds its own reference: the frame goes at once.
    m_pPXCSenseManager->ReleaseFrame();
    if (!image) {
        vtu::RaiseEvent(m_pCallback, this, EVENT_NO_IMAGE);
        return false;
    }

    PXCImageInfo imageInfo{};
    image->QueryInfo(&imageInfo);
    const int32_t width = imageInfo.width;
    const int32_t height = imageInfo.height;

    PXCImageData data{};
    // Gives the image back on every path that does not deliver it.
    auto refuse = [&] {
        image->ReleaseAccess(&data);
        image->Release();
        vtu::RaiseEvent(m_pCallback, this, EVENT_NO_IMAGE);
        return false;
    };
    if (image->AcquireAccess(pxc::kAccessReadWrite, pxc::kPixelFormatRgb32, 0, &data) < 0) {
        return refuse();
    }
    if (!Representable(width, height, data)) return refuse();

    const size_t pixelCount = size_t(width) * size_t(height);
    Buffer mask = FrameBuffer(pixelCount);
    Buffer pixels = FrameBuffer(pixelCount * 4);
    if (!mask || !pixels) return refuse();

    // An empty image has no plane to read (it may well be null).
    const bool anySegmented =
        pixelCount != 0 && vtu::ConvertSegmentedImage(data.planes[0], size_t(data.pitches[0]),
                                                      size_t(width), size_t(height), pixels.get(),
                                                      mask.get());
    // Nothing segmented: the whole frame counts as foreground.
    if (!anySegmented) std::memset(mask.get(), 255, pixelCount);

    image->ReleaseAccess(&data);
    image->Release();

    FrameInfo info;
    info.kind = kFrameKind;
    info.pixels = pixels.get();
    info.size = static_cast<int32_t>(pixelCount * 4);
    info.width = width;
    info.height = height;

    // The library's own vector, whatever VtuMask names for a host; hosts of
    // another standard library read it through VtuMaskView.
    std::vector<unsigned char> maskVector;
    try {
        maskVector.resize(pixelCount);
    } catch (...) {
        vtu::RaiseEvent(m_pCallback, this, EVENT_NO_IMAGE);
        return false;
    }
    // Not memcpy: the vector's storage may sit a few bytes past the mask
    // modulo 4 KiB, where the C library's copy slows down tenfold.
    vtu::CopyBytes(maskVector.data(), mask.get(), pixelCount);

    vtu::RaiseEvent(m_pCallback, this, EVENT_FRAME,
                    static_cast<int64_t>(reinterpret_cast<intptr_t>(&info)),
                    static_cast<int64_t>(reinterpret_cast<intptr_t>(&maskVector)));
    // The buffers and the vector's storage are freed on return.
    return true;
}
