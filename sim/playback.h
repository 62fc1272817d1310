// Playback of recorded, segmented footage: the PNG files of one folder, in
// name order, looping; each pixel's alpha is its segmentation value.
//
// A file is used when it passes the structure check of png_check.h (before
// anything is decoded: its declared size within the limit there, its chunks
// within the file), decodes as a PNG with an alpha channel (RGBA, grey +
// alpha, or a palette with transparency) and has the size of the first file
// that decodes. Each file is judged on its own, by decoding it when the folder
// is opened. Every other *.png file is skipped with a message on standard
// error, at the latest when it would be played; files with other extensions
// are not looked at. A file that cannot be decoded for want of memory is not
// skipped: that frame fails, and the file is tried again when its turn comes.
#ifndef VANTU_SIM_PLAYBACK_H
#define VANTU_SIM_PLAYBACK_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame_source.h"

namespace vsim {

class PlaybackSource final : public FrameSource {
public:
    // The usable files of `folder` (a UTF-8 path), or null when the folder is
    // missing or holds no usable file: then there is no camera.
    static std::shared_ptr<PlaybackSource> Open(const std::string& folder);

    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    // Frame n is file n modulo the number of usable files. A file that no
    // longer decodes is dropped and the next one played instead; false when
    // none is left, or when memory for this file cannot be had now.
    bool Render(uint32_t number, uint8_t* plane, int32_t pitch) override;

private:
    PlaybackSource(std::vector<std::string> files, int32_t width, int32_t height);

    const int32_t width_;
    const int32_t height_;
    std::mutex mutex_;
    std::vector<std::string> files_;  // UTF-8 paths, guarded by mutex_
};

}  // namespace vsim

#endif  // VANTU_SIM_PLAYBACK_H
