/*
 * Puts byte buffers and PNG pictures on disk by filling a temporary file and renaming it over the
 * target. WriteWhole is the core: WriteTemporary fills and checks the temporary file, the rename
 * follows, and a failure at either step removes that file and turns the saved error code into text
 * through SystemReason. WriteFileWhole adds the file name to that text, WritePngFile first gathers
 * the encoder's output in memory through Collect, and MakeWritableFolder sends a probe down the
 * same path.
 */
#include "files.h"

#include <stb_image_write.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>

#include "text.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace demo {

// A const at namespace scope is private to its source file by default; the extern declaration in
// files.h is what lets other files link to it, so that include must stay.
const char kPartSuffix[] = ".part";

namespace {

// Strips line ends, blanks and full stops in whatever mix they come: "Access is denied.\r\n"
// becomes "Access is denied". A text made of nothing else ends up empty, which SystemReason checks
// for on Windows.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.')) {
        text.pop_back();
    }
    return text;
}

#if defined(_WIN32)
// Writes the temporary file; false with the GetLastError code in *code.
bool WriteTemporary(const std::wstring& path, const std::vector<uint8_t>& bytes, DWORD* code) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *code = GetLastError();
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        // WriteFile counts in a DWORD, which a large size_t would not fit, so at most 1 MiB goes
        // out per call: 2.5 MiB takes three calls, the last of 0.5 MiB.
        const DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            *code = GetLastError();
            ok = false;
        }
        done += written;
    }
    // Compares the size on disk with what was asked for before the caller renames; empty input
    // skips the loop and passes as 0 == 0.
    LARGE_INTEGER size{};
    if (ok && !GetFileSizeEx(file, &size)) {
        *code = GetLastError();
        ok = false;
    } else if (ok && uint64_t(size.QuadPart) != bytes.size()) {
        *code = ERROR_WRITE_FAULT;
        ok = false;
    }
    // The handle is closed on failure too, but a close error is reported only if nothing failed
    // earlier, so the first cause is kept.
    if (!CloseHandle(file) && ok) {
        *code = GetLastError();
        ok = false;
    }
    return ok;
}
#else
// Writes the temporary file; false with errno's value in *code.
bool WriteTemporary(const std::string& path, const std::vector<uint8_t>& bytes, int* code) {
    // O_TRUNC empties a temporary file left from an earlier run, so old bytes cannot trail behind
    // a shorter new content.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *code = errno;
        return false;
    }
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        // A signal arrived before anything was written; done has not moved, so the same range is
        // tried again.
        if (written < 0 && errno == EINTR) continue;
        // write does not set errno when it returns 0, hence EIO; treating 0 as a failure also
        // keeps the loop from spinning forever.
        if (written <= 0) {
            *code = written < 0 ? errno : EIO;
            ok = false;
        } else {
            done += size_t(written);
        }
    }
    struct stat status {};
    if (ok && fstat(fd, &status) != 0) {
        *code = errno;
        ok = false;
    } else if (ok && uint64_t(status.st_size) != bytes.size()) {
        *code = EIO;
        ok = false;
    }
    // Some file systems report a delayed write error only at close, so its result counts as part
    // of the write.
    if (close(fd) != 0 && ok) {
        *code = errno;
        ok = false;
    }
    return ok;
}
#endif

// The encoder's output, gathered in memory; no exception may leave the
// callback, which the C encoder calls.
struct Encoded {
    std::vector<uint8_t> bytes;
    // Stays true once set, even if later pieces fit: the bytes would then have a gap, and the
    // encoder has no way of knowing it.
    bool failed = false;
};

void Collect(void* context, void* data, int size) {
    auto* out = static_cast<Encoded*>(context);
    const auto* from = static_cast<const uint8_t*>(data);
    try {
        out->bytes.insert(out->bytes.end(), from, from + size);
    } catch (...) {
        out->failed = true;
    }
}

}  // namespace

std::string SystemReason(int code) {
#if defined(_WIN32)
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast
    // and the LocalFree below. IGNORE_INSERTS is needed because no arguments are passed; it leaves
    // marks such as "%1" in the text.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string described;
    if (text) {
        described = Trimmed(WideToUtf8(text));
        LocalFree(text);
    }
    const std::string number = "error " + std::to_string(code);
    // Code 5 gives "Access is denied (error 5)" on an English system; a code without a text gives
    // "error 5" alone.
    return described.empty() ? number : described + " (" + number + ")";
#else
    return Trimmed(std::strerror(code));
#endif
}

namespace {

// WriteFileWhole, with only the system's reason in *reason.
bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* reason) {
    // Being in the same folder, the temporary file is normally on the same file system as the
    // target, which a plain rename needs.
    const std::string part = path + kPartSuffix;
#if defined(_WIN32)
    const std::wstring widePart = Utf8ToWide(part);
    DWORD code = 0;
    bool ok = WriteTemporary(widePart, bytes, &code);
    if (ok && !MoveFileExW(widePart.c_str(), Utf8ToWide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        code = GetLastError();
        ok = false;
    }
    // The code was saved before this clean-up, which may overwrite the thread's last error.
    if (!ok) DeleteFileW(widePart.c_str());
#else
    int code = 0;
    bool ok = WriteTemporary(part, bytes, &code);
    if (ok && rename(part.c_str(), path.c_str()) != 0) {
        code = errno;
        ok = false;
    }
    if (!ok) unlink(part.c_str());
#endif
    if (!ok) *reason = SystemReason(int(code));
    return ok;
}

}  // namespace

bool WriteFileWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    std::string reason;
    if (WriteWhole(path, bytes, &reason)) return true;
    *error = "cannot write " + path + ": " + reason;
    return false;
}

bool MakeWritableFolder(const std::string& folder, const std::string& role, std::string* error) {
    namespace fs = std::filesystem;
    const fs::path path = fs::u8path(folder);
    const std::string prefix = "cannot use " + folder + " as the " + role + ": ";
    std::error_code fsError;
    const fs::file_status status = fs::status(path, fsError);
    if (fs::exists(status) && !fs::is_directory(status)) {
        *error = prefix + "it is a file, not a folder";
        return false;
    }
    // create_directories also returns false, without an error, when the folder is already there,
    // for instance made by another process since the status call; so false counts as a failure
    // only together with fsError.
    if (!fs::exists(status) && !fs::create_directories(path, fsError) && fsError) {
        *error = prefix + "it cannot be made: " + fsError.message();
        return false;
    }
    // A probe of a few kilobytes: a full disk shows here already.
    const std::string probe = (path / ".vantu_demo_probe").u8string();
    std::string reason;
    // Going through WriteWhole tests creating, filling and renaming a file, the same steps the
    // real files need.
    if (!WriteWhole(probe, std::vector<uint8_t>(4096, 0), &reason)) {
        *error = prefix + reason;
        return false;
    }
    fs::remove(fs::u8path(probe), fsError);
    return true;
}

bool WritePngFile(const std::string& path, int width, int height, int channels, const uint8_t* pixels,
                  int stride, std::string* error) {
    Encoded png;
    // The size test comes first so that the encoder is not run on an empty picture. png.failed is
    // asked separately because Collect returns nothing to the encoder, which can report success
    // after lost bytes.
    if (width <= 0 || height <= 0 ||
        !stbi_write_png_to_func(&Collect, &png, width, height, channels, pixels, stride) || png.failed ||
        png.bytes.empty()) {
        *error = "cannot write " + path + ": the " + std::to_string(width) + "x" + std::to_string(height) +
                 " picture cannot be encoded as PNG";
        return false;
    }
    return WriteFileWhole(path, png.bytes, error);
}

}  // namespace demo
