// What a synthetic depth camera's URI asks of it, for the synthetic OpenNI2
// driver (and whatever else serves the synthetic scenes as a device):
//
//   vantu-synth://<scene>[?<option>&<option>...]
//
// <scene> is a scene's name as vtu_synth::Name gives it ("standing", ...).
// Options:
//   noise=N        the scene's noise, 0 to vtu_synth::kMaxNoise (default 1)
//   size=WxH       the one size it offers (default: 640x480 and 320x240)
//   fps=F          frames a second, 1 to 120 (default 30)
//   sensors=S      depth, colour or both (default both)
//   modes=unservable  offers depth only as SHIFT_9_2 and colour only as YUV422
//   registration=no   cannot register depth to colour
//   unplug=N-M     is unplugged at frame N and back at frame M (N < M),
//                  frames counted from the first start of its streams
//   stamp          writes each frame's time stamp into the first 64 pixels
//                  of the colour picture's top row: pixel i white when bit i
//                  of the microseconds is set, black when not
#ifndef VANTU_SYNTHETIC_DRIVER_DEVICE_OPTIONS_H
#define VANTU_SYNTHETIC_DRIVER_DEVICE_OPTIONS_H

#include <cstdint>
#include <string>

#include "scene.h"

namespace vtu_synth {

constexpr const char* kUriPrefix = "vantu-synth://";

struct DeviceOptions {
    SceneId scene = SceneId::Standing;
    int noise = 1;
    int width = 0;  // 0: the default sizes
    int height = 0;
    int fps = 30;
    bool depth = true;
    bool colour = true;
    bool unservable = false;
    bool registration = true;
    bool unplug = false;
    uint32_t unplugAt = 0;
    uint32_t backAt = 0;
    bool stamp = false;
};

// Reads a URI; false, with *error naming the part it cannot read, when it is
// not a synthetic device's.
bool ParseDeviceUri(const std::string& uri, DeviceOptions* options, std::string* error);

// Writes `stamp` into the first 64 pixels of a row of R, G, B pixels, as the
// stamp option says; ReadStamp reads it back from a row of pixels of
// `bytesPerPixel` bytes whose red is byte `red` of each (B, G, R, A: 2).
void WriteStamp(uint64_t stamp, uint8_t* rgb);
uint64_t ReadStamp(const uint8_t* pixels, int bytesPerPixel, int red);

}  // namespace vtu_synth

#endif  // VANTU_SYNTHETIC_DRIVER_DEVICE_OPTIONS_H
