/*
 * Tries each usable depth mode against each usable colour mode, ranks the pairs by a tuple
 * compared from left to right, and keeps the smallest. Format and range tests run before the
 * ranking, so it only orders pairs that can be served. The functions that put a mode into words
 * also build the list of offers in the error text, and nothing is kept between calls.
 */
#include "stream_modes.h"

#include <cstdint>
#include <cstdlib>
#include <tuple>

namespace vtu_oni {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 30;

std::string FormatName(int format) {
    switch (format) {
        case kPixelDepth1mm: return "DEPTH_1_MM";
        case kPixelDepth100um: return "DEPTH_100_UM";
        case kPixelRgb888: return "RGB888";
        case 102: return "SHIFT_9_2";
        case 103: return "SHIFT_9_3";
        case 201: return "YUV422";
        case 202: return "GRAY8";
        case 203: return "GRAY16";
        case 204: return "JPEG";
        case 205: return "YUYV";
        default: return "format " + std::to_string(format);
    }
}

std::string Offered(const SensorInfo* sensor) {
    std::string list;
    for (int i = 0; i < sensor->numSupportedVideoModes; ++i) {
        list += (i ? ", " : "") + Describe(sensor->pSupportedVideoModes[i]);
    }
    return list.empty() ? std::string("no mode") : list;
}

// Compares pixel counts, not shapes: 320x240 has 76800 pixels against 307200, so its distance is
// 230400. Widening to 64 bits before multiplying keeps the product from overflowing int.
int64_t SizeDistance(const VideoMode& mode) {
    return std::llabs(int64_t(mode.resolutionX) * mode.resolutionY - int64_t(kWidth) * kHeight);
}

bool Usable(const VideoMode& mode) {
    return mode.resolutionX > 0 && mode.resolutionY > 0 && mode.resolutionX <= 8192 &&
           mode.resolutionY <= 8192 && mode.fps > 0;
}

}  // namespace

bool IsDepthFormat(int pixelFormat) {
    return pixelFormat == kPixelDepth1mm || pixelFormat == kPixelDepth100um;
}

bool IsColourFormat(int pixelFormat) { return pixelFormat == kPixelRgb888; }

std::string Describe(const VideoMode& mode) {
    return std::to_string(mode.resolutionX) + "x" + std::to_string(mode.resolutionY) + " at " +
           std::to_string(mode.fps) + " fps, " + FormatName(mode.pixelFormat);
}

bool ChooseModes(const SensorInfo* depth, const SensorInfo* colour, ModeChoice* out, std::string* error) {
    if (!depth && !colour) {
        *error = "it offers neither a depth nor a colour stream";
        return false;
    }
    if (!depth) {
        *error = "it offers no depth stream (colour only); the camera needs depth to find the person";
        return false;
    }
    if (!colour) {
        *error = "it offers no colour stream (depth only); the camera needs the colour picture";
        return false;
    }
    using Key = std::tuple<bool, int64_t, int, int, bool, int64_t>;
    bool found = false;
    Key best{};
    bool anyDepth = false;
    for (int d = 0; d < depth->numSupportedVideoModes; ++d) {
        const VideoMode& dm = depth->pSupportedVideoModes[d];
        if (!IsDepthFormat(dm.pixelFormat) || !Usable(dm)) continue;
        anyDepth = true;
        for (int c = 0; c < colour->numSupportedVideoModes; ++c) {
            const VideoMode& cm = colour->pSupportedVideoModes[c];
            if (!IsColourFormat(cm.pixelFormat) || !Usable(cm)) continue;
            const bool twoSizes = dm.resolutionX != cm.resolutionX || dm.resolutionY != cm.resolutionY;
            // The order of the fields is the order of preference, and false sorts before true.
            // Depth and colour both at 320x240 therefore beat depth at 320x240 with colour at
            // 640x480: the first field decides before the colour distance is looked at.
            const Key key{twoSizes, SizeDistance(cm), std::abs(cm.fps - kFps), std::abs(dm.fps - kFps),
                          dm.pixelFormat != kPixelDepth1mm, SizeDistance(dm)};
            // The `found` test is needed because `best` starts as all zeros, and no key is smaller
            // than that. The strict comparison keeps the earlier of two equal pairs, so the
            // device's listing order breaks ties.
            if (!found || key < best) {
                found = true;
                best = key;
                out->depth = dm;
                out->colour = cm;
            }
        }
    }
    if (found) return true;
    // Depth is reported first: when neither side has a usable mode, the message speaks of depth
    // alone.
    if (!anyDepth) {
        *error = "it offers no depth mode the camera can serve (it takes DEPTH_1_MM or DEPTH_100_UM; offered: " +
                 Offered(depth) + ")";
    } else {
        *error = "it offers no colour mode the camera can serve (it takes RGB888; offered: " + Offered(colour) + ")";
    }
    return false;
}

}  // namespace vtu_oni
