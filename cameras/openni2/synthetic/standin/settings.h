// What the stand-in OpenNI2.dll serves, from the process environment, read
// whenever devices are listed or opened (so a test may change it between
// cameras). Its devices are the synthetic OpenNI2 driver's: a device is a
// URI (synthetic_driver/device_options.h: scene, noise, sizes, rate,
// sensors, registration, an unplug window, time stamps in the picture), and
//
//   VANTU_SYNTH_DEVICE    the URI of the one device listed, as for the
//                         driver; default vantu-synth://standing; "none":
//                         no device listed
//
// Two settings of its own make it a frame source for the benchmark:
//
//   VANTU_STANDIN_CLOCK   "free": a device's clock does not run with time
//                         but makes the next frame whenever a read, or a
//                         wait with a time-out other than 0, finds none
//                         left to read
//   VANTU_STANDIN_LOOP    K from 1 to 64: frame n shows frame n mod K of the
//                         scene, each rendered once
//
// A value it cannot use is reported on standard error once and left out.
#ifndef VANTU_OPENNI2_STANDIN_SETTINGS_H
#define VANTU_OPENNI2_STANDIN_SETTINGS_H

#include <string>

namespace standin {

struct Settings {
    std::string listed = "vantu-synth://standing";  // empty: none
    bool freeClock = false;
    int loop = 0;  // 0: every frame rendered afresh
};

Settings ReadSettings();

// Says `text` on standard error, once per process for each text.
void ComplainOnce(const std::string& text);

}  // namespace standin

#endif  // VANTU_OPENNI2_STANDIN_SETTINGS_H
