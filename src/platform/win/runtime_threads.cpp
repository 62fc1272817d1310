// The threads-library services that the DLL's statically linked C++ runtime
// gets from the DLL itself rather than from winpthreads: one-time
// initialisation (pthread_once) and thread-specific data (pthread keys).
//
// The DLL is linked with --wrap for these five functions, so libgcc's and
// libstdc++'s calls of them come here. winpthreads' own register the calling
// thread with winpthreads on first use: a record, a copy of the thread's
// handle, an event and a TLS index of winpthreads' own, none of which it
// gives back when the DLL is unloaded. On i686 the DLL's start-up registers
// its unwind tables, whose lock is set up through pthread_once, so every load
// would leave all of that behind on the loading thread; and on both targets
// every thread on which an exception is caught in the DLL gets a key's value
// (libgcc's emulated thread-locals hold each thread's exception state).
// What is here allocates nothing but the system's own per-thread storage,
// and gives all of it back at unload (FreeRuntimeKeys).
#include "runtime_threads.h"

#include <pthread.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <utility>

#include "../kernel.h"
#include "../static_lock.h"

namespace {

// --- pthread_once

// The states of a pthread_once_t. Unrun is PTHREAD_ONCE_INIT and done is
// winpthreads' own encoding, so a once run by either side reads the same.
constexpr long kUnrun = 0;
constexpr long kDone = 1;
constexpr long kRunning = 2;

// Gives the once back to the next caller if the initialiser leaves by an
// exception (std::call_once's rule), and marks it done otherwise.
class FinishOnce {
public:
    explicit FinishOnce(pthread_once_t* once) : once_(once) {}
    ~FinishOnce() { __atomic_store_n(once_, done_ ? kDone : kUnrun, __ATOMIC_RELEASE); }
    FinishOnce(const FinishOnce&) = delete;
    FinishOnce& operator=(const FinishOnce&) = delete;
    void Done() { done_ = true; }

private:
    pthread_once_t* once_;
    bool done_ = false;
};

// --- pthread keys

// A key is an index of fiber-local storage, whose callback the system calls
// with a thread's value as the thread ends and, for every thread, when the
// index is freed. The runtime makes one key (for its emulated
// thread-locals); a few slots are plenty.
constexpr size_t kKeys = 8;

struct Key {
    bool used;
    DWORD index;
    void (*destructor)(void*);  // read by the callback, on any thread, unlocked
};

// All zero at load, like the library's other process-wide state.
Key g_keys[kKeys];
vtu::platform::StaticLock g_keysLock;

// The callback of slot N: the system's calling convention on one side, the
// key's destructor on the other.
template <size_t N>
void WINAPI RunDestructor(void* value) {
    void (*destructor)(void*) = __atomic_load_n(&g_keys[N].destructor, __ATOMIC_ACQUIRE);
    if (destructor && value) destructor(value);
}

template <size_t... N>
constexpr std::array<PFLS_CALLBACK_FUNCTION, sizeof...(N)> DestructorRunners(std::index_sequence<N...>) {
    return {RunDestructor<N>...};
}
constexpr auto kRunners = DestructorRunners(std::make_index_sequence<kKeys>());

}  // namespace

extern "C" int __wrap_pthread_once(pthread_once_t* once, void (*init)(void)) {
    if (!once || !init) return EINVAL;
    for (unsigned waits = 0;; ++waits) {
        long state = __atomic_load_n(once, __ATOMIC_ACQUIRE);
        if (state == kDone) return 0;
        if (state == kUnrun &&
            __atomic_compare_exchange_n(once, &state, kRunning, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            break;
        }
        // Another thread runs the initialiser: these are start-up's short
        // ones, so yield first, then sleep so as not to starve it whatever
        // its priority.
        if (waits < 64) {
            SwitchToThread();
        } else {
            Sleep(1);
        }
    }
    FinishOnce finish(once);
    init();
    finish.Done();
    return 0;
}

extern "C" int __wrap_pthread_key_create(pthread_key_t* key, void (*destructor)(void*)) {
    if (!key) return EINVAL;
    vtu::platform::StaticLockGuard lock(g_keysLock);
    for (size_t n = 0; n < kKeys; ++n) {
        if (g_keys[n].used) continue;
        __atomic_store_n(&g_keys[n].destructor, destructor, __ATOMIC_RELEASE);
        const DWORD index = FlsAlloc(kRunners[n]);
        if (index == FLS_OUT_OF_INDEXES) {
            __atomic_store_n(&g_keys[n].destructor, nullptr, __ATOMIC_RELEASE);
            return EAGAIN;
        }
        g_keys[n].used = true;
        g_keys[n].index = index;
        *key = index;
        return 0;
    }
    return EAGAIN;
}

extern "C" int __wrap_pthread_key_delete(pthread_key_t key) {
    vtu::platform::StaticLockGuard lock(g_keysLock);
    for (Key& slot : g_keys) {
        if (!slot.used || slot.index != key) continue;
        // Deleting a key runs no destructor, while freeing the index would
        // run the callback for every thread's value: it is disarmed first.
        __atomic_store_n(&slot.destructor, nullptr, __ATOMIC_RELEASE);
        FlsFree(slot.index);
        slot.used = false;
        return 0;
    }
    return EINVAL;
}

extern "C" void* __wrap_pthread_getspecific(pthread_key_t key) {
    // The runtime reads its thread-locals while handling an exception, where
    // the caller's last error must survive (winpthreads' keeps it too).
    const DWORD error = GetLastError();
    void* value = FlsGetValue(key);
    SetLastError(error);
    return value;
}

extern "C" int __wrap_pthread_setspecific(pthread_key_t key, const void* value) {
    return FlsSetValue(key, const_cast<void*>(value)) ? 0 : EINVAL;
}

namespace vtu::platform {

void FreeRuntimeKeys() {
    StaticLockGuard lock(g_keysLock);
    for (Key& slot : g_keys) {
        if (!slot.used) continue;
        FlsFree(slot.index);  // runs the destructor for every thread's value
        slot = Key{};
    }
}

}  // namespace vtu::platform
