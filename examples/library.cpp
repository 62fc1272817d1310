/*
 * Finds the vantu library by full path, loads it and fills a VantuLibrary with its exports, and
 * explains in words why a module did not load. LoadVantu goes from ProgramFolder to a path,
 * OpenModule and one Resolve per export. When loading fails, ArchitectureMismatch compares the
 * file's header, read by ModuleArchitecture, with HostArchitecture. DiagnoseRuntime repeats the
 * opening steps on the SDK runtime module beside the library, calls its entry point and closes it
 * again. The platform differences sit in small helpers with the same signatures on both sides.
 */
#include "library.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "files.h"
#include "text.h"
#include "vantu_sdk_runtime.h"

namespace demo {
namespace {

#if defined(_WIN32)
using Module = HMODULE;

// Returns the full path of the running program, or an empty string when the system gives none or
// it exceeds the largest buffer tried.
std::wstring ProgramPathWide() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::wstring();
        // A cut-off path is reported as a length equal to the buffer size, so only a smaller
        // length proves the path whole.
        if (length < buffer.size()) return std::wstring(buffer.data(), length);
        // The buffer doubles from 260 to 520 and on to 33280, the first size past this limit; if
        // that is still too small, the search ends.
        if (buffer.size() >= 32768) return std::wstring();
        buffer.resize(buffer.size() * 2);
    }
}

// The system's text for the last error, its "%1" (the file, in messages
// such as error 193's) filled in with `file`.
std::string LastErrorText(const std::string& file) {
    std::string message = SystemReason(int(GetLastError()));
    // Moving on by file.size() steps over the text just put in; otherwise a file name that itself
    // contains "%1" would be replaced without end.
    for (size_t at = 0; (at = message.find("%1", at)) != std::string::npos; at += file.size()) {
        message.replace(at, 2, file);
    }
    return message;
}

// GetProcAddress gives a generic function pointer; void (*)() converts to
// any other function pointer type.
template <class F>
bool Resolve(Module module, const char* name, F* out) {
    // A missing export makes *out null as well, so a caller that goes on after false holds a null
    // pointer, not an old value.
    const FARPROC symbol = GetProcAddress(module, name);
    *out = reinterpret_cast<F>(reinterpret_cast<void (*)()>(symbol));
    return symbol != nullptr;
}
#else
using Module = void*;

template <class F>
bool Resolve(Module module, const char* name, F* out) {
    void* symbol = dlsym(module, name);
    *out = reinterpret_cast<F>(symbol);
    return symbol != nullptr;
}
#endif

}  // namespace

const char* LibraryFileName() {
#if defined(_WIN32)
    return "vantu.dll";
#else
    // The name a linked host loads and the library component installs (its
    // SONAME, libvantu.so.0): the bare libvantu.so is a development link.
    return VANTU_DEMO_LIBRARY_FILE;
#endif
}

// ArchitectureMismatch compares this text with ModuleArchitecture's, so the wordings in both must
// stay identical; a change to one alone would report a mismatch between equal architectures. Empty
// on other processors, which turns the comparison off.
const char* HostArchitecture() {
#if defined(__x86_64__) || defined(_M_X64)
    return "64-bit x86-64";
#elif defined(__i386__) || defined(_M_IX86)
    return "32-bit x86";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "64-bit ARM";
#else
    return "";
#endif
}

// Reads the header without loading the module, so it also works on a file this process could not
// load. A missing, short or unfamiliar file gives an empty string.
std::string ModuleArchitecture(const std::string& path) {
    std::ifstream file(std::filesystem::u8path(path), std::ios::binary);
    unsigned char head[4096] = {};
    // A file shorter than 4096 bytes sets the stream's fail state, but gcount still tells how much
    // arrived, and the checks below rely on that count.
    file.read(reinterpret_cast<char*>(head), sizeof head);
    const size_t got = size_t(file.gcount());
    // Both readers build little-endian values byte by byte, whatever the host's own order, and
    // give 0 beyond the bytes read: 0x64 followed by 0x86 is 0x8664.
    auto u16 = [&](size_t at) { return at + 2 <= got ? unsigned(head[at] | head[at + 1] << 8) : 0u; };
    auto u32 = [&](size_t at) { return at + 4 <= got ? (u16(at) | uint32_t(u16(at + 2)) << 16) : 0u; };
    unsigned machine = 0;
    bool pe = false;
    if (got >= 20 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F' && head[5] == 1) {
        machine = u16(18);  // ELF, little-endian: e_machine
    } else if (got >= 64 && head[0] == 'M' && head[1] == 'Z') {
        // The DOS header holds the offset of the PE header; one that points past the bytes read
        // leaves machine at 0, so the answer is empty.
        const size_t peAt = u32(0x3C);
        if (peAt + 6 <= got && u32(peAt) == 0x00004550) {  // "PE\0\0", then the COFF machine
            machine = u16(peAt + 4);
            pe = true;
        }
    }
    // ELF and PE number their machines independently, so PE values get bit 16 set to keep them
    // apart: 0x8664 becomes 0x18664, while ELF's 62 stays as it is.
    switch (pe ? machine | 0x10000 : machine) {
        case 3: case 0x1014C: return "32-bit x86";
        case 62: case 0x18664: return "64-bit x86-64";
        case 183: case 0x1AA64: return "64-bit ARM";
        default: return std::string();
    }
}

const char* RuntimeFileName() {
#if defined(_WIN32)
    return "vantu_sdk_runtime.dll";
#else
    return "libvantu_sdk_runtime.so";
#endif
}

std::string ProgramFolder() {
#if defined(_WIN32)
    const std::wstring path = ProgramPathWide();
    const size_t slash = path.find_last_of(L"\\/");
    // The separator is kept, so callers can append a file name directly.
    return slash == std::wstring::npos ? std::string() : WideToUtf8(path.substr(0, slash + 1));
#else
    char buffer[PATH_MAX];
    // readlink does not write a terminating zero, so the string is built from the returned length.
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return std::string();
    const std::string path(buffer, size_t(length));
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
#endif
}

namespace {

// Opens the module at `path` (a full path), its own dependencies taken from
// its folder and the system's only; null with the OS's reason in *error.
Module OpenModule(const std::string& path, std::string* error) {
#if defined(_WIN32)
    // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR requires a full path, which is why LoadVantu refuses to go
    // on without a program folder.
    Module module = LoadLibraryExW(Utf8ToWide(path).c_str(), nullptr,
                                   LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) *error = LastErrorText(path.substr(path.find_last_of("/\\") + 1));
#else
    // RTLD_NOW makes an unresolved function fail here, with a reason to show, rather than at its
    // first call; RTLD_LOCAL keeps the module's symbols from serving modules loaded later.
    Module module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror forgets its message once it is read, so one call's result is kept for both uses.
        const char* reason = dlerror();
        *error = reason ? reason : "unknown error";
    }
#endif
    return module;
}

// Function pointers resolved from the module, and data inside it, must not be used after this.
void CloseModule(Module module) {
#if defined(_WIN32)
    FreeLibrary(module);
#else
    dlclose(module);
#endif
}

// Why the module at `path` did not load: `reason`, the system's, told as a
// 32-bit/64-bit mismatch when the file is of another architecture than this
// program.
std::string ArchitectureMismatch(const std::string& path, const std::string& reason) {
    const std::string module = ModuleArchitecture(path), host = HostArchitecture();
    // With either architecture unknown, or both the same, the cause lies elsewhere and the
    // system's reason passes unchanged.
    if (module.empty() || host.empty() || module == host) return reason;
    std::string text = "it is a " + module + " module and this program is " + host +
                       ": a process loads only modules of its own architecture";
#if defined(_WIN32)
    text += " (32-bit hosts take the x86 folder's files, 64-bit hosts the x64 folder's)";
#endif
    return text + " (" + reason + ")";
}

// True for a folder as well; on Linux a symbolic link whose target is gone counts as missing.
bool FileExists(const std::string& path) {
#if defined(_WIN32)
    return GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    return access(path.c_str(), F_OK) == 0;
#endif
}

}  // namespace

bool LoadVantu(VantuLibrary* library, std::string* error) {
    const std::string folder = ProgramFolder();
    if (folder.empty()) {
        *error = "cannot tell which folder this program is in";
        return false;
    }
    // Beside this program; in an installed Linux tree the program is in bin/
    // and the library in lib/.
    library->path = folder + LibraryFileName();
#if !defined(_WIN32)
    // Installed (cmake --install, the release archive), lib/ holds it.
    const std::string installed = folder + "../lib/" + LibraryFileName();
    // The copy beside the program wins when both exist. When neither does, the path stays beside
    // the program, and that is the one the error names.
    if (!FileExists(library->path) && FileExists(installed)) library->path = installed;
#endif
    std::string reason;
    Module module = OpenModule(library->path, &reason);
    if (!module) {
        *error = "cannot load " + library->path + ": " + ArchitectureMismatch(library->path, reason);
        return false;
    }
    std::string missing;
    // Collects all missing names before giving up, so one message can read "VTU_HasRSSDK,
    // VTU_CheckEnv" instead of stopping at the first.
    auto need = [&](bool found, const char* name) {
        if (!found) missing += std::string(missing.empty() ? "" : ", ") + name;
    };
    need(Resolve(module, "VTU_CreateInstance", &library->createInstance), "VTU_CreateInstance");
    need(Resolve(module, "VTU_DestroyInstance", &library->destroyInstance), "VTU_DestroyInstance");
    need(Resolve(module, "VTU_SetLogHook", &library->setLogHook), "VTU_SetLogHook");
    need(Resolve(module, "VTU_HasRSSDK", &library->hasRSSDK), "VTU_HasRSSDK");
    need(Resolve(module, "VTU_CheckEnv", &library->checkEnv), "VTU_CheckEnv");
    need(Resolve(module, "VTU_ResetCheckState", &library->resetCheckState), "VTU_ResetCheckState");
    if (!missing.empty()) {
        *error = library->path + " does not export " + missing;
        return false;
    }
    return true;
}

std::string DiagnoseRuntime(const std::string& libraryPath) {
    // Keeps the folder with its separator: "/opt/lib/libvantu.so.0" gives "/opt/lib/". Without a
    // separator, npos + 1 wraps to 0 and the bare file name remains.
    const std::string path = libraryPath.substr(0, libraryPath.find_last_of("/\\") + 1) + RuntimeFileName();
    if (!FileExists(path)) {
        return "there is no " + path + ": the SDK runtime module (or the simulated camera) belongs beside the library";
    }
    std::string reason;
    Module module = OpenModule(path, &reason);
    if (!module) return path + " is there but cannot be loaded: " + ArchitectureMismatch(path, reason);
    // From here each branch puts its finding into found instead of returning, so that the module
    // is closed on one common way out.
    VtuSdkRuntimeEntryFn entry = nullptr;
    std::string found;
    if (!Resolve(module, VTU_SDK_RUNTIME_ENTRY_NAME, &entry)) {
        found = path + " is no SDK runtime module: it does not export " VTU_SDK_RUNTIME_ENTRY_NAME;
    } else if (const VtuSdkRuntime* runtime = entry()) {
        // The version is compared before anything else in the record is used, since another
        // version may lay the rest out differently.
        if (runtime->abiVersion != VTU_SDK_RUNTIME_ABI_VERSION) {
            found = path + " speaks contract version " + std::to_string(runtime->abiVersion) +
                    ", the library version " + std::to_string(VTU_SDK_RUNTIME_ABI_VERSION);
        } else {
            found = path + " is a usable SDK runtime module, but it had no camera to offer";
        }
    } else {
        found = path + " gives no runtime record (" VTU_SDK_RUNTIME_ENTRY_NAME " returned null)";
    }
    // Closing comes after the last look at the record, which may lie in the module's memory; found
    // is a string of its own and outlives it.
    CloseModule(module);
    return found;
}

}  // namespace demo
