// Choosing the depth and colour modes the camera asks a device for.
#ifndef VANTU_OPENNI2_STREAM_MODES_H
#define VANTU_OPENNI2_STREAM_MODES_H

#include <string>

#include "oni_api.h"

namespace vtu_oni {

// The camera takes depth in millimetres or tenths of them, and colour as
// 8-bit R, G, B.
bool IsDepthFormat(int pixelFormat);
bool IsColourFormat(int pixelFormat);

struct ModeChoice {
    VideoMode depth{};
    VideoMode colour{};
};

// Picks from the modes the device offers: depth and colour at 640x480 and 30
// frames a second where both are offered; otherwise, in this order of
// preference, the two at one size rather than at two, the colour size
// nearest to 640x480 in pixels, the frame rates nearest to 30, and depth in
// millimetres. False, with *error naming what is missing, when the device
// offers no depth or no colour, or neither in a format the camera takes.
bool ChooseModes(const SensorInfo* depth, const SensorInfo* colour, ModeChoice* out, std::string* error);

// "640x480 at 30 fps, RGB888" and the like, for messages.
std::string Describe(const VideoMode& mode);

}  // namespace vtu_oni

#endif  // VANTU_OPENNI2_STREAM_MODES_H
