// Writing files whole: each file is written under a temporary name in its
// own folder and renamed to its final name only when every byte is there, so
// that a full disk or a failing device never leaves a cut-short file under a
// final name. Every step is checked; a failure says which file and the
// system's reason.
#ifndef VANTU_DEMO_FILES_H
#define VANTU_DEMO_FILES_H

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// The suffix of the temporary name: "<final name>.part".
extern const char kPartSuffix[];

// Writes `bytes` to `path` (UTF-8) whole, replacing a file of that name. On
// failure returns false, leaves neither the temporary file nor a new file
// under `path`, and sets *error to "cannot write <path>: <reason>".
bool WriteFileWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// `channels` 8-bit channels a pixel (1 grey, 3 RGB, 4 RGBA), rows `stride`
// bytes apart, as a PNG file written whole. False with *error as above,
// also when the picture cannot be encoded.
bool WritePngFile(const std::string& path, int width, int height, int channels, const uint8_t* pixels,
                  int stride, std::string* error);

// Makes `folder` (UTF-8) if it is missing and checks that files can be
// written there whole (a probe, removed at once). On failure *error says
// "cannot use <folder> as the <role>: <reason>": a file in the way, a
// read-only file system, no room, ...
bool MakeWritableFolder(const std::string& folder, const std::string& role, std::string* error);

// The system's description of an error number (strerror), or on Windows of
// a GetLastError code (FormatMessage), without a trailing full stop.
std::string SystemReason(int code);

}  // namespace demo

#endif  // VANTU_DEMO_FILES_H
