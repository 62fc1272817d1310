/*
 * Names the pictures of the --out folder and recognises them again, so that a new run can delete
 * what an earlier one left. RemoveEarlierPictures walks the folder and asks IsOwnPictureName about
 * each entry. The patterns tested there must keep step with FramePictureName and
 * kContactSheetName, or leftovers stay behind.
 */
#include "output_folder.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "files.h"

namespace demo {

const char kContactSheetName[] = "contact_sheet.png";

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string FramePictureName(int frame, const char* kind) {
    char name[64];
    std::snprintf(name, sizeof name, "frame_%04d_%s.png", frame, kind);
    return name;
}

bool IsOwnPictureName(const std::string& fileName) {
    std::string name = fileName;
    // A temporary name is judged by the name under it, so the suffix comes off first.
    if (EndsWith(name, kPartSuffix)) name.resize(name.size() - std::strlen(kPartSuffix));
    if (name == kContactSheetName) return true;
    const std::string start = "frame_";
    if (name.compare(0, start.size(), start) != 0) return false;
    size_t digits = 0;
    while (start.size() + digits < name.size() && name[start.size() + digits] >= '0' &&
           name[start.size() + digits] <= '9') {
        ++digits;
    }
    // %04d pads to four digits but does not cut: frame 12345 has five.
    if (digits < 4) return false;
    const std::string rest = name.substr(start.size() + digits);
    return rest == "_picture.png" || rest == "_mask.png" || rest == "_composite.png";
}

int RemoveEarlierPictures(const std::string& folder, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code fsError;
    int removed = 0;
    for (fs::directory_iterator it(fs::u8path(folder), fsError), end; !fsError && it != end;
         it.increment(fsError)) {
        const std::string name = it->path().filename().u8string();
        // Kept apart from fsError, so that an unreadable file type skips one entry and does not
        // end the walk.
        std::error_code kindError;
        if (!IsOwnPictureName(name) || !it->is_regular_file(kindError)) continue;
        if (fs::remove(it->path(), fsError)) ++removed;
        // Leave before the loop's increment, which would overwrite fsError and lose the failure.
        if (fsError) break;
    }
    if (fsError) {
        *error = "cannot clear the pictures of an earlier run from " + folder + ": " + fsError.message();
        return -1;
    }
    return removed;
}

}  // namespace demo
