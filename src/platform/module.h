// Loading a module that sits beside the vantu library itself.
//
// The folder is the one the vantu library was loaded from, found from the
// address of this code; the module is opened by its full path, so the current
// directory, PATH and the system's default search order are never consulted.
// On Windows the module's own dependencies, too, come only from its folder and
// the system folder.
#ifndef VANTU_PLATFORM_MODULE_H
#define VANTU_PLATFORM_MODULE_H

namespace vtu {
namespace platform {

typedef void* ModuleHandle;

// Opens "<folder of this library>/<platform name of baseName>", where the
// platform name is "baseName.dll" on Windows and "libbaseName.so" elsewhere.
// Null when there is no such file or it cannot be loaded.
ModuleHandle LoadModuleBesideLibrary(const char* baseName);

// The exported symbol `name` of `module`, or null.
void* FindModuleSymbol(ModuleHandle module, const char* name);

// Gives back a module opened by LoadModuleBesideLibrary.
void UnloadModule(ModuleHandle module);

}  // namespace platform
}  // namespace vtu

#endif  // VANTU_PLATFORM_MODULE_H
