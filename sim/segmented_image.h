// Segmented images as the runtime contract hands them out: 4-byte pixels
// with the segmentation in the fourth byte, each image keeping its frame's
// pixels alive on its own reference; and the 3D segmentation module that
// gives the image of the frame a sense manager holds. The simulated camera,
// the fault camera and the OpenNI2 camera serve their frames through them.
#ifndef VANTU_SIM_SEGMENTED_IMAGE_H
#define VANTU_SIM_SEGMENTED_IMAGE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "vantu_sdk_runtime.h"

namespace vsim {

// The pixels of one frame, shared by the frame a sense manager holds and the
// images taken from it.
struct FramePixels {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;  // bytes from one row to the next
    std::vector<uint8_t> bytes;
};

// A new image of `frame` (one reference), or null without memory. Access
// is given in pxc::kPixelFormatRgb32 only.
PXCImage* NewSegmentedImage(std::shared_ptr<const FramePixels> frame);

// The 3D segmentation module and its segmentation interface, in one object
// owned by its sense manager: the image it gives is of the frame in `held`
// (the sense manager's member), or null when none is held.
class Segmentation final : public PXCSegModule, public PXC3DSeg {
public:
    explicit Segmentation(const std::shared_ptr<const FramePixels>& held) : held_(held) {}
    PXC3DSeg* QueryInterface(pxcUID id) override {
        return id == pxc::kSeg3DId ? static_cast<PXC3DSeg*>(this) : nullptr;
    }
    PXCImage* AcquireSegmentedImage() override { return held_ ? NewSegmentedImage(held_) : nullptr; }

private:
    const std::shared_ptr<const FramePixels>& held_;
};

}  // namespace vsim

#endif  // VANTU_SIM_SEGMENTED_IMAGE_H
