/*
 * Copies 4-byte pixels with streaming stores, gathers their fourth bytes into the mask, and
 * returns whether any of those was non-zero. Widths or destinations that do not suit aligned
 * 16-byte stores go to vtu::ConvertSegmentedImage. The source may be unaligned.
 */
#include "streaming_convert.h"

#include <emmintrin.h>

#include "../src/capture/frame_convert.h"

namespace bench {

bool ConvertSegmentedImageStreaming(const uint8_t* plane, size_t pitch, size_t width, size_t height,
                                    uint8_t* pixels, uint8_t* mask) {
    if (width % 16 != 0 || reinterpret_cast<uintptr_t>(pixels) % 16 != 0 ||
        reinterpret_cast<uintptr_t>(mask) % 16 != 0) {
        return vtu::ConvertSegmentedImage(plane, pitch, width, height, pixels, mask);
    }
    __m128i seen = _mm_setzero_si128();
    for (size_t y = 0; y < height; ++y) {
        const auto* source = reinterpret_cast<const __m128i*>(plane + y * pitch);
        auto* out = reinterpret_cast<__m128i*>(pixels + y * width * 4);
        auto* maskOut = reinterpret_cast<__m128i*>(mask + y * width);
        // 16 pixels a step: four blocks of four to the pixels, their fourth
        // bytes packed into one block of the mask.
        for (size_t block = 0; block < width / 16; ++block) {
            __m128i p[4];
            for (int i = 0; i < 4; ++i) {
                p[i] = _mm_loadu_si128(source + 4 * block + i);
                _mm_stream_si128(out + 4 * block + i, p[i]);
            }
            // The shift leaves 0 to 255 in each lane, so neither saturating pack changes a value,
            // and pixel order is kept.
            const __m128i low = _mm_packs_epi32(_mm_srli_epi32(p[0], 24), _mm_srli_epi32(p[1], 24));
            const __m128i high = _mm_packs_epi32(_mm_srli_epi32(p[2], 24), _mm_srli_epi32(p[3], 24));
            const __m128i fourth = _mm_packus_epi16(low, high);
            _mm_stream_si128(maskOut + block, fourth);
            seen = _mm_or_si128(seen, fourth);
        }
    }
    // Streaming stores are weakly ordered; the fence makes them visible before any later store,
    // such as one that hands over the frame.
    _mm_sfence();
    return _mm_movemask_epi8(_mm_cmpeq_epi8(seen, _mm_setzero_si128())) != 0xFFFF;
}

}  // namespace bench
