// The segmented image of one pair of frames: the colour picture as 4-byte
// pixels B, G, R, mask (the contract's pixel format), the mask from the depth
// segmenter.
//
// Depth comes to the segmenter at the colour picture's size, in millimetres.
// Registered by the device, it already sees what the colour camera sees and
// is only scaled when its size differs. Otherwise it is laid onto the colour
// picture by the same scaling alone: the best mapping there is without the
// device's calibration, which leaves the parallax between the two lenses
// (the mask lies a few pixels to one side, more for nearer people).
#ifndef VANTU_OPENNI2_SEGMENTED_FRAME_H
#define VANTU_OPENNI2_SEGMENTED_FRAME_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "depth_segmenter.h"
#include "oni_api.h"

namespace vtu_oni {

// Depth in millimetres, `width` x `height`, each pixel the depth pixel at the
// same place of the picture scaled (nearest neighbour); tenths of millimetres
// are rounded down to millimetres. `depth` must be a valid depth frame.
// Throws std::bad_alloc when it cannot have its column table.
void MapDepth(const Frame& depth, int width, int height, uint16_t* out);

// The colour frame's R, G, B as B, G, R and the alpha byte, rows `pitch`
// bytes apart. `colour` must be a valid colour frame of that size.
void PackPixels(const Frame& colour, const uint8_t* alpha, uint8_t* out, size_t pitch);

// Whether a frame's fields describe pixels it holds: a size within limits,
// a known format, a row stride of at least one row's bytes and data enough.
// False with *error saying which.
bool CheckFrame(const Frame& frame, std::string* error);

class SegmentedFrameBuilder {
public:
    // The image of `depth` and `colour` into *pixels (packed rows,
    // colour width x height x 4 bytes). False, with *error, when either frame
    // is unusable. Throws nothing; without memory it returns false.
    bool Build(const Frame& depth, const Frame& colour, std::vector<uint8_t>* pixels, std::string* error) noexcept;

    // Forgets what the segmenter learned (the device was opened again).
    void Reset() { segmenter_.Reset(); }

private:
    vtu_seg::DepthSegmenter segmenter_;
    std::vector<uint16_t> depth_;
    std::vector<uint8_t> alpha_;
};

}  // namespace vtu_oni

#endif  // VANTU_OPENNI2_SEGMENTED_FRAME_H
