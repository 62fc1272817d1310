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

// Exported, so that the modules this program loads take them too.
__attribute__((visibility("default"))) void* operator new(size_t size) {
    if (size >= memory_short::g_refuseFrom.load()) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((visibility("default"))) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((visibility("default"))) void operator delete(void* p, size_t) noexcept { std::free(p); }
