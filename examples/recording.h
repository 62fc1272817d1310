// Recording what the camera delivers, so that the simulated camera can play
// it back: every frame as a 32-bit RGBA PNG file, named in order.
//
// The colour is the picture's; the alpha channel is each pixel's fourth byte,
// its segmentation value. That is the mask itself whenever the frame has any
// segmented pixel. A frame with nothing segmented has fourth bytes of 0 and
// arrives with an all-255 mask, which the library makes from those zeros: the
// file keeps the zeros, so that playback serves the same pixels and the
// library makes the same all-255 mask again.
#ifndef VANTU_DEMO_RECORDING_H
#define VANTU_DEMO_RECORDING_H

#include <string>

#include "mailbox.h"

namespace demo {

class Recorder {
public:
    // Makes `folder` (UTF-8) if missing. Refuses a folder that already holds
    // PNG files: playback would mix them in. False, with the reason in
    // *error, when it cannot be used (files.h: MakeWritableFolder).
    bool Open(const std::string& folder, std::string* error);

    // Writes the next file, frame_00000001.png, frame_00000002.png, ...,
    // whole (files.h). False, with the file and the system's reason in
    // *error, when it cannot be written: no partial file is left.
    bool Write(const Frame& frame, std::string* error);

    int Written() const { return written_; }
    const std::string& Folder() const { return folder_; }

private:
    std::string folder_;
    int written_ = 0;
};

// The file name of the `index`th recorded frame, counted from 1.
std::string RecordedFileName(int index);

}  // namespace demo

#endif  // VANTU_DEMO_RECORDING_H
