#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include "text.h"
#endif

namespace demo {
namespace {

constexpr int kMaxFrames = 1000000;
constexpr double kMaxSeconds = 7 * 24 * 3600.0;

bool ParseFrames(const std::string& text, int* out) {
    if (text.empty() || text.size() > 7) return false;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > kMaxFrames) return false;
    *out = value;
    return true;
}

bool ParseSeconds(const std::string& text, double* out) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    }
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    if (value <= 0 || value > kMaxSeconds) return false;
    *out = value;
    return true;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args;
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        for (int i = 1; i < count; ++i) args.push_back(WideToUtf8(wide[i]));
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
#endif
    return args;
}

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    bool framesGiven = false;
    bool secondsGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        const size_t equals = name.find('=');
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        if (name == "--help" || name == "-h" || name == "--recover" || name == "--events") {
            if (hasValue) {
                *error = name + " takes no value";
                return false;
            }
            if (name == "--recover") {
                options->recover = true;
            } else if (name == "--events") {
                options->events = true;
            } else {
                options->help = true;
            }
            continue;
        }
        if (name != "--frames" && name != "--seconds" && name != "--out" && name != "--record") {
            *error = (name.compare(0, 1, "-") == 0 ? "unknown option '" : "unexpected argument '") +
                     args[i] + "'";
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                *error = name + " needs a value";
                return false;
            }
            value = args[++i];
        }
        if (name == "--frames") {
            if (!ParseFrames(value, &options->frames)) {
                *error = "--frames wants a whole number from 1 to " + std::to_string(kMaxFrames) +
                         ", not '" + value + "'";
                return false;
            }
            framesGiven = true;
        } else if (name == "--seconds") {
            if (!ParseSeconds(value, &options->seconds)) {
                *error = "--seconds wants a number of seconds above 0 (up to a week), not '" + value +
                         "'";
                return false;
            }
            secondsGiven = true;
        } else {
            if (value.empty()) {
                *error = name + " wants a folder name";
                return false;
            }
            (name == "--out" ? options->out : options->record) = value;
        }
    }
    if (framesGiven && secondsGiven) {
        *error = "give --frames or --seconds, not both";
        return false;
    }
    return true;
}

std::string Usage() {
    return "usage: vantu_demo [--frames N | --seconds S] [--out DIR] [--record DIR] [--recover] [--events]\n"
           "\n"
           "Loads the vantu library from this program's folder, starts one camera object and\n"
           "writes what it receives as PNG files into DIR.\n"
           "\n"
           "  --frames N   stop after N frames (default 30)\n"
           "  --seconds S  run for S seconds instead (decimals allowed)\n"
           "  --out DIR    folder for the PNG files (default vantu-demo-out), made if missing\n"
           "  --record DIR write every frame received into DIR (made if missing, holding no PNG\n"
           "               file yet) as frame_00000001.png, ...: 32-bit RGBA, the alpha the\n"
           "               segmentation; VANTU_SIM_PLAYBACK=DIR plays it back exactly\n"
           "  --recover    after EVENT_CAMERA_ERROR, stop and start the camera (from this\n"
           "               program's main thread, never from OnEvent) and show the frames\n"
           "               coming back; gives up after 3 restarts without a frame between\n"
           "  --events     print every event as it comes, frames too (the others, and the log\n"
           "               lines, are always printed)\n"
           "  --help       show this text\n"
           "\n"
           "Files: frame_NNNN_picture.png, _mask.png and _composite.png (the foreground over a\n"
           "replacement background) for the first frame, the first frame with nothing segmented\n"
           "and the last frame; contact_sheet.png with picture | mask | composite rows for up to\n"
           "10 frames spread over the run.\n"
           "\n"
           "Timing in the summary, as a host can see it from outside the library:\n"
           "  frame interval  time between the starts of successive EVENT_FRAME calls\n"
           "  frame step      that interval minus the library's 100 ms pause between steps: the\n"
           "                  wait for the camera's frame, the conversion and the delivery\n"
           "  sink time       time this program's OnEvent took to copy one frame\n"
           "\n"
           "Events other than EVENT_FRAME, and the log lines, are printed as they come, with the\n"
           "seconds since Start.\n"
           "\n"
           "Exit status: 0 when frames arrived, 1 when none arrived (the reason is printed), the\n"
           "camera stopped delivering, --recover gave up or --record failed, 2 for a bad command line.\n";
}

}  // namespace demo
