/*
 * Loads the OpenNI2 shared library at run time and fills one process-wide table with its function
 * pointers. OpenLibrary works under a lock: the platform's OpenFile picks a file and loads it,
 * Resolve looks up the functions, and only a complete table is copied to the shared g_api. Windows
 * and Linux each bring their own Handle, OpenFile, Symbol and Close, so the code after them is the
 * same for both. A failed attempt leaves g_loaded false, so the next call searches again.
 */
#include "oni_library.h"

#include <mutex>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include "settings.h"  // vsim::ReadEnvironment
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

// The system's name of the library on Linux; a test build names one that
// does not exist, to see the camera on a machine without OpenNI2.
#ifndef VANTU_OPENNI2_SYSTEM_LIBRARY
#define VANTU_OPENNI2_SYSTEM_LIBRARY "libOpenNI2.so.0"
#endif

namespace vtu_oni {
namespace {

#if defined(_WIN32)
using Handle = HMODULE;

// UTF-8 to UTF-16 in two calls, the first to measure and the second to fill. The length is passed
// explicitly, so the count includes no terminator. Empty or unconvertible text gives an empty
// string.
std::wstring Widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    if (count <= 0) return std::wstring();
    std::wstring wide(size_t(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &wide[0], count);
    return wide;
}

// The reverse of Widen, measured and filled the same way; used for paths and system messages that
// go into error texts.
std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int count =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    if (count <= 0) return std::string();
    std::string text(size_t(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &text[0], count, nullptr, nullptr);
    return text;
}

std::string SystemReason() {
    // Read before anything else here, since later system calls may replace the thread's last
    // error.
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, which
    // is why a pointer to the pointer is passed and LocalFree is needed. IGNORE_INSERTS is
    // required because no arguments are given for placeholders in the message.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason = "error " + std::to_string(code);
    if (text) {
        std::string described = Narrow(text);
        LocalFree(text);
        // System messages end in a full stop and a line break. Trimmed, error 126 reads "The
        // specified module could not be found (error 126)".
        while (!described.empty() && (described.back() == '\n' || described.back() == '\r' ||
                                      described.back() == ' ' || described.back() == '.')) {
            described.pop_back();
        }
        if (!described.empty()) reason = described + " (" + reason + ")";
    }
    return reason;
}

// The folder holding this module, with a trailing separator; empty when it
// cannot be told.
std::wstring ModuleFolder() {
    HMODULE self = nullptr;
    // The address of a function in this module identifies the module itself, not the program that
    // loaded it. The reference count is left unchanged, so there is no handle to release.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&ModuleFolder), &self)) {
        return std::wstring();
    }
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(self, buffer.data(), DWORD(buffer.size()));
        if (length == 0) return std::wstring();
        // A truncated path returns the full buffer size, so only a smaller length means that the
        // whole path fitted. Otherwise the buffer doubles from 260 characters up to 33280, the
        // last size tried.
        if (length < buffer.size()) {
            const std::wstring path(buffer.data(), length);
            const size_t slash = path.find_last_of(L"\\/");
            // The separator is kept so that a file name can be appended directly: C:\app\cam.dll
            // gives C:\app\.
            return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
        }
        if (buffer.size() >= 32768) return std::wstring();
        buffer.resize(buffer.size() * 2);
    }
}

// A folder of that name does not count as a file.
bool FileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Opens the first OpenNI2.dll found where oni_library.h says, by full path.
Handle OpenFile(std::string* tried, std::string* error) {
    // Kept in order of preference: the folder of this module comes before the one the environment
    // names.
    std::vector<std::wstring> candidates;
    const std::wstring beside = ModuleFolder();
    if (!beside.empty()) candidates.push_back(beside + L"OpenNI2.dll");
#if defined(_WIN64)
    const char* variable = "OPENNI2_REDIST64";
#else
    const char* variable = "OPENNI2_REDIST";
#endif
    std::string redist;
    if (vsim::ReadEnvironment(variable, &redist)) {
        // C:\OpenNI2 and \\server\share pass the test below. D:lib does not, because it depends on
        // the current folder of drive D; the complaint is then kept for the final message.
        std::wstring folder = Widen(redist);
        // Only a full path: a drive and its root, or a network share.
        const bool full = (folder.size() >= 3 && folder[1] == L':' && (folder[2] == L'\\' || folder[2] == L'/')) ||
                          (folder.size() >= 2 && folder[0] == L'\\' && folder[1] == L'\\');
        if (full) {
            if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
            candidates.push_back(folder + L"OpenNI2.dll");
        } else {
            *error = std::string(variable) + "=\"" + redist + "\" is not a full path; it is not looked in";
        }
    }
    for (const std::wstring& path : candidates) {
        // Only a missing file is passed over. The first one that exists decides the result, even
        // when loading it fails.
        if (!FileExists(path)) continue;
        *tried = Narrow(path);
        // Its own dependencies from its folder and the system folder only:
        // never the current folder or PATH, where anyone may put a DLL.
        Handle handle = LoadLibraryExW(path.c_str(), nullptr,
                                       LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!handle) *error = "cannot load " + *tried + ": " + SystemReason();
        return handle;
    }
    // Reached only when no candidate exists. The message names both places and appends an earlier
    // complaint about the variable, if there was one.
    std::string where = beside.empty() ? std::string("beside this module") : "in " + Narrow(beside);
    *error = "OpenNI2 is not installed: no OpenNI2.dll " + where + " nor in the folder " + variable +
             " names" + (redist.empty() ? std::string(" (it is not set)") : " (" + redist + ")") +
             (error->empty() ? std::string() : "; " + *error);
    return nullptr;
}

// Null when the library has no such function; Resolve relies on that. The pointer passes through a
// plain function type on its way to void*.
void* Symbol(Handle handle, const char* name) {
    return reinterpret_cast<void*>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name)));
}

void Close(Handle handle) { FreeLibrary(handle); }
#else
using Handle = void*;

// dladdr finds the module that contains this function. The path may be relative or have no slash,
// so the caller checks for a leading '/'.
std::string ModuleFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&ModuleFolder), &info) || !info.dli_fname) return std::string();
    const std::string path = info.dli_fname;
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string LoaderReason() {
    // Called once and kept, because dlerror clears the message as it returns it.
    const char* reason = dlerror();
    return reason ? reason : "unknown reason";
}

Handle OpenFile(std::string* tried, std::string* error) {
    const std::string beside = ModuleFolder() + "libOpenNI2.so.0";
    // Only an absolute path is accepted here. The string cannot be empty, since the file name is
    // always appended.
    if (beside.front() == '/' && access(beside.c_str(), F_OK) == 0) {
        *tried = beside;
    } else {
        *tried = VANTU_OPENNI2_SYSTEM_LIBRARY;
    }
    // RTLD_NOW makes unresolved function references fail here rather than at a later call;
    // RTLD_LOCAL keeps the library's symbols from resolving those of libraries loaded afterwards.
    Handle handle = dlopen(tried->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) return handle;
    const std::string reason = LoaderReason();
    if (*tried == VANTU_OPENNI2_SYSTEM_LIBRARY && reason.find("No such file") != std::string::npos) {
        *error = "OpenNI2 is not installed: no " VANTU_OPENNI2_SYSTEM_LIBRARY
                 " beside this module nor on the system's library path (Debian and Ubuntu: "
                 "apt-get install libopenni2-0)";
    } else {
        *error = "cannot load " + *tried + ": " + reason;
    }
    return nullptr;
}

void* Symbol(Handle handle, const char* name) { return dlsym(handle, name); }

void Close(Handle handle) { dlclose(handle); }
#endif

// Held through the whole search and load, so two threads cannot open the library at once.
std::mutex g_mutex;
Api g_api;            // guarded by g_mutex until g_loaded
bool g_loaded = false;  // guarded by g_mutex; once true, g_api never changes

// Resolves every function of the table from `handle` into *api; false with
// the first one missing in *missing.
bool Resolve(Handle handle, Api* api, const char** missing) {
// The name from the table is both the member filled and the string looked up. As a literal it
// outlives the library, so *missing stays valid after Close.
#define VTU_ONI_RESOLVE(ret, name, params)                               \
    api->name = reinterpret_cast<ret(VTU_ONI_CALL*) params>(Symbol(handle, #name)); \
    if (!api->name) {                                                     \
        *missing = #name;                                                 \
        return false;                                                     \
    }
    VTU_ONI_FUNCTIONS(VTU_ONI_RESOLVE)
#undef VTU_ONI_RESOLVE
    return true;
}

}  // namespace

const Api* OpenLibrary(std::string* error) noexcept {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Callers use the table after the lock is gone, which works because g_api is not written
        // again once g_loaded is set.
        if (g_loaded) return &g_api;
        std::string tried;
        error->clear();
        Handle handle = OpenFile(&tried, error);
        if (!handle) return nullptr;
        // Filled locally first, so a library that lacks a function never leaves a half-filled
        // g_api.
        Api api;
        const char* missing = nullptr;
        if (!Resolve(handle, &api, &missing)) {
            *error = tried + " is not a usable OpenNI2 library: it has no function " + missing;
            // The handle is closed only on this path. After success it is not stored, and the
            // library stays loaded with its pointers valid.
            Close(handle);
            return nullptr;
        }
        g_api = api;
        g_loaded = true;
        return &g_api;
    } catch (...) {
        *error = "no memory to open the OpenNI2 library";
        return nullptr;
    }
}

}  // namespace vtu_oni
