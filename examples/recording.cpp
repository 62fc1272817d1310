/*
 * Saves frames as numbered RGBA PNG files in a folder that holds no PNG at the start. Open must
 * succeed before Write, because it sets folder_ only after its checks pass. Write takes the next
 * number from written_ and raises it only on success, so a failed write leaves no gap in the
 * numbering.
 */
#include "recording.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "files.h"

namespace demo {
namespace {

namespace fs = std::filesystem;

bool IsPngName(const fs::path& path) {
    std::string extension = path.extension().u8string();
    // Lower-cased so that .PNG counts too.
    for (char& c : extension) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return extension == ".png";
}

}  // namespace

std::string RecordedFileName(int index) {
    char name[32];
    // Eight padded digits make the order by name equal the order by number, up to frame 99999999.
    std::snprintf(name, sizeof name, "frame_%08d.png", index);
    return name;
}

bool Recorder::Open(const std::string& folder, std::string* error) {
    if (!MakeWritableFolder(folder, "recording folder", error)) return false;
    const fs::path dir = fs::u8path(folder);
    std::error_code fsError;
    for (fs::directory_iterator it(dir, fsError), end; !fsError && it != end; it.increment(fsError)) {
        if (IsPngName(it->path())) {
            *error = "the recording folder " + folder + " already holds PNG files (" +
                     it->path().filename().u8string() + "); give an empty or a new folder";
            return false;
        }
    }
    // The loop also ends on a listing error. Without this test, a folder that cannot be read would
    // pass as one without PNG files.
    if (fsError) {
        *error = "cannot list the recording folder " + folder + " (" + fsError.message() + ")";
        return false;
    }
    folder_ = folder;
    return true;
}

bool Recorder::Write(const Frame& frame, std::string* error) {
    const std::string path = (fs::u8path(folder_) / RecordedFileName(written_ + 1)).u8string();
    if (frame.width <= 0 || frame.height <= 0) {
        *error = "cannot record an empty " + std::to_string(frame.width) + "x" +
                 std::to_string(frame.height) + " frame as " + path;
        return false;
    }
    // B, G, R, segmentation -> R, G, B, A.
    std::vector<uint8_t> rgba(frame.pixels.size());
    // The bound i + 3 keeps a trailing incomplete pixel from being read past the end.
    for (size_t i = 0; i + 3 < frame.pixels.size(); i += 4) {
        rgba[i + 0] = frame.pixels[i + 2];
        rgba[i + 1] = frame.pixels[i + 1];
        rgba[i + 2] = frame.pixels[i + 0];
        rgba[i + 3] = frame.pixels[i + 3];
    }
    if (!WritePngFile(path, frame.width, frame.height, 4, rgba.data(), frame.width * 4, error)) return false;
    ++written_;
    return true;
}

}  // namespace demo
