// The benchmark's own floors: loops of plain SSE2 loads and stores, 64 bytes
// a step, the same code compiled into every target, so that a ratio to them
// means the same natively and under Wine (the C library's memcpy does not:
// glibc's and the Windows C runtime's differ by a third at 1080p).
//
// The copies and the write stream want 16-byte aligned pointers and a
// multiple of 64 bytes, and abort otherwise: the benchmark's buffers are
// page-aligned and its sizes multiples of 64. The read stream takes any.
#ifndef VANTU_BENCH_FLOOR_LOOPS_H
#define VANTU_BENCH_FLOOR_LOOPS_H

#include <cstddef>
#include <cstdint>

namespace bench {

// A copy through the cache: ordinary stores, as a conversion makes them.
void PlainCopy(uint8_t* destination, const uint8_t* source, size_t bytes);

// A copy whose stores go round the cache (non-temporal): from memory, the
// fastest copy there is, as it does not read the destination first.
void StreamingCopy(uint8_t* destination, const uint8_t* source, size_t bytes);

// Reads every byte once; returns their OR, so that the reads cannot be left out.
uint8_t ReadStream(const uint8_t* source, size_t bytes);

// Writes zeros over every byte with non-temporal stores.
void WriteStream(uint8_t* destination, size_t bytes);

}  // namespace bench

#endif  // VANTU_BENCH_FLOOR_LOOPS_H
