#include "frame_convert.h"

#include <cstring>

namespace vtu {

bool ConvertSegmentedImage(const uint8_t* plane, size_t pitch, size_t width, size_t height,
                           uint8_t* pixels, uint8_t* mask) {
    const size_t rowBytes = width * 4;
    uint8_t seen = 0;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* source = plane + y * pitch;
        uint8_t* maskRow = mask + y * width;
        // The block copy, then the gather while the row is still in cache.
        std::memcpy(pixels + y * rowBytes, source, rowBytes);
        for (size_t x = 0; x < width; ++x) {
            const uint8_t a = source[4 * x + 3];
            maskRow[x] = a;
            seen |= a;
        }
    }
    return seen != 0;
}

}  // namespace vtu
