// Where the simulated camera's frames come from: the synthetic scene or a
// playback folder. A source writes frame number n into a camera plane of
// 4-byte pixels (B, G, R, segmentation) whose rows are `pitch` bytes apart.
#ifndef VANTU_SIM_FRAME_SOURCE_H
#define VANTU_SIM_FRAME_SOURCE_H

#include <cstdint>

namespace vsim {

// The pixel format the simulator serves (pxc::kPixelFormatRgb32).
constexpr int32_t kPixelFormat = 0x00010002;

// Row pitch of a camera plane: the row rounded up to 64 bytes, plus 64 more,
// as real camera images often carry. Always larger than width * 4.
inline int32_t RowPitch(int32_t width) { return (width * 4 + 63) / 64 * 64 + 64; }

// The value of the bytes past the end of each row's pixels.
constexpr uint8_t kPaddingByte = 0xEE;

class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual int32_t Width() const = 0;
    virtual int32_t Height() const = 0;
    // Writes frame `number` into `plane` (Height() rows of `pitch` bytes, the
    // padding included). False when the frame cannot be made. Safe to call
    // from several threads at once.
    virtual bool Render(uint32_t number, uint8_t* plane, int32_t pitch) = 0;
};

}  // namespace vsim

#endif  // VANTU_SIM_FRAME_SOURCE_H
