// The few kernel32 services the Visual C++-ABI test programs use, declared
// here because they are built with no C runtime and no Windows SDK headers:
// only the compiler's own headers and include/. The import library comes
// from kernel32.def.
#ifndef VANTU_TESTS_ABI_WIN_KERNEL_H
#define VANTU_TESTS_ABI_WIN_KERNEL_H

#include <stddef.h>
#include <stdint.h>

extern "C" {

typedef void* WinHandle;
typedef void* WinModule;

__declspec(dllimport) void __stdcall ExitProcess(unsigned code);
__declspec(dllimport) WinHandle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(WinHandle file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) const wchar_t* __stdcall GetCommandLineW(void);
__declspec(dllimport) unsigned long __stdcall GetModuleFileNameW(WinModule module, wchar_t* path,
                                                                 unsigned long size);
__declspec(dllimport) WinModule __stdcall LoadLibraryW(const wchar_t* path);
__declspec(dllimport) WinModule __stdcall GetModuleHandleW(const wchar_t* name);
__declspec(dllimport) void* __stdcall GetProcAddress(WinModule module, const char* name);
__declspec(dllimport) unsigned long __stdcall GetLastError(void);
__declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);
__declspec(dllimport) int __stdcall SetEnvironmentVariableA(const char* name, const char* value);
__declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableA(const char* name, char* value,
                                                                      unsigned long size);
__declspec(dllimport) WinHandle __stdcall GetProcessHeap(void);
__declspec(dllimport) void* __stdcall HeapAlloc(WinHandle heap, unsigned long flags, size_t bytes);
__declspec(dllimport) int __stdcall HeapFree(WinHandle heap, unsigned long flags, void* block);

}  // extern "C"

constexpr unsigned long kStdOutput = static_cast<unsigned long>(-11);
constexpr unsigned long kHeapZeroMemory = 0x8;

// Atomic 32-bit counters shared between a worker and the main thread.
#if defined(_MSC_VER)
extern "C" long _InterlockedExchangeAdd(long volatile* target, long value);
#pragma intrinsic(_InterlockedExchangeAdd)
inline long AtomicAdd(long volatile* target, long value) {
    return _InterlockedExchangeAdd(target, value) + value;
}
inline long AtomicLoad(long volatile* target) { return _InterlockedExchangeAdd(target, 0); }
#else
inline long AtomicAdd(long volatile* target, long value) {
    return __atomic_add_fetch(target, value, __ATOMIC_SEQ_CST);
}
inline long AtomicLoad(long volatile* target) { return __atomic_load_n(target, __ATOMIC_SEQ_CST); }
#endif

#endif  // VANTU_TESTS_ABI_WIN_KERNEL_H
