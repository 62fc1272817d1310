// The simulator's settings, taken from its own environment variables each
// time a session is opened. A variable that is unset or empty means the
// default; a value that cannot be used is reported once and replaced by the
// default. sim/README.md lists them.
#ifndef VANTU_SIM_SETTINGS_H
#define VANTU_SIM_SETTINGS_H

#include <cstdint>
#include <string>

namespace vsim {

struct Settings {
    int32_t width = 640;        // VANTU_SIM_WIDTH, 16..4096 (synthetic scene only)
    int32_t height = 480;       // VANTU_SIM_HEIGHT, 16..4096 (synthetic scene only)
    int32_t fps = 30;           // VANTU_SIM_FPS, 1..1000: the camera clock's ticks a second
    uint32_t firstFrame = 0;    // VANTU_SIM_FIRST_FRAME: number of a session's first frame
    std::string playbackFolder; // VANTU_SIM_PLAYBACK, UTF-8; empty: the synthetic scene
};

Settings ReadSettings();

// The environment variable `name` as UTF-8, or false when it is unset or
// empty. On Windows the process environment itself is asked, so a value the
// host set with SetEnvironmentVariable is seen.
bool ReadEnvironment(const char* name, std::string* value);

}  // namespace vsim

#endif  // VANTU_SIM_SETTINGS_H
