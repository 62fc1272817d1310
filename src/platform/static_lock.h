// StaticLock: a lock for process-wide state that needs no construction. It is
// constant-initialised and has nothing to destroy, so that a static one runs
// no code when the library is loaded or unloaded (a std::mutex gets a static
// constructor and an exit-time destructor in the mingw-w64 build): an SRW
// lock on Windows, a statically initialised pthread mutex elsewhere. Not
// re-entrant.
#ifndef VANTU_PLATFORM_STATIC_LOCK_H
#define VANTU_PLATFORM_STATIC_LOCK_H

#include "kernel.h"

namespace vtu {
namespace platform {

class StaticLock {
public:
    constexpr StaticLock() = default;
    StaticLock(const StaticLock&) = delete;
    StaticLock& operator=(const StaticLock&) = delete;

#if defined(_WIN32)
    void Lock() { AcquireSRWLockExclusive(&lock_); }
    void Unlock() { ReleaseSRWLockExclusive(&lock_); }

private:
    SRWLOCK lock_ = SRWLOCK_INIT;
#else
    void Lock() { pthread_mutex_lock(&lock_); }
    void Unlock() { pthread_mutex_unlock(&lock_); }

private:
    pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
#endif
};

// Holds a StaticLock for its own lifetime.
class StaticLockGuard {
public:
    explicit StaticLockGuard(StaticLock& lock) : lock_(lock) { lock_.Lock(); }
    ~StaticLockGuard() { lock_.Unlock(); }
    StaticLockGuard(const StaticLockGuard&) = delete;
    StaticLockGuard& operator=(const StaticLockGuard&) = delete;

private:
    StaticLock& lock_;
};

}  // namespace platform
}  // namespace vtu

#endif  // VANTU_PLATFORM_STATIC_LOCK_H
