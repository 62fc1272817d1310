/*
 * Turns a folder of PNG files into camera frames. Open lists the folder, decodes each candidate
 * once to judge it and keeps only paths and one common frame size. Render reads and decodes its
 * file anew for every frame, so a file changed since then is noticed when its turn comes. The path
 * list is the only state that changes after construction; mutex_ guards it but is not held while a
 * file is decoded.
 */
#include "playback.h"

#include <stb_image.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <system_error>

#include "png_check.h"
#include "report.h"

namespace vsim {
namespace {

namespace fs = std::filesystem;

// Memory from stb_image goes back through stbi_image_free, which matches whatever allocator stb
// was built with; delete might not.
struct FreeImage {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};
using Decoded = std::unique_ptr<unsigned char, FreeImage>;

std::string Size(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

bool IsPngName(const fs::path& path) {
    // extension() includes the dot, so a file named just ".png" has none and is not taken. Only
    // ASCII letters are lowered, whatever the locale.
    std::string extension = path.extension().u8string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return extension == ".png";
}

// What became of one file: decoded (RGBA), or why not. A failure that may
// pass (memory short) is transient: the file is tried again later.
struct Loaded {
    Decoded pixels;
    int width = 0;
    int height = 0;
    std::string problem;
    bool transient = false;
};

Loaded Fail(std::string problem, bool transient = false) {
    Loaded loaded;
    loaded.problem = std::move(problem);
    loaded.transient = transient;
    return loaded;
}

// Reads the whole file, checks its structure and its declared size, and only
// then decodes it: a file gets no more memory than its size allows.
Loaded Load(const std::string& path) {
    std::vector<unsigned char> bytes;
    try {
        std::ifstream in(fs::u8path(path), std::ios::binary);
        std::error_code error;
        // The size is asked for before the buffer grows, so an oversized file is refused without
        // allocating for it.
        const uintmax_t size = fs::file_size(fs::u8path(path), error);
        if (!in || error) return Fail("it cannot be read");
        if (size > kMaxFileBytes) {
            return Fail("it is " + std::to_string(size) + " bytes long, more than " +
                        std::to_string(kMaxFileBytes));
        }
        bytes.resize(size_t(size));
        if (!in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()))) {
            return Fail("it cannot be read");
        }
    } catch (const std::bad_alloc&) {
        return Fail("no memory to read it now", true);
    } catch (...) {
        return Fail("it cannot be read");
    }
    PngSize declared;
    const std::string problem = CheckPng(bytes.data(), bytes.size(), &declared);
    if (!problem.empty()) return Fail(problem);
    int channels = 0;
    Loaded loaded;
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &loaded.width, &loaded.height, &channels)) {
        return Fail("not a readable PNG file (" + std::string(stbi_failure_reason()) + ")");
    }
    // Tested before decoding, since the call below requests 4 channels and stb would fill a
    // missing alpha with 255, marking the whole picture as figure. 2 is grey with alpha, 4 is
    // RGBA.
    if (channels != 2 && channels != 4) {
        return Fail("no alpha channel, so no segmentation (save it as a 32-bit RGBA PNG)");
    }
    loaded.pixels.reset(
        stbi_load_from_memory(bytes.data(), int(bytes.size()), &loaded.width, &loaded.height, &channels, 4));
    if (!loaded.pixels) {
        const char* reason = stbi_failure_reason();
        const bool outOfMemory = reason && std::strcmp(reason, "outofmem") == 0;
        return Fail(outOfMemory ? "no memory to decode it now"
                                : "it does not decode (" + std::string(reason ? reason : "unknown error") + ")",
                    outOfMemory);
    }
    return loaded;
}

}  // namespace

PlaybackSource::PlaybackSource(std::vector<std::string> files, int32_t width, int32_t height)
    : width_(width), height_(height), files_(std::move(files)) {}

std::shared_ptr<PlaybackSource> PlaybackSource::Open(const std::string& folder) {
    const fs::path dir = fs::u8path(folder);
    std::error_code error;
    if (!fs::is_directory(dir, error)) {
        ReportOnce("playback folder \"" + folder + "\" does not exist or is not a folder; no camera");
        return nullptr;
    }
    std::vector<fs::path> names;
    // The error_code overloads keep the listing from throwing; a failure midway ends the loop and
    // rejects the folder below, instead of playing part of it.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        // A separate code, so that one entry whose kind cannot be read is passed over without
        // ending the listing.
        std::error_code kindError;
        if (it->is_regular_file(kindError) && IsPngName(it->path())) names.push_back(it->path());
    }
    if (error) {
        ReportOnce("playback folder \"" + folder + "\" cannot be listed (" + error.message() +
                   "); no camera");
        return nullptr;
    }
    // Listing order is unspecified, and this order decides which file a frame number gets. Names
    // compare byte by byte, so frame10.png comes before frame2.png.
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().u8string() < b.filename().u8string();
    });

    // Each file is judged on its own, by decoding it; the frame size is the
    // first decoded file's. A file that could not be decoded for want of
    // memory is kept when its header has that size, and tried again.
    struct Candidate {
        std::string path;
        int width, height;
        bool decoded;
    };
    std::vector<Candidate> candidates;
    for (const fs::path& name : names) {
        const std::string path = name.u8string();
        const Loaded loaded = Load(path);
        if (!loaded.pixels && !loaded.transient) {
            ReportOnce("skipped \"" + path + "\": " + loaded.problem);
            continue;
        }
        candidates.push_back({path, loaded.width, loaded.height, bool(loaded.pixels)});
    }
    auto first = std::find_if(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.decoded; });
    if (first == candidates.end()) first = candidates.begin();
    std::vector<std::string> files;
    const int width = first != candidates.end() ? first->width : 0;
    const int height = first != candidates.end() ? first->height : 0;
    for (const Candidate& c : candidates) {
        if (c.width != width || c.height != height) {
            ReportOnce("skipped \"" + c.path + "\": " + Size(c.width, c.height) + ", not " + Size(width, height) +
                       " like \"" + first->path + "\"");
            continue;
        }
        files.push_back(c.path);
    }
    if (files.empty()) {
        ReportOnce("playback folder \"" + folder + "\" holds no usable PNG file; no camera");
        return nullptr;
    }
    return std::shared_ptr<PlaybackSource>(new PlaybackSource(std::move(files), width, height));
}

// Each pass picks a file, decodes it, and either fills the plane, gives up for now, or drops the
// file and picks again. It ends because each drop leaves the list shorter, down to empty.
bool PlaybackSource::Render(uint32_t number, uint8_t* plane, int32_t pitch) {
    for (;;) {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (files_.empty()) return false;
            // Copied, because another thread may change the list once the lock is gone. After a
            // drop the remainder is taken with the new count: frame 7 of four files is index 3, of
            // three files index 1.
            path = files_[number % files_.size()];
        }
        const Loaded loaded = Load(path);
        std::string problem = loaded.problem;
        if (loaded.pixels && (loaded.width != width_ || loaded.height != height_)) {
            problem = "it is now " + Size(loaded.width, loaded.height) + ", not " + Size(width_, height_);
        }
        if (loaded.transient) {
            // Kept: the next frame that comes to it tries again.
            ReportOnce("could not play \"" + path + "\" now: " + problem + "; it is tried again later");
            return false;
        }
        const Decoded& pixels = loaded.pixels;
        if (problem.empty()) {
            const size_t rowBytes = size_t(width_) * 4;
            for (int32_t y = 0; y < height_; ++y) {
                const unsigned char* source = pixels.get() + size_t(y) * rowBytes;
                uint8_t* row = plane + size_t(y) * size_t(pitch);
                // stb delivers R, G, B, A and the plane takes B, G, R, segmentation, so the first
                // and third bytes change places.
                for (int32_t x = 0; x < width_; ++x) {
                    row[4 * x + 0] = source[4 * x + 2];
                    row[4 * x + 1] = source[4 * x + 1];
                    row[4 * x + 2] = source[4 * x + 0];
                    row[4 * x + 3] = source[4 * x + 3];
                }
                // Needs pitch to be at least width * 4, or the unsigned difference wraps. A
                // 640-pixel row is 2560 bytes and RowPitch gives 2624, so 64 bytes are filled.
                std::memset(row + rowBytes, kPaddingByte, size_t(pitch) - rowBytes);
            }
            return true;
        }
        ReportOnce("skipped \"" + path + "\" during playback: " + problem);
        std::lock_guard<std::mutex> lock(mutex_);
        // Removed by path, not by index: another thread may have dropped files meanwhile, and if
        // it dropped this one nothing is left to remove.
        files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
    }
}

}  // namespace vsim
