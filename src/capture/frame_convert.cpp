// The frame step's conversion, one pass per row: every block of pixels is
// loaded once, stored into the packed buffer and, from the same registers,
// reduced to its fourth bytes for the mask.
//
// Why not a row memcpy followed by a gather loop: the gather then reads the
// row a second time, and the C library's memcpy of row-sized blocks slows
// down tenfold and more when the destination sits a few bytes past the
// source modulo 4 KiB, which the SDK's pitch and the packed buffer produce
// for some geometries. Plain vector loads and stores have neither cost.
//
// On x86 (SSE2 is the baseline of x86-64 and of 32-bit Windows; the build
// turns it on for this file on 32-bit x86) the rows run 16 pixels at a time
// with unaligned loads and stores, the last, partial block of a row being
// redone as the 16 pixels that end the row. Elsewhere the portable loop
// below does the same work four pixels at a time, in plain C++.
//
// The stores are ordinary ones, not non-temporal: the host reads the pixels
// and the mask right after delivery, and finds them in the cache. Streaming
// stores would save reading each destination line before writing it, which
// pays only where the destinations come from memory and nobody reads them
// soon; with the host's read after them they lose (the benchmark times both:
// kernel_read against kernel_nt_read, step_read against step_nt_read).
//
// CopyBytes is a plain block copy on the same terms, for the frame step's copy
// of the mask into its vector: there, too, the allocator may well place the
// vector a few bytes past the mask modulo 4 KiB.
//
// The loops keep the copy inside them: GCC 12 (native and mingw, -O2 and
// -O3) does not split it back into a memcpy call. Should a compiler start to,
// -fno-tree-loop-distribute-patterns on this file keeps them fused.
#include "frame_convert.h"

#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define VANTU_CONVERT_SSE2 1
#include <emmintrin.h>
#endif

namespace vtu {

namespace {

// How far right to shift the 32-bit word read from a pixel to bring its fourth
// byte down: 24 on little-endian machines, 0 on big-endian ones.
inline int FourthByteShift() {
    const uint32_t one = 1;
    uint8_t first;
    std::memcpy(&first, &one, 1);
    return first ? 24 : 0;
}

}  // namespace

bool ConvertSegmentedImagePortable(const uint8_t* plane, size_t pitch, size_t width,
                                   size_t height, uint8_t* pixels, uint8_t* mask) {
    const int shift = FourthByteShift();
    uint32_t seen = 0;
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* source = plane + y * pitch;
        uint8_t* pixelRow = pixels + y * width * 4;
        uint8_t* maskRow = mask + y * width;
        size_t x = 0;
        // Four pixels a step, their fourth bytes taken from the words already
        // loaded: read again from the row, they would wait on the stores just
        // made wherever source and destination share an offset modulo 4 KiB.
        for (; x + 4 <= width; x += 4) {
            uint32_t words[4];
            std::memcpy(words, source + 4 * x, 16);
            std::memcpy(pixelRow + 4 * x, words, 16);
            for (size_t i = 0; i < 4; ++i) {
                const uint8_t a = uint8_t(words[i] >> shift);
                maskRow[x + i] = a;
                seen |= a;
            }
        }
        for (; x < width; ++x) {
            uint32_t word;
            std::memcpy(&word, source + 4 * x, 4);
            std::memcpy(pixelRow + 4 * x, &word, 4);
            const uint8_t a = uint8_t(word >> shift);
            maskRow[x] = a;
            seen |= a;
        }
    }
    return seen != 0;
}

#if defined(VANTU_CONVERT_SSE2)

namespace {

// Copies the 16 pixels at `source` to `pixels`, writes their 16 fourth bytes
// to `mask` and returns those bytes.
inline __m128i Convert16(const uint8_t* source, uint8_t* pixels, uint8_t* mask) {
    const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
    const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 16));
    const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 32));
    const __m128i p3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels), p0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 16), p1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 32), p2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(pixels + 48), p3);
    // Each 32-bit lane shifted right by 24 holds its fourth byte as 0..255,
    // which both saturating packs (32 to 16 bits, 16 to 8 bits) keep as is.
    const __m128i low = _mm_packs_epi32(_mm_srli_epi32(p0, 24), _mm_srli_epi32(p1, 24));
    const __m128i high = _mm_packs_epi32(_mm_srli_epi32(p2, 24), _mm_srli_epi32(p3, 24));
    const __m128i fourth = _mm_packus_epi16(low, high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(mask), fourth);
    return fourth;
}

}  // namespace

bool ConvertUsesSse2() { return true; }

void CopyBytes(uint8_t* destination, const uint8_t* source, size_t bytes) {
    if (bytes < 16) {
        if (bytes) std::memcpy(destination, source, bytes);
        return;
    }
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 16));
        const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 32));
        const __m128i b3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), b0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i + 16), b1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i + 32), b2);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i + 48), b3);
    }
    for (; i + 16 <= bytes; i += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
    }
    if (i < bytes) {
        // The last 16 bytes, overlapping those just copied.
        i = bytes - 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i)));
    }
}

bool ConvertSegmentedImage(const uint8_t* plane, size_t pitch, size_t width, size_t height,
                           uint8_t* pixels, uint8_t* mask) {
    // Rows narrower than one block have nothing to vectorise.
    if (width < 16) return ConvertSegmentedImagePortable(plane, pitch, width, height, pixels, mask);
    __m128i seen = _mm_setzero_si128();
    for (size_t y = 0; y < height; ++y) {
        const uint8_t* source = plane + y * pitch;
        uint8_t* pixelRow = pixels + y * width * 4;
        uint8_t* maskRow = mask + y * width;
        size_t x = 0;
        for (; x + 16 <= width; x += 16) {
            seen = _mm_or_si128(seen, Convert16(source + 4 * x, pixelRow + 4 * x, maskRow + x));
        }
        if (x < width) {
            // The row's last 16 pixels, overlapping the block before: those
            // bytes are written twice with the same values.
            x = width - 16;
            seen = _mm_or_si128(seen, Convert16(source + 4 * x, pixelRow + 4 * x, maskRow + x));
        }
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(seen, _mm_setzero_si128())) != 0xFFFF;
}

#else

bool ConvertUsesSse2() { return false; }

void CopyBytes(uint8_t* destination, const uint8_t* source, size_t bytes) {
    if (bytes) std::memcpy(destination, source, bytes);
}

bool ConvertSegmentedImage(const uint8_t* plane, size_t pitch, size_t width, size_t height,
                           uint8_t* pixels, uint8_t* mask) {
    return ConvertSegmentedImagePortable(plane, pitch, width, height, pixels, mask);
}

#endif

}  // namespace vtu
