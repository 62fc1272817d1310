// The sample host's command line.
#ifndef VANTU_DEMO_OPTIONS_H
#define VANTU_DEMO_OPTIONS_H

#include <string>
#include <vector>

namespace demo {

// The exit status, as --help lists it.
enum ExitStatus {
    kExitFrames = 0,      // frames arrived and every file was written
    kExitNoFrames = 1,    // the library could not be used, or the camera gave no frame, stopped
                          // delivering, or kept failing under --recover
    kExitUsage = 2,       // a bad command line
    kExitFiles = 3,       // a file or folder of --out or --record could not be written
};

struct Options {
    int frames = 30;         // --frames N: stop after N frames
    double seconds = 0;      // --seconds S: run S seconds instead (0: not asked)
    std::string out = "vantu-demo-out";  // --out DIR, UTF-8
    std::string record;      // --record DIR: every frame as a PNG file there, UTF-8
    bool recover = false;    // --recover: stop and start the camera after EVENT_CAMERA_ERROR
    bool events = false;     // --events: print frames too as they come
    bool help = false;       // --help
};

// The program's arguments as UTF-8 (on Windows taken from the wide command
// line, so that any folder name survives), without the program name.
std::vector<std::string> Arguments(int argc, char** argv);

// Parses `args`. On a mistake (an unknown or repeated option, a bad value,
// an option where a value belongs, --record and --out naming one folder)
// returns false with a one-line explanation.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

// What --help prints.
std::string Usage();

}  // namespace demo

#endif  // VANTU_DEMO_OPTIONS_H
