// Module loading with dlopen, by full path, from the folder of this library.
#include "../module.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

namespace vtu {
namespace platform {
namespace {

// The folder of the shared object that holds this function, with a trailing
// slash, or empty when it cannot be told.
std::string FolderOfThisLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&FolderOfThisLibrary), &info) == 0 || !info.dli_fname ||
        info.dli_fname[0] == '\0') {
        return std::string();
    }
    char resolved[PATH_MAX];
    if (!realpath(info.dli_fname, resolved)) return std::string();
    std::string path(resolved);
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

}  // namespace

ModuleHandle LoadModuleBesideLibrary(const char* baseName) {
    try {
        const std::string folder = FolderOfThisLibrary();
        if (folder.empty()) return nullptr;
        const std::string path = folder + "lib" + baseName + ".so";
        return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    } catch (...) {
        return nullptr;
    }
}

void* FindModuleSymbol(ModuleHandle module, const char* name) {
    return module ? dlsym(module, name) : nullptr;
}

void UnloadModule(ModuleHandle module) {
    if (module) dlclose(module);
}

}  // namespace platform
}  // namespace vtu
