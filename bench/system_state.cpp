/*
 * Answers questions about the machine and process the benchmarks run in, with one Windows and one
 * POSIX variant: the size of the outermost cache, whether freed memory goes back to the system,
 * and the page faults so far. SetAllocator can steer glibc's malloc beforehand, and
 * FreedBlockLeavesTheProcess finds out by trial what the allocator does. PageFaultsCounted is
 * common to both variants and tests PageFaults on pages from MapFresh, which tells a true zero
 * from a counter that does not move.
 */
#include "system_state.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#if defined(_WIN32)
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>

#include <vector>
#else
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#endif
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace bench {

namespace {

// A page well inside a block of `bytes` at `block`, past the allocator's own
// header, away from the neighbouring blocks.
uintptr_t InnerPage(uintptr_t block, size_t bytes, size_t page) {
    // Rounds the middle of the block down to a page boundary: block 0x10010 with 0x8000 bytes and
    // 0x1000-byte pages gives 0x14010, then 0x14000.
    return (block + bytes / 2) / page * page;
}

}  // namespace

#if defined(_WIN32)

size_t LastLevelCacheBytes() {
    DWORD length = 0;
    // This call is expected to fail and only sets `length` to the size needed. The extra element
    // below keeps the buffer from being empty.
    GetLogicalProcessorInformation(nullptr, &length);
    std::vector<SYSTEM_LOGICAL_PROCESSOR_INFORMATION> info(length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION) + 1);
    if (!GetLogicalProcessorInformation(info.data(), &length)) return 0;
    size_t largest = 0;
    int level = 0;
    for (size_t i = 0; i < length / sizeof(SYSTEM_LOGICAL_PROCESSOR_INFORMATION); ++i) {
        if (info[i].Relationship != RelationCache || info[i].Cache.Type == CacheInstruction) continue;
        // A higher level wins whatever its size; within one level the largest cache wins.
        if (info[i].Cache.Level > level || (info[i].Cache.Level == level && info[i].Cache.Size > largest)) {
            level = info[i].Cache.Level;
            largest = info[i].Cache.Size;
        }
    }
    return largest;
}

bool SetAllocator(Allocator) { return false; }

bool FreedBlockLeavesTheProcess(size_t bytes) {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    volatile uint8_t* block = static_cast<uint8_t*>(std::malloc(bytes));
    if (!block) std::abort();
    // The volatile write makes the page really used and keeps the compiler from dropping the
    // malloc and free pair.
    block[bytes / 2] = 1;
    const uintptr_t page = InnerPage(reinterpret_cast<uintptr_t>(block), bytes, system.dwPageSize);
    std::free(const_cast<uint8_t*>(block));
    MEMORY_BASIC_INFORMATION state;
    if (!VirtualQuery(reinterpret_cast<void*>(page), &state, sizeof state)) return true;
    return state.State != MEM_COMMIT;
}

int64_t PageFaults() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    // Failure yields 0, so differences between two readings are 0 as well and PageFaultsCounted
    // answers false.
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return 0;
    return int64_t(counters.PageFaultCount);
}

namespace {
// A block of fresh pages, which the first write to each faults in.
uint8_t* MapFresh(size_t bytes) {
    return static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}
void Unmap(uint8_t* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }
}  // namespace

#else

// As the kernel describes cpu0's caches (the C library's own answer, from the
// processor, can be the host's rather than the virtual machine's).
size_t LastLevelCacheBytes() {
    size_t largest = 0;
    int top = 0;
    for (int index = 0; index < 8; ++index) {
        const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
        std::ifstream levelFile(dir + "level"), typeFile(dir + "type"), sizeFile(dir + "size");
        int level = 0;
        std::string type, size;
        // The indexes are consecutive, so the first one that cannot be read ends the search. If
        // none can be, the result is 0.
        if (!(levelFile >> level) || !(typeFile >> type) || !(sizeFile >> size)) break;
        if (type == "Instruction") continue;
        // "32768K", "32M"
        size_t bytes = size_t(std::strtoull(size.c_str(), nullptr, 10));
        // The successful read above guarantees that `size` is not empty. "32768K" becomes 32768 <<
        // 10, or 33554432 bytes.
        if (size.back() == 'K') bytes <<= 10;
        if (size.back() == 'M') bytes <<= 20;
        if (level > top || (level == top && bytes > largest)) {
            top = level;
            largest = bytes;
        }
    }
    return largest;
}

bool SetAllocator(Allocator state) {
#if defined(__GLIBC__)
    if (state == Allocator::kReuse) {
        // With no blocks served by mmap and up to 1 GiB of free heap top kept, freed blocks stay
        // in the process for reuse. Both settings must be accepted.
        return mallopt(M_MMAP_MAX, 0) && mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    return mallopt(M_MMAP_THRESHOLD, 128 * 1024) != 0;
#else
    (void)state;
    return false;
#endif
}

bool FreedBlockLeavesTheProcess(size_t bytes) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    volatile uint8_t* block = static_cast<uint8_t*>(std::malloc(bytes));
    if (!block) std::abort();
    block[bytes / 2] = 1;
    const uintptr_t inner = InnerPage(reinterpret_cast<uintptr_t>(block), bytes, page);
    std::free(const_cast<uint8_t*>(block));
    // mincore fails with ENOMEM on an address that is no longer mapped.
    unsigned char resident;
    // mincore demands a page-aligned address, which InnerPage provides. errno is read only after a
    // failure, when it is meaningful.
    return mincore(reinterpret_cast<void*>(inner), page, &resident) != 0 && errno == ENOMEM;
}

int64_t PageFaults() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return int64_t(usage.ru_minflt) + int64_t(usage.ru_majflt);
}

namespace {
uint8_t* MapFresh(size_t bytes) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
}
void Unmap(uint8_t* block, size_t bytes) { munmap(block, bytes); }
}  // namespace

#endif

bool PageFaultsCounted() {
    constexpr size_t kPages = 64, kPageBytes = 4096;
    uint8_t* block = MapFresh(kPages * kPageBytes);
    if (!block) return false;
    const int64_t before = PageFaults();
    // One write per page, volatile so that none is optimised away.
    for (size_t i = 0; i < kPages; ++i) static_cast<volatile uint8_t*>(block)[i * kPageBytes] = 1;
    const int64_t after = PageFaults();
    Unmap(block, kPages * kPageBytes);
    // Half is enough, 32 faults for 64 writes, because the system may bring in more than one page
    // per fault.
    return after - before >= int64_t(kPages / 2);
}

}  // namespace bench
