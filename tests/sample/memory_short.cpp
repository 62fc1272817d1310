#include "memory_short.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace memory_short {
namespace {
std::atomic<size_t> g_refuseFrom{SIZE_MAX};
}  // namespace

void RefuseFrom(size_t size) { g_refuseFrom.store(size); }

}  // namespace memory_short

namespace {

void* Allocate(size_t size) {
    if (size >= memory_short::g_refuseFrom.load()) return nullptr;
    return std::malloc(size ? size : 1);
}

void* AllocateOrThrow(size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Every form that allocates with malloc and frees with free, so that no block
// is given back through another form than it came from. Exported, so that
// the modules this program loads take them too.
#define VANTU_EXPORTED __attribute__((visibility("default")))
VANTU_EXPORTED void* operator new(size_t size) { return AllocateOrThrow(size); }
VANTU_EXPORTED void* operator new[](size_t size) { return AllocateOrThrow(size); }
VANTU_EXPORTED void* operator new(size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
VANTU_EXPORTED void* operator new[](size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
VANTU_EXPORTED void operator delete(void* p) noexcept { std::free(p); }
VANTU_EXPORTED void operator delete[](void* p) noexcept { std::free(p); }
VANTU_EXPORTED void operator delete(void* p, size_t) noexcept { std::free(p); }
VANTU_EXPORTED void operator delete[](void* p, size_t) noexcept { std::free(p); }
VANTU_EXPORTED void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
VANTU_EXPORTED void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
