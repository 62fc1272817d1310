// What the benchmark's figures depend on beyond the code measured, read from
// the system (or set, where it can be), so that every run says in which state
// it measured: the size of the last-level cache, what the allocator does with
// the frame step's blocks when they are freed, and how many page faults the
// process has taken.
#ifndef VANTU_BENCH_SYSTEM_STATE_H
#define VANTU_BENCH_SYSTEM_STATE_H

#include <cstddef>
#include <cstdint>

namespace bench {

// The largest data cache, in bytes; 0 when the system does not say.
size_t LastLevelCacheBytes();

// The two states the benchmark can put glibc's malloc in, first thing:
//   kReuse  what is freed is kept for the next allocation (no mmap, no
//           trimming): the steady state of a host whose heap serves every
//           frame from memory it already has;
//   kFresh  every block of 128 KiB or more is mapped afresh and unmapped
//           when freed, so each frame's buffers come with new pages and
//           their page faults (as 32-bit glibc does above 512 KiB).
// Without either, glibc adapts its thresholds to what was freed before, and
// a figure would depend on the figures that ran before it.
enum class Allocator { kReuse, kFresh };

// Puts the allocator in `state`; false where it cannot be told (not glibc:
// the Windows heap has no such setting).
bool SetAllocator(Allocator state);

// Whether a block of `bytes` from malloc goes back to the system when freed,
// so that the next block of that size comes with fresh pages: probed, not
// assumed, on the allocator as it has been set.
bool FreedBlockLeavesTheProcess(size_t bytes);

// The page faults the process has taken so far, minor and major: getrusage
// natively, the process memory counters (PageFaultCount) on Windows.
int64_t PageFaults();

// Whether PageFaults counts at all: probed by touching fresh pages. Wine, for
// one, may leave the Windows counter at 0.
bool PageFaultsCounted();

}  // namespace bench

#endif  // VANTU_BENCH_SYSTEM_STATE_H
