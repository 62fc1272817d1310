#include "playback.h"

#include <stb_image.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "report.h"

namespace vsim {
namespace {

namespace fs = std::filesystem;

// Sides beyond this are refused: the library's frame record counts bytes in a
// signed 32-bit field.
constexpr int kMaxSide = 8192;

struct FreeImage {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};
using Decoded = std::unique_ptr<unsigned char, FreeImage>;

std::string Size(int width, int height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

bool IsPngName(const fs::path& path) {
    std::string extension = path.extension().u8string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    return extension == ".png";
}

std::string FailureReason() {
    const char* reason = stbi_failure_reason();
    return reason ? reason : "unknown error";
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
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        std::error_code kindError;
        if (it->is_regular_file(kindError) && IsPngName(it->path())) names.push_back(it->path());
    }
    if (error) {
        ReportOnce("playback folder \"" + folder + "\" cannot be listed (" + error.message() +
                   "); no camera");
        return nullptr;
    }
    std::sort(names.begin(), names.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().u8string() < b.filename().u8string();
    });

    std::vector<std::string> files;
    std::string first;
    int width = 0, height = 0;
    for (const fs::path& name : names) {
        const std::string path = name.u8string();
        int w = 0, h = 0, channels = 0;
        if (!stbi_info(path.c_str(), &w, &h, &channels)) {
            ReportOnce("skipped \"" + path + "\": not a readable PNG file (" + FailureReason() + ")");
            continue;
        }
        if (channels != 2 && channels != 4) {
            ReportOnce("skipped \"" + path +
                       "\": no alpha channel, so no segmentation (save it as a 32-bit RGBA PNG)");
            continue;
        }
        if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide) {
            ReportOnce("skipped \"" + path + "\": " + Size(w, h) + " is outside 1x1 to " +
                       Size(kMaxSide, kMaxSide));
            continue;
        }
        if (files.empty()) {
            first = path;
            width = w;
            height = h;
        } else if (w != width || h != height) {
            ReportOnce("skipped \"" + path + "\": " + Size(w, h) + ", not " + Size(width, height) +
                       " like \"" + first + "\"");
            continue;
        }
        files.push_back(path);
    }
    if (files.empty()) {
        ReportOnce("playback folder \"" + folder + "\" holds no usable PNG file; no camera");
        return nullptr;
    }
    return std::shared_ptr<PlaybackSource>(new PlaybackSource(std::move(files), width, height));
}

bool PlaybackSource::Render(uint32_t number, uint8_t* plane, int32_t pitch) {
    for (;;) {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (files_.empty()) return false;
            path = files_[number % files_.size()];
        }
        int w = 0, h = 0, channels = 0;
        Decoded pixels(stbi_load(path.c_str(), &w, &h, &channels, 4));
        std::string problem;
        if (!pixels) {
            problem = "it no longer decodes (" + FailureReason() + ")";
        } else if (w != width_ || h != height_) {
            problem = "it is now " + Size(w, h) + ", not " + Size(width_, height_);
        }
        if (problem.empty()) {
            const size_t rowBytes = size_t(width_) * 4;
            for (int32_t y = 0; y < height_; ++y) {
                const unsigned char* source = pixels.get() + size_t(y) * rowBytes;
                uint8_t* row = plane + size_t(y) * size_t(pitch);
                for (int32_t x = 0; x < width_; ++x) {
                    row[4 * x + 0] = source[4 * x + 2];
                    row[4 * x + 1] = source[4 * x + 1];
                    row[4 * x + 2] = source[4 * x + 0];
                    row[4 * x + 3] = source[4 * x + 3];
                }
                std::memset(row + rowBytes, kPaddingByte, size_t(pitch) - rowBytes);
            }
            return true;
        }
        ReportOnce("skipped \"" + path + "\" during playback: " + problem);
        std::lock_guard<std::mutex> lock(mutex_);
        files_.erase(std::remove(files_.begin(), files_.end(), path), files_.end());
    }
}

}  // namespace vsim
