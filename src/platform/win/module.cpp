// Module loading with LoadLibraryExW, by full path, from the folder of this
// library.
#include "../module.h"

#include "../kernel.h"

#include <string>

namespace vtu {
namespace platform {
namespace {

// The folder of the module that holds this function, with a trailing
// backslash, or empty when it cannot be told. Long paths are handled.
std::wstring FolderOfThisLibrary() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&FolderOfThisLibrary), &self)) {
        return std::wstring();
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size()));
        if (length == 0) return std::wstring();
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) return std::wstring();
        path.resize(path.size() * 2);
    }
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return std::wstring();
    return path.substr(0, slash + 1);
}

}  // namespace

ModuleHandle LoadModuleBesideLibrary(const char* baseName) {
    try {
        std::wstring path = FolderOfThisLibrary();
        if (path.empty()) return nullptr;
        for (const char* c = baseName; *c; ++c) path.push_back(static_cast<wchar_t>(*c));
        path += L".dll";
        // A full path; the module's own dependencies are looked up in its
        // folder and in the system folder only, never in the current
        // directory or PATH (Windows 8, or Windows 7 with KB2533623).
        return LoadLibraryExW(path.c_str(), nullptr,
                              LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    } catch (...) {
        return nullptr;
    }
}

void* FindModuleSymbol(ModuleHandle module, const char* name) {
    if (!module) return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void UnloadModule(ModuleHandle module) {
    if (module) FreeLibrary(static_cast<HMODULE>(module));
}

}  // namespace platform
}  // namespace vtu
