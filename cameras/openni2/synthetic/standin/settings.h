// What the stand-in OpenNI2.dll's one synthetic device is, from the process
// environment, read whenever the device is listed or opened (so a test may
// change it between cameras):
//
//   VANTU_SYNTH_SCENE     the scene by its name ("standing", "arms-out", ...);
//                         default standing
//   VANTU_SYNTH_NOISE     0 to 3, the sensor noise; default 1
//   VANTU_SYNTH_SENSORS   "depth,color" (default), "depth", "color", or
//                         "none": no device at all
//   VANTU_SYNTH_REGISTER  "yes" (default): the device maps depth onto colour
//                         when asked; "no": it cannot
//   VANTU_SYNTH_UNPLUG    "N-M": the device is gone from frame N and back at
//                         frame M; "N-": gone for good from frame N
//   VANTU_SYNTH_FPS       the rate its clock runs at; default the video
//                         mode's. 0: free-running, a new frame whenever a
//                         wait or read finds none left to read (time
//                         stamps then as at the mode's rate)
//   VANTU_SYNTH_LOOP      K > 0: frame n shows frame n mod K of the scene,
//                         each rendered once (for the benchmark)
//
// Frame numbers count from the first open of the device since OpenNI2 was
// initialised. A value it cannot read is reported on stderr once and the
// default taken.
#ifndef VANTU_OPENNI2_STANDIN_SETTINGS_H
#define VANTU_OPENNI2_STANDIN_SETTINGS_H

#include <cstdint>
#include <string>

#include "scene.h"

namespace standin {

struct Settings {
    vtu_synth::SceneId scene = vtu_synth::SceneId::Standing;
    int noise = 1;
    bool depth = true;
    bool color = true;
    bool registers = true;
    bool unplugs = false;
    int64_t unplugAt = 0;      // the first frame the device is gone
    int64_t replugAt = -1;     // the first frame it is back; -1 never
    double fps = -1;           // -1: the video mode's rate
    int loop = 0;              // 0: every frame rendered afresh

    bool Present() const { return depth || color; }
};

Settings ReadSettings();

}  // namespace standin

#endif  // VANTU_OPENNI2_STANDIN_SETTINGS_H
