// The counting operator new of alloc_fault.h. Every block carries a header
// with the number of the armed run that counted it (0: not counted), so that
// freeing it is tallied for that run only.
#include "alloc_fault.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace alloc_fault {
namespace {

std::atomic<bool> g_armed{false};
std::atomic<long> g_counter{0};
std::atomic<long> g_failAt{0};
std::atomic<bool> g_failed{false};
std::atomic<long> g_alive{0};
std::atomic<long> g_run{0};

// The returned pointer is the malloc address plus this size, so a full maximum alignment keeps it
// fit for ordinary types.
constexpr size_t kHeader = alignof(std::max_align_t);

void* Allocate(size_t size) noexcept {
    long run = 0;
    if (g_armed.load() && detail::exemptDepth == 0) {
        const long number = ++g_counter;
        // Numbers start at 1 and match once: after Arm(3) the third counted allocation fails, the
        // fourth succeeds, and the failed one stays in the count.
        if (number == g_failAt.load()) {
            g_failed.store(true);
            return nullptr;
        }
        run = g_run.load();
    }
    // A zero-size request still gets one byte past the header.
    auto* block = static_cast<unsigned char*>(std::malloc(kHeader + (size ? size : 1)));
    if (!block) return nullptr;
    *reinterpret_cast<long*>(block) = run;
    if (run != 0) ++g_alive;
    return block + kHeader;
}

void Free(void* p) noexcept {
    if (!p) return;
    unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
    const long run = *reinterpret_cast<long*>(block);
    // Blocks counted in an earlier run are skipped, because Arm has since zeroed g_alive and they
    // would push it below zero. Neither g_armed nor an Exempt scope matters here.
    if (run != 0 && run == g_run.load()) --g_alive;
    std::free(block);
}

void* AllocateOrThrow(size_t size) {
    void* p = Allocate(size);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

void Arm(long failAt) {
    g_counter.store(0);
    g_failed.store(false);
    g_alive.store(0);
    // The first run is 1, so 0 stays free to mark uncounted blocks.
    ++g_run;
    g_failAt.store(failAt);
    // Set last, so that a thread that sees it armed also sees the reset counters and the new
    // g_failAt.
    g_armed.store(true);
}

Tally Disarm() {
    // g_run keeps its value, so later frees of this run's blocks still lower Alive().
    g_armed.store(false);
    Tally tally;
    tally.counted = g_counter.load();
    tally.failed = g_failed.load();
    return tally;
}

bool Reached() { return g_failed.load(); }

long Alive() { return g_alive.load(); }

}  // namespace alloc_fault

void* operator new(size_t size) { return alloc_fault::AllocateOrThrow(size); }
void* operator new[](size_t size) { return alloc_fault::AllocateOrThrow(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return alloc_fault::Allocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return alloc_fault::Allocate(size); }
// Every delete form must go through Free, since the pointer lies past the start of the malloc
// block.
void operator delete(void* p) noexcept { alloc_fault::Free(p); }
void operator delete[](void* p) noexcept { alloc_fault::Free(p); }
void operator delete(void* p, size_t) noexcept { alloc_fault::Free(p); }
void operator delete[](void* p, size_t) noexcept { alloc_fault::Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { alloc_fault::Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { alloc_fault::Free(p); }
