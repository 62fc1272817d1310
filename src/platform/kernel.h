// The Windows kernel services the engine uses, under their Windows names.
//
// On Windows these are the real calls from <windows.h> and <process.h>.
// Elsewhere posix/kernel.cpp provides a small stand-in with the same names and
// exactly the semantics the engine relies on, and nothing more:
//   - CreateEventW(nullptr, manualReset, initialState, nullptr) makes an event;
//     an auto-reset event is consumed by the wait that sees it signalled;
//     SetEvent signals it, ResetEvent clears it.
//   - WaitForSingleObject(h, 0) polls; INFINITE waits without limit; any other
//     value waits that many milliseconds. It returns WAIT_OBJECT_0 when the
//     object is signalled, WAIT_TIMEOUT when the time ran out, and WAIT_FAILED
//     for a null or already closed handle.
//   - _beginthreadex starts a thread at once and returns its handle (0 when the
//     thread cannot be created, and then no thread runs); waiting on the handle
//     waits for the thread to end and reaps it; CloseHandle never blocks.
//   - Critical sections are re-entrant for the owning thread.
//   - Sleep(ms) sleeps; GetCurrentThreadId() names the calling thread (a
//     number no other living thread has; not the one _beginthreadex gave).
// Handles are entries in a table, never raw pointers, so a stale or closed
// handle is detected instead of being dereferenced (and counted, for tests).
//
// On both platforms, BeginLibraryThread (below) starts the library's own
// threads.
//
// This header and the files under platform/ are the only places that decide
// which platform the code is built for.
#ifndef VANTU_PLATFORM_KERNEL_H
#define VANTU_PLATFORM_KERNEL_H

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <process.h>

#else  // POSIX stand-in

#include <pthread.h>
#include <stdint.h>

typedef void* HANDLE;
typedef int BOOL;
typedef uint32_t DWORD;
typedef void SECURITY_ATTRIBUTES;
typedef const wchar_t* LPCWSTR;

#define WINAPI
#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};

HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();

uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned (*entry)(void*), void* arg,
                         unsigned initFlags, unsigned* threadId);

namespace vtu {
namespace platform {
// For tests of the engine, which link it directly (the shipped library does
// not export it): while `refuse` is set, _beginthreadex creates no thread and
// returns 0, as when the system has no thread to give (at the point where the
// system would be asked, after the thread's record and handle are made).
void RefuseThreadsForTesting(bool refuse);
// For the same tests: how many handles are open in this process.
size_t OpenHandlesForTesting();
// For the same tests: how many times a handle that is not open (closed, or
// never given out; null included) was passed to SetEvent, ResetEvent,
// WaitForSingleObject or CloseHandle. On Windows such a value may name
// another object by then: the engine never passes one.
size_t InvalidHandleUsesForTesting();
}  // namespace platform
}  // namespace vtu

#endif

namespace vtu {
namespace platform {

// _beginthreadex(nullptr, 0, entry, arg, 0, threadId) for a thread of the
// library's own that keeps the library loaded while it runs, so that a host
// unloading the library meanwhile does not pull the code from under it. A
// reference on the library is taken before the thread exists and given back
// as the thread's very last act, after `entry` has returned, by code that is
// not the library's (FreeLibraryAndExitThread on Windows; natively dlclose,
// called by the C library as the thread exits). 0, with no thread and no
// reference left, when the reference or the thread cannot be had.
uintptr_t BeginLibraryThread(unsigned(WINAPI* entry)(void*), void* arg, unsigned* threadId);

}  // namespace platform
}  // namespace vtu

#endif  // VANTU_PLATFORM_KERNEL_H
