// Windows: a runtime module's own dependencies come from its folder and the
// system folder only, never from the current directory or PATH. The test
// runtime module here needs vantu_test_dependency.dll; the working directory
// (and PATH) hold a planted one, marked 2, which must never be loaded. One
// test per process: the library keeps an accepted runtime loaded.
//
// What these tests cannot show: that the search also includes the system
// folder (LOAD_LIBRARY_SEARCH_SYSTEM32). Without that flag a module's system
// DLLs (kernel32.dll and the like) would not be found on real Windows, but
// Wine finds its built-in system DLLs whatever the flags say, so dropping it
// passes here; only a run on real Windows would catch it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "host_library.h"

namespace {

const wchar_t kDependency[] = L"vantu_test_dependency.dll";

std::wstring PathOf(HMODULE module) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, length < MAX_PATH ? length : 0);
}

std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/") + 1); }

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Loads the library from `folder`, checks that the planted dependency is
// there to be found, and runs a probe, which loads the runtime module.
HMODULE ProbeFrom(const char* folder) {
    host::VantuApi api;
    std::string error;
    EXPECT_TRUE(host::LoadVantu(folder, &api, &error)) << error;
    EXPECT_NE(GetFileAttributesW(kDependency), INVALID_FILE_ATTRIBUTES)
        << "no planted dependency in the working directory";
    EXPECT_EQ(GetModuleHandleW(kDependency), nullptr) << "loaded before the probe";
    if (api.hasRSSDK) {
        EXPECT_FALSE(api.hasRSSDK());  // the test runtime has no camera
    }
    return GetModuleHandleW(L"vantu.dll");
}

TEST(DependencySearch, TheOneBesideTheModuleIsLoadedNotThePlantedOne) {
    const HMODULE library = ProbeFrom(VANTU_DEPENDENCY_BESIDE_FOLDER);
    ASSERT_NE(library, nullptr);
    const HMODULE dependency = GetModuleHandleW(kDependency);
    ASSERT_NE(dependency, nullptr) << "the runtime module was not loaded";
    const std::wstring path = PathOf(dependency);
    EXPECT_EQ(FolderOf(path), FolderOf(PathOf(library))) << Narrow(path);
    // Through void*: FARPROC and int (*)() differ in result on x86-64.
    auto mark = reinterpret_cast<int (*)()>(
        reinterpret_cast<void*>(GetProcAddress(dependency, "VtuTestDependencyMark")));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark(), 1) << "the planted dependency was loaded: " << Narrow(path);
}

TEST(DependencySearch, APlantedDependencyIsNeverLoaded) {
    ASSERT_NE(ProbeFrom(VANTU_DEPENDENCY_ALONE_FOLDER), nullptr);
    const HMODULE dependency = GetModuleHandleW(kDependency);
    EXPECT_EQ(dependency, nullptr) << "loaded from " << Narrow(PathOf(dependency));
    // Without its dependency the module cannot be loaded: no runtime.
    EXPECT_EQ(GetModuleHandleW(L"vantu_sdk_runtime.dll"), nullptr);
}

}  // namespace
