/*
 * Turns the command line into an Options record and holds the help text. Arguments collects the
 * words after the program name, as UTF-8 on Windows, and ParseOptions walks them once: it splits
 * off a value, refuses repeats, then checks the value with ParseFrames, ParseSeconds or a test for
 * emptiness. Rules between two options wait until the loop is over, so their order on the command
 * line does not matter. The first problem found ends the parse with false and one message.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>
#include <shellapi.h>

#include "text.h"
#endif

namespace demo {
namespace {

// Usage and the length test in ParseFrames repeat this limit by hand; change them together.
constexpr int kMaxFrames = 1000000;
// One week, 604800 seconds.
constexpr double kMaxSeconds = 7 * 24 * 3600.0;

bool ParseFrames(const std::string& text, int* out) {
    // Seven digits are enough for 1000000 and keep value at 9999999 or less, so the sum below
    // cannot overflow an int. Leading zeros count too: "0000030" is 30, "00000030" is refused.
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
        // Lets through plain decimals such as "2.5" or ".5" and stops what strtod would otherwise
        // accept: signs, blanks, exponents, hexadecimal, "inf" and "nan".
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    }
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end test catches what the character test lets pass: strtod stops at the second point of
    // "1.2.3" and converts nothing of ".". errno was cleared above because strtod sets it only on
    // a range error.
    if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value)) return false;
    if (value <= 0 || value > kMaxSeconds) return false;
    *out = value;
    return true;
}

// Whether the two folder names (UTF-8) name one folder, whether or not it
// exists yet.
bool SameFolder(const std::string& a, const std::string& b) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path pa = fs::u8path(a), pb = fs::u8path(b);
    // Asks the file system itself, so two links to one folder are recognized; this needs folders
    // that exist, and otherwise the names are compared below.
    if (fs::equivalent(pa, pb, error)) return true;
    // Makes a name absolute, resolves the part of it that exists and tidies the rest, so that
    // "out", "./out" and "out/" compare equal even before the folder is made.
    auto normal = [&](const fs::path& path) {
        fs::path p = fs::weakly_canonical(fs::absolute(path, error), error).lexically_normal();
        return p.has_filename() ? p : p.parent_path();  // "out/" as "out"
    };
    const fs::path ca = normal(pa), cb = normal(pb);
    return !error && ca == cb;
}

}  // namespace

std::vector<std::string> Arguments(int argc, char** argv) {
    std::vector<std::string> args;
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    // The argv given to main is in the process's code page and may have lost characters, so the
    // wide command line is split afresh.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide) {
        // Starts at 1 to skip the program's name, as the other branch does.
        for (int i = 1; i < count; ++i) args.push_back(WideToUtf8(wide[i]));
        // CommandLineToArgvW returns the pointers and their strings in one block, so a single
        // LocalFree releases both.
        LocalFree(wide);
    }
#else
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
#endif
    return args;
}

// *options is filled as the words are read, so after false it may hold the values accepted before
// the error. Options that are not given keep what the caller put there.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    bool framesGiven = false;
    bool secondsGiven = false;
    std::set<std::string> given;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        // Kept apart from value, because "--out=" does give a value, an empty one, and must not
        // take the next argument instead.
        bool hasValue = false;
        // The first '=' splits, so a value may contain more of them: "--out=a=b" names the folder
        // "a=b".
        const size_t equals = name.find('=');
        if (name.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
            hasValue = true;
        }
        // Makes "-h" and "--help" count as one option for the repeat test below.
        const std::string canonical = name == "-h" ? "--help" : name;
        const bool known = canonical == "--help" || canonical == "--recover" || canonical == "--events" ||
                           canonical == "--frames" || canonical == "--seconds" || canonical == "--out" ||
                           canonical == "--record";
        // Unknown names are left out of the set, so that a repeated one is still reported as
        // unknown, not as given twice.
        if (known && !given.insert(canonical).second) {
            *error = canonical + " is given twice";
            return false;
        }
        if (name == "--help" || name == "-h" || name == "--recover" || name == "--events") {
            // Refuses "--events=" as well, since hasValue is true even for an empty value.
            if (hasValue) {
                *error = name + " takes no value";
                return false;
            }
            if (name == "--recover") {
                options->recover = true;
            } else if (name == "--events") {
                options->events = true;
            } else {
                // Parsing goes on after a help request, so "--help --frames 0" still fails on the
                // frame count.
                options->help = true;
            }
            continue;
        }
        // Has to come before the value is fetched; otherwise an unknown word at the end would be
        // reported as needing a value.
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
            // Steps over the value as well, so the loop does not read it as an option of its own.
            value = args[++i];
            // "--out --events" is a forgotten value, not a folder named
            // "--events" (which --out=--events still gives).
            const bool folder = name == "--out" || name == "--record";
            // A single dash at the front is refused here for folders only: "--seconds -5" goes on
            // to ParseSeconds, whose message states the range, and "-" alone passes as a folder
            // name.
            if (value.compare(0, 2, "--") == 0 || (folder && value.size() > 1 && value[0] == '-')) {
                *error = name + " needs a value, not the option '" + value + "'";
                return false;
            }
        }
        if (name == "--frames") {
            if (!ParseFrames(value, &options->frames)) {
                *error = "--frames wants a whole number from 1 to " + std::to_string(kMaxFrames) +
                         ", not '" + value + "'";
                return false;
            }
            // A flag rather than a look at options->frames, which can hold a value that nobody
            // typed.
            framesGiven = true;
        } else if (name == "--seconds") {
            if (!ParseSeconds(value, &options->seconds)) {
                *error = "--seconds wants a number of seconds above 0 (up to a week), not '" + value +
                         "'";
                return false;
            }
            secondsGiven = true;
        } else {
            // Reached by "--out=" and by an empty quoted argument.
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
    // Compares with the final value of options->out, so a --record folder that matches the
    // caller's default is caught too, even when --out was not given.
    if (!options->record.empty() && SameFolder(options->record, options->out)) {
        *error = "--record and --out name the same folder (" + options->record +
                 "): the pictures would mix into the recording";
        return false;
    }
    return true;
}

// The limits and defaults below are plain text, not built from the constants above, so a change to
// an option has to be repeated here.
std::string Usage() {
    // The whole text is one literal, joined by the compiler from adjacent pieces. The pieces under
    // #if must therefore stay bare strings without commas or semicolons, and the piece after each
    // #endif carries on the sentence for both platforms.
    return "usage: vantu_demo [--frames N | --seconds S] [--out DIR] [--record DIR] [--recover] [--events]\n"
           "\n"
           "Loads the vantu library, starts one camera object and writes what it receives as\n"
           "PNG files into DIR. The library is the one beside this program"
#if !defined(_WIN32)
           " or, in an installed\n"
           "tree, in ../lib (" VANTU_DEMO_LIBRARY_FILE ")"
#endif
           ";\nthe SDK runtime module is the one beside the library.\n"
           "\n"
           "  --frames N   stop after N frames (default 30, at most 1000000)\n"
           "  --seconds S  run for S seconds instead (decimals allowed)\n"
           "  --out DIR    folder for the PNG files (default vantu-demo-out), made if missing;\n"
           "               the pictures an earlier run wrote there (the names below) are\n"
           "               removed first, and no other file\n"
           "  --record DIR write every frame received into DIR (made if missing, holding no PNG\n"
           "               file yet, not the --out folder) as frame_00000001.png, ...: 32-bit\n"
           "               RGBA, the alpha the segmentation; VANTU_SIM_PLAYBACK=DIR plays it back\n"
           "  --recover    after EVENT_CAMERA_ERROR, stop and start the camera (from this\n"
           "               program's main thread, never from OnEvent) and show the frames\n"
           "               coming back; gives up after 3 restarts without a frame between\n"
           "  --events     print every event as it comes, frames too (the others, and the log\n"
           "               lines, are always printed)\n"
           "  --help       show this text\n"
           "Each option once; a value may follow as the next argument or after '='.\n"
           "\n"
           "Files: frame_NNNN_picture.png, _mask.png and _composite.png (the foreground over a\n"
           "replacement background) for the first frame, the first frame with nothing segmented\n"
           "and the last frame; contact_sheet.png with picture | mask | composite rows for up to\n"
           "10 frames evenly spread over the run, the first and the last included. Every file is\n"
           "written under a temporary name (NAME.part) and renamed when whole.\n"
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
           "Ctrl-C"
#if defined(_WIN32)
           " (or Ctrl-Break)"
#else
           ", SIGTERM or SIGHUP"
#endif
           " ends a run early: it says so at once, waits for the camera's\n"
           "frame step in progress, and writes the pictures and the summary. A second one ends\n"
           "the program at once.\n"
           "\n"
           "Exit status:\n"
           "  0  frames arrived and every file was written (also when stopped early)\n"
           "  1  the library could not be loaded, or no frame arrived (the reason is printed),\n"
           "     the camera stopped delivering for 10 s, or --recover gave up\n"
           "  2  a bad command line\n"
           "  3  --out or --record could not be used or a file could not be written (the file\n"
           "     and the system's reason are printed at once, and the run stops)\n";
}

}  // namespace demo
