/*
 * Moves memory through SSE2 registers in steps of 64 bytes, to give speeds that conversions can be
 * measured against. Both copies are one template that differs only in its store instruction, so a
 * gap between their times comes from the store. The loops that need alignment check their
 * arguments first, and the non-temporal ones end with a fence.
 */
#include "floor_loops.h"

#include <emmintrin.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

void Require(const void* pointer, size_t bytes) {
    // Aligned loads and stores fault off a 16-byte boundary, and a partial last step would
    // overrun: 80 bytes are 5 vectors, but the step at i = 4 touches vectors 4 to 7.
    if (reinterpret_cast<uintptr_t>(pointer) % 16 == 0 && bytes % 64 == 0) return;
    std::fprintf(stderr, "bench: a floor loop wants 16-byte alignment and a multiple of 64 bytes\n");
    std::abort();
}

// The one loop of both copies: four aligned loads, four stores by `store`.
template <void (*store)(__m128i*, __m128i)>
void Copy(uint8_t* destination, const uint8_t* source, size_t bytes) {
    Require(destination, bytes);
    Require(source, bytes);
    auto* to = reinterpret_cast<__m128i*>(destination);
    const auto* from = reinterpret_cast<const __m128i*>(source);
    for (size_t i = 0; i < bytes / 16; i += 4) {
        const __m128i a = _mm_load_si128(from + i), b = _mm_load_si128(from + i + 1);
        const __m128i c = _mm_load_si128(from + i + 2), d = _mm_load_si128(from + i + 3);
        store(to + i, a);
        store(to + i + 1, b);
        store(to + i + 2, c);
        store(to + i + 3, d);
    }
}

void Store(__m128i* to, __m128i value) { _mm_store_si128(to, value); }
void Stream(__m128i* to, __m128i value) { _mm_stream_si128(to, value); }

}  // namespace

void PlainCopy(uint8_t* destination, const uint8_t* source, size_t bytes) {
    Copy<&Store>(destination, source, bytes);
}

void StreamingCopy(uint8_t* destination, const uint8_t* source, size_t bytes) {
    Copy<&Stream>(destination, source, bytes);
    // Non-temporal stores are weakly ordered; the fence puts them before any later store.
    _mm_sfence();
}

uint8_t ReadStream(const uint8_t* source, size_t bytes) {
    const auto* from = reinterpret_cast<const __m128i*>(source);
    // Four separate accumulators, so that no load's OR waits for its neighbour's in the same step.
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    // Counts 16-byte vectors in whole steps: 200 bytes give 12 vectors, or 192 bytes, and the byte
    // loop below reads the last 8.
    const size_t blocks = bytes / 64 * 4;
    for (size_t i = 0; i < blocks; i += 4) {
        a = _mm_or_si128(a, _mm_loadu_si128(from + i));
        b = _mm_or_si128(b, _mm_loadu_si128(from + i + 1));
        c = _mm_or_si128(c, _mm_loadu_si128(from + i + 2));
        d = _mm_or_si128(d, _mm_loadu_si128(from + i + 3));
    }
    const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    alignas(16) uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), all);
    uint8_t any = 0;
    for (uint8_t lane : lanes) any |= lane;
    for (size_t i = blocks * 16; i < bytes; ++i) any |= source[i];
    return any;
}

void WriteStream(uint8_t* destination, size_t bytes) {
    Require(destination, bytes);
    auto* to = reinterpret_cast<__m128i*>(destination);
    const __m128i zero = _mm_setzero_si128();
    for (size_t i = 0; i < bytes / 16; i += 4) {
        _mm_stream_si128(to + i, zero);
        _mm_stream_si128(to + i + 1, zero);
        _mm_stream_si128(to + i + 2, zero);
        _mm_stream_si128(to + i + 3, zero);
    }
    _mm_sfence();
}

}  // namespace bench
