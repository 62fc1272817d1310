// SimpleLock: one critical section, initialised with the object and deleted
// with it.
#ifndef VANTU_CAPTURE_SIMPLE_LOCK_H
#define VANTU_CAPTURE_SIMPLE_LOCK_H

#include "../platform/kernel.h"

class SimpleLock {
public:
    SimpleLock() { InitializeCriticalSection(&m_section); }
    ~SimpleLock() { DeleteCriticalSection(&m_section); }
    SimpleLock(const SimpleLock&) = delete;
    SimpleLock& operator=(const SimpleLock&) = delete;

    void Lock() { EnterCriticalSection(&m_section); }
    void Unlock() { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

#endif  // VANTU_CAPTURE_SIMPLE_LOCK_H
