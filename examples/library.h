// Loading the vantu library the way a host does: by full path, from the
// folder that holds this program, and resolving its six exports by name.
#ifndef VANTU_DEMO_LIBRARY_H
#define VANTU_DEMO_LIBRARY_H

#include <string>

#include "vantu.h"

namespace demo {

struct VantuLibrary {
    VtuCreateInstanceFn createInstance = nullptr;
    VtuDestroyInstanceFn destroyInstance = nullptr;
    VtuSetLogHookFn setLogHook = nullptr;
    VtuHasRSSDKFn hasRSSDK = nullptr;
    VtuCheckEnvFn checkEnv = nullptr;
    VtuResetCheckStateFn resetCheckState = nullptr;
    std::string path;  // the file loaded, UTF-8
};

// The folder holding this program, UTF-8, with a trailing separator; empty
// when it cannot be told.
std::string ProgramFolder();

// The file name of the library (on Linux its SONAME, libvantu.so.0, which
// the library component installs) and of the SDK runtime module beside it.
const char* LibraryFileName();
const char* RuntimeFileName();

// "32-bit x86", "64-bit x86-64", ...: this program's architecture, and that
// of the module (ELF or PE) at `path`, empty when it cannot be told.
const char* HostArchitecture();
std::string ModuleArchitecture(const std::string& path);

// Loads the library beside this program or, in an installed Linux tree
// (bin/ beside lib/), from ../lib. On failure returns false and says
// why in *error. The library stays loaded for the life of the process.
bool LoadVantu(VantuLibrary* library, std::string* error);

// Why the library beside which `libraryPath` lies could use no SDK runtime,
// told from outside it by the checks its loader makes, in their order: the
// module is missing, cannot be loaded (the OS's reason), has no entry point,
// speaks another contract version, or is usable but offered no camera.
std::string DiagnoseRuntime(const std::string& libraryPath);

}  // namespace demo

#endif  // VANTU_DEMO_LIBRARY_H
