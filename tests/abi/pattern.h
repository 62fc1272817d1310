// The image the Visual C++-ABI test runtime serves, and what a host checks
// it against: every byte follows from its position and the frame's number,
// so a host can check each frame byte for byte.
#ifndef VANTU_TESTS_ABI_PATTERN_H
#define VANTU_TESTS_ABI_PATTERN_H

#include <stdint.h>

namespace abi_pattern {

// Odd sides, so that no row is a whole number of 16-pixel blocks, and rows
// padded past width * 4 bytes.
constexpr int32_t kWidth = 37;
constexpr int32_t kHeight = 23;
constexpr int32_t kPitch = kWidth * 4 + 12;

// The environment variable through which a test chooses the runtime's
// behaviour for the sessions it creates from then on.
constexpr const char* kModeVariable = "VTU_ABI_RUNTIME_MODE";

// Byte `channel` (0..3) of pixel (x, y) of frame `number`. The fourth byte
// is the segmentation value: 255, 128 or 0, or 0 everywhere when the frame
// is unsegmented. Byte 0 of pixel (0, 0) is the frame's number.
inline uint8_t Byte(int32_t x, int32_t y, int32_t channel, uint32_t number, bool segmented) {
    const uint32_t n = number & 0xFF;
    switch (channel) {
        case 0: return static_cast<uint8_t>(uint32_t(x) * 7 + n);
        case 1: return static_cast<uint8_t>(uint32_t(y) * 5 + 1);
        case 2: return static_cast<uint8_t>((uint32_t(x) ^ uint32_t(y)) + n * 3);
        default:
            if (!segmented) return 0;
            if ((uint32_t(x + y) + n) % 4 == 0) return 255;
            return x % 5 == 0 ? 128 : 0;
    }
}

}  // namespace abi_pattern

#endif  // VANTU_TESTS_ABI_PATTERN_H
