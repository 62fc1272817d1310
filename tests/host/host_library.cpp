/*
 * Builds a full path from the folder of the running executable, a stage folder and a file name,
 * then opens the module there and looks up its exports. Two sets of small helpers, one for Windows
 * and one for POSIX, hide the system calls behind the same names and signatures, so the functions
 * after them are written once. Failure travels as null or false with a reason in the caller's
 * string. A successful open takes one reference on the module, which lasts until CloseModule gives
 * it back.
 */
#include "host_library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <vector>

namespace host {
namespace {

#if defined(_WIN32)

typedef std::wstring NativePath;

std::string Describe(const NativePath& path) {
    std::string narrow;
    // One '?' stands for each wide unit from 0x80 up, so the text suits an error message but
    // cannot be turned back into the path.
    for (wchar_t c : path) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return narrow;
}

NativePath ExecutableFolder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return NativePath();
        // A truncated path makes the call return the full buffer size, so only a smaller length
        // proves that the path fitted. Otherwise the buffer doubles, from 260 to 520 units, and
        // the call runs again.
        if (length < buffer.size()) {
            const NativePath path(buffer.data(), length);
            const size_t slash = path.find_last_of(L"\\/");
            // The separator stays in the result, because Join appends the stage directly:
            // "C:\t\a.exe" gives "C:\t\".
            return slash == NativePath::npos ? NativePath() : path.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

NativePath Join(const NativePath& folder, const std::string& stage, const char* file) {
    NativePath path = folder;
    // Each byte becomes one wide character with no decoding, so stage and file names have to be
    // plain ASCII.
    for (char c : stage) path.push_back(static_cast<wchar_t>(c));
    path.push_back(L'\\');
    for (const char* c = file; *c; ++c) path.push_back(static_cast<wchar_t>(*c));
    return path;
}

void* Open(const NativePath& path, std::string* error) {
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) *error = "LoadLibraryW failed (" + std::to_string(GetLastError()) + "): " + Describe(path);
    return reinterpret_cast<void*>(module);
}

void* Symbol(void* module, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

void Close(void* module) { FreeLibrary(static_cast<HMODULE>(module)); }

// GetModuleHandleW adds no reference, so asking leaves the module's lifetime unchanged.
bool Loaded(const NativePath& path) { return GetModuleHandleW(path.c_str()) != nullptr; }

#else

typedef std::string NativePath;

std::string Describe(const NativePath& path) { return path; }

NativePath ExecutableFolder() {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) return NativePath();
        // readlink neither terminates the text nor reports truncation. A length equal to the
        // buffer size may be a cut path, so it is read again with twice the room, 8192 bytes after
        // 4096.
        if (static_cast<size_t>(length) < buffer.size()) {
            const NativePath path(buffer.data(), static_cast<size_t>(length));
            const size_t slash = path.find_last_of('/');
            return slash == NativePath::npos ? NativePath() : path.substr(0, slash + 1);
        }
        buffer.resize(buffer.size() * 2);
    }
}

NativePath Join(const NativePath& folder, const std::string& stage, const char* file) {
    return folder + stage + "/" + file;
}

void* Open(const NativePath& path, std::string* error) {
    // RTLD_NOW makes an unresolved function fail here, not at its first call, and RTLD_LOCAL keeps
    // the module's exports from satisfying look-ups by modules loaded later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        *error = std::string("dlopen failed: ") + (reason ? reason : Describe(path));
    }
    return module;
}

void* Symbol(void* module, const char* name) { return dlsym(module, name); }

void Close(void* module) { dlclose(module); }

bool Loaded(const NativePath& path) {
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // Keeping it would pin the module, and a later CloseModule would no longer unload it.
    if (module) dlclose(module);  // the reference NOLOAD took
    return module != nullptr;
}

#endif

// Resolves `name` into `*fn`; false, with a reason, when it is not exported.
template <class Fn>
bool Resolve(void* module, const char* name, Fn* fn, std::string* error) {
    void* address = Symbol(module, name);
    if (!address) {
        *error = std::string("missing export ") + name;
        return false;
    }
    *fn = reinterpret_cast<Fn>(address);
    return true;
}

}  // namespace

void* OpenStagedModule(const std::string& stage, const char* file, std::string* error) {
    const NativePath folder = ExecutableFolder();
    // An empty folder must stop here: joined with a stage, it would give a path that no longer
    // starts at the executable.
    if (folder.empty()) {
        *error = "cannot tell the folder of this executable";
        return nullptr;
    }
    return Open(Join(folder, stage, file), error);
}

void* ModuleSymbol(void* module, const char* name) { return Symbol(module, name); }

void CloseModule(void* module) { Close(module); }

bool StagedModuleLoaded(const std::string& stage, const char* file) {
    const NativePath folder = ExecutableFolder();
    return !folder.empty() && Loaded(Join(folder, stage, file));
}

void* OpenVantu(const std::string& folder, VantuApi* api, std::string* error) {
    void* module = OpenStagedModule(folder, VANTU_HOST_LIBRARY_FILE, error);
    // The chain stops at the first failure, so the error names the first missing export, or keeps
    // the reason from the open when there is no module. Members resolved before that point stay
    // set, so a caller may use the table only after a non-null return.
    const bool resolved = module && Resolve(module, "VTU_CreateInstance", &api->createInstance, error) &&
                          Resolve(module, "VTU_DestroyInstance", &api->destroyInstance, error) &&
                          Resolve(module, "VTU_SetLogHook", &api->setLogHook, error) &&
                          Resolve(module, "VTU_HasRSSDK", &api->hasRSSDK, error) &&
                          Resolve(module, "VTU_CheckEnv", &api->checkEnv, error) &&
                          Resolve(module, "VTU_ResetCheckState", &api->resetCheckState, error);
    if (module && !resolved) {
        Close(module);
        return nullptr;
    }
    return module;
}

bool LoadVantu(const std::string& folder, VantuApi* api, std::string* error) {
    // The handle is dropped on success, so the reference stays taken and the addresses in the
    // table remain valid.
    return OpenVantu(folder, api, error) != nullptr;
}

bool LoadFaultRuntime(const std::string& folder, FaultApi* api, std::string* error) {
    void* module = OpenStagedModule(folder, VANTU_HOST_RUNTIME_FILE, error);
    return module && Resolve(module, VTU_FAULT_CONFIGURE_NAME, &api->configure, error) &&
           Resolve(module, VTU_FAULT_READ_COUNTERS_NAME, &api->readCounters, error) &&
           Resolve(module, VTU_FAULT_FIRST_VIOLATION_NAME, &api->firstViolation, error);
}

}  // namespace host
