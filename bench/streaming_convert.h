// A candidate for the frame step's kernel, measured beside the shipped one:
// the same conversion with non-temporal stores, which from memory save the
// read of each destination line before it is written, but leave the pixels
// out of the cache the host reads them from right after delivery.
#ifndef VANTU_BENCH_STREAMING_CONVERT_H
#define VANTU_BENCH_STREAMING_CONVERT_H

#include <cstddef>
#include <cstdint>

namespace bench {

// vtu::ConvertSegmentedImage's contract and result, with its stores
// non-temporal where `pixels` and `mask` are 16-byte aligned and `width` is
// a multiple of 16; elsewhere it is vtu::ConvertSegmentedImage.
bool ConvertSegmentedImageStreaming(const uint8_t* plane, size_t pitch, size_t width, size_t height,
                                    uint8_t* pixels, uint8_t* mask);

}  // namespace bench

#endif  // VANTU_BENCH_STREAMING_CONVERT_H
