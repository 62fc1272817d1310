// The conversion at the heart of the frame step: packed pixels and a mask of
// fourth bytes, in one pass over the image.
#ifndef VANTU_CAPTURE_FRAME_CONVERT_H
#define VANTU_CAPTURE_FRAME_CONVERT_H

#include <cstddef>
#include <cstdint>

namespace vtu {

// Copies `height` rows of `width` 4-byte pixels from `plane` (rows `pitch`
// bytes apart, pitch >= width * 4) into `pixels` packed (rows width * 4 bytes
// apart), and writes each pixel's fourth byte into `mask` (row-major, one byte
// a pixel). Each row is read once. Returns whether any fourth byte is not 0.
//
// No alignment is required of any pointer or of `pitch`. The destinations
// must not overlap the plane; nothing outside width * height * 4 bytes of
// `pixels` and width * height bytes of `mask` is written, and nothing of a
// source row past its width * 4 bytes is read.
bool ConvertSegmentedImage(const uint8_t* plane, size_t pitch, size_t width, size_t height,
                           uint8_t* pixels, uint8_t* mask);

// The same conversion, with the same contract, in plain C++ with no vector
// instructions: what ConvertSegmentedImage runs on machines without SSE2, and
// for images narrower than its 16-pixel block.
// Declared here so that tests and the benchmark reach it on every machine.
bool ConvertSegmentedImagePortable(const uint8_t* plane, size_t pitch, size_t width,
                                   size_t height, uint8_t* pixels, uint8_t* mask);

// Whether ConvertSegmentedImage and CopyBytes were built with their SSE2
// blocks (on x86, 32- and 64-bit) rather than as the portable loop and memcpy.
bool ConvertUsesSse2();

// Copies `bytes` bytes from `source` to `destination` (not overlapping), as
// memcpy does, but with plain vector loads and stores where there are SSE2:
// unlike the C library's memcpy it does not slow down tenfold when the
// destination sits a few bytes past the source modulo 4 KiB. Elsewhere it is
// memcpy. With `bytes` 0 nothing is touched (either pointer may be null).
void CopyBytes(uint8_t* destination, const uint8_t* source, size_t bytes);

}  // namespace vtu

#endif  // VANTU_CAPTURE_FRAME_CONVERT_H
