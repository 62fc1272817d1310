// The DLL's entry point. The library's own code does nothing at load or
// unload; what runs is the statically linked C and C++ runtimes' (see
// vantu.h, "Loading and unloading"). Two things are given back here that the
// C++ runtime would otherwise leave behind on every unload: the emergency
// buffer for exceptions that libstdc++ allocates when the DLL is loaded, and
// the thread-specific data its threads library keys hold (runtime_threads.h).
// Only when the DLL is unloaded by FreeLibrary (lpReserved null): at process
// exit the process's memory goes anyway, and other threads may still run.
#include "../kernel.h"
#include "runtime_threads.h"

namespace __gnu_cxx {
// libstdc++'s own: frees the emergency exception buffer (the call memory
// checkers make before they report).
void __freeres() noexcept;
}  // namespace __gnu_cxx

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && !reserved) {
        __gnu_cxx::__freeres();
        vtu::platform::FreeRuntimeKeys();
    }
    return TRUE;
}
