// The threads-library services that the DLL's statically linked C++ runtime
// gets from the DLL itself rather than from winpthreads (see
// runtime_threads.cpp).
#ifndef VANTU_PLATFORM_WIN_RUNTIME_THREADS_H
#define VANTU_PLATFORM_WIN_RUNTIME_THREADS_H

namespace vtu::platform {

// Frees every thread-specific data key the runtime made, after running its
// destructor for the value each thread still holds. Only when the DLL is
// unloaded by FreeLibrary, as the last thing its own code does: the keys'
// destructors live in the DLL, and a thread ending later must find none.
void FreeRuntimeKeys();

}  // namespace vtu::platform

#endif
