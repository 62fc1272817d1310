// Reads a module's version resource as Windows shows it (file properties,
// GetFileVersionInfo) and checks it against the project's version.
//   version_info <module> <major.minor.patch> <original file name>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Each byte becomes one wide character with no code page conversion, which is exact for ASCII
// arguments.
std::wstring Widen(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

// Looks only in the 040904B0 string table, so a string stored under another one counts as missing.
// A missing or empty string comes back as L"", which then fails the caller's comparison or
// emptiness check.
std::wstring Value(std::vector<unsigned char>& block, const wchar_t* name) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return L"";
    // The pointer leads into the block; the copy ends at the string's terminator.
    return std::wstring(static_cast<const wchar_t*>(value));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: version_info <module> <version> <original file name>\n");
        return 2;
    }
    const std::wstring module = Widen(argv[1]);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(module.c_str(), &ignored);
    std::vector<unsigned char> block(size);
    // The size is tested first, so an empty block is never passed on to be filled.
    if (size == 0 || !GetFileVersionInfoW(module.c_str(), 0, size, block.data())) {
        std::fprintf(stderr, "FAIL: %s has no version resource\n", argv[1]);
        return 1;
    }
    int failures = 0;
    // Counts a mismatch instead of exiting, so one run reports all the wrong fields.
    auto expect = [&](const char* what, const std::wstring& got, const std::wstring& expected) {
        if (got == expected) return;
        std::fprintf(stderr, "FAIL: %s: %ls, expected %ls\n", what, got.c_str(), expected.c_str());
        ++failures;
    };

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root path yields the binary version record, which lives inside the block and needs no
    // release of its own.
    if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) {
        std::fprintf(stderr, "FAIL: no fixed file information\n");
        return 1;
    }
    // Parts the argument leaves out stay zero: 2.5 gives 2, 5 and 0.
    unsigned major = 0, minor = 0, patch = 0;
    std::sscanf(argv[2], "%u.%u.%u", &major, &minor, &patch);
    // Each DWORD packs two 16-bit parts, high word first: 0x00010002 and 0x00030000 give 1.2.3.0.
    auto number = [](DWORD high, DWORD low) {
        return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." +
               std::to_wstring(HIWORD(low)) + L"." + std::to_wstring(LOWORD(low));
    };
    const std::wstring four = std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." +
                              std::to_wstring(patch) + L".0";
    expect("file version", number(fixed->dwFileVersionMS, fixed->dwFileVersionLS), four);
    expect("product version", number(fixed->dwProductVersionMS, fixed->dwProductVersionLS), four);
    // The strings must equal the argument as typed, without the fourth part that the binary
    // numbers carry.
    expect("FileVersion", Value(block, L"FileVersion"), Widen(argv[2]));
    expect("ProductVersion", Value(block, L"ProductVersion"), Widen(argv[2]));
    expect("OriginalFilename", Value(block, L"OriginalFilename"), Widen(argv[3]));
    expect("ProductName", Value(block, L"ProductName"), L"vantu");
    if (Value(block, L"FileDescription").empty()) {
        std::fprintf(stderr, "FAIL: no FileDescription\n");
        ++failures;
    }
    if (failures == 0) std::printf("ok: %s is version %s\n", argv[1], argv[2]);
    return failures ? 1 : 0;
}
