// The Windows side of kernel.h beyond the system calls themselves: the
// library's own threads, each holding a reference on the library, taken
// before it starts and given back by FreeLibraryAndExitThread.
#include "../kernel.h"

#include <new>

namespace vtu {
namespace platform {
namespace {

struct LibraryThread {
    unsigned(WINAPI* entry)(void*);
    void* arg;
    HMODULE library;
};

// Runs the thread's entry, then gives the library back and ends the thread
// in one system call, which never returns into the library's code.
unsigned WINAPI LibraryThreadEntry(void* raw) {
    const LibraryThread start = *static_cast<LibraryThread*>(raw);
    delete static_cast<LibraryThread*>(raw);
    FreeLibraryAndExitThread(start.library, start.entry(start.arg));
}

}  // namespace

uintptr_t BeginLibraryThread(unsigned(WINAPI* entry)(void*), void* arg, unsigned* threadId) {
    HMODULE library = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&LibraryThreadEntry), &library)) {
        return 0;
    }
    auto* start = new (std::nothrow) LibraryThread{entry, arg, library};
    const uintptr_t thread =
        start ? _beginthreadex(nullptr, 0, &LibraryThreadEntry, start, 0, threadId) : 0;
    if (!thread) {
        delete start;
        // Not the last reference: the caller runs in the library.
        FreeLibrary(library);
    }
    return thread;
}

}  // namespace platform
}  // namespace vtu
