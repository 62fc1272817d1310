/*
 * Turns a device URI into DeviceOptions and carries a 64-bit time stamp in a row of pixels.
 * ParseDeviceUri checks the prefix, looks the scene up in the table, then reads the options one by
 * one, with Number and Pair holding numbers to a range. It fills a local record and copies it out
 * only once the whole URI is read, so a failed call leaves the caller's options untouched.
 * WriteStamp and ReadStamp share one bit order and must change together.
 */
#include "device_options.h"

#include <cstdlib>
#include <vector>

namespace vtu_synth {
namespace {

constexpr SceneId kScenes[] = {SceneId::Standing, SceneId::ArmsOut,    SceneId::NearWall,
                               SceneId::FeetOnFloor, SceneId::ObjectBeside, SceneId::TwoPeople,
                               SceneId::WalkInOut, SceneId::EmptyRoom};

bool Number(const std::string& text, long low, long high, long* out) {
    // Nine digits at most keep the value below 1,000,000,000, which fits a 32-bit long, so strtol
    // cannot overflow.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < low || value > high) return false;
    *out = value;
    return true;
}

bool Pair(const std::string& text, char separator, long low, long high, long* a, long* b) {
    const size_t at = text.find(separator);
    // Splits at the first separator, and both halves must lie in the same range: "640x480" gives
    // 640 and 480, "640x" fails on its empty half.
    return at != std::string::npos && Number(text.substr(0, at), low, high, a) &&
           Number(text.substr(at + 1), low, high, b);
}

}  // namespace

bool ParseDeviceUri(const std::string& uri, DeviceOptions* options, std::string* error) {
    const std::string prefix = kUriPrefix;
    if (uri.compare(0, prefix.size(), prefix) != 0) {
        *error = "not a synthetic device: " + uri;
        return false;
    }
    DeviceOptions parsed;
    const size_t query = uri.find('?', prefix.size());
    const std::string scene = uri.substr(prefix.size(), query == std::string::npos ? std::string::npos
                                                                                   : query - prefix.size());
    bool known = false;
    for (SceneId id : kScenes) {
        if (scene == Name(id)) {
            parsed.scene = id;
            known = true;
        }
    }
    if (!known) {
        *error = "no scene \"" + scene + "\"";
        return false;
    }
    std::string rest = query == std::string::npos ? std::string() : uri.substr(query + 1);
    // Takes one option off the front each time round. A lone '?' or a trailing '&' leaves nothing
    // to read and passes, but "&&" gives an empty option, which is refused. When an option is
    // repeated, the last one holds.
    while (!rest.empty()) {
        const size_t amp = rest.find('&');
        const std::string option = rest.substr(0, amp);
        rest = amp == std::string::npos ? std::string() : rest.substr(amp + 1);
        const size_t eq = option.find('=');
        const std::string key = option.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : option.substr(eq + 1);
        long a = 0, b = 0;
        bool ok = true;
        if (key == "noise") {
            // A failed read leaves a at 0 and still stores it, which does no harm because the
            // check of ok below returns before parsed is copied out.
            ok = Number(value, 0, kMaxNoise, &a);
            parsed.noise = int(a);
        } else if (key == "size") {
            ok = Pair(value, 'x', 16, 4096, &a, &b);
            parsed.width = int(a);
            parsed.height = int(b);
        } else if (key == "fps") {
            ok = Number(value, 1, 120, &a);
            parsed.fps = int(a);
        } else if (key == "sensors") {
            ok = value == "depth" || value == "colour" || value == "both";
            parsed.depth = value != "colour";
            parsed.colour = value != "depth";
        } else if (key == "modes") {
            ok = value == "unservable";
            parsed.unservable = true;
        } else if (key == "registration") {
            ok = value == "no";
            parsed.registration = false;
        } else if (key == "unplug") {
            ok = Pair(value, '-', 0, 100000000, &a, &b) && a < b;
            parsed.unplug = true;
            parsed.unplugAt = uint32_t(a);
            parsed.backAt = uint32_t(b);
        } else if (key == "stamp") {
            // Both "stamp" and "stamp=" pass, as either gives an empty value.
            ok = value.empty();
            parsed.stamp = true;
        } else {
            ok = false;
        }
        if (!ok) {
            *error = "cannot read the option \"" + option + "\"";
            return false;
        }
    }
    *options = parsed;
    return true;
}

void WriteStamp(uint64_t stamp, uint8_t* rgb) {
    for (int i = 0; i < 64; ++i) {
        // The lowest bit comes first: stamp 5 makes pixels 0 and 2 white and the other 62 black.
        const uint8_t value = (stamp >> i) & 1 ? 255 : 0;
        rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = value;
    }
}

uint64_t ReadStamp(const uint8_t* pixels, int bytesPerPixel, int red) {
    uint64_t stamp = 0;
    for (int i = 0; i < 64; ++i) {
        // Compares with the middle of the range rather than with 255, so a pixel whose value has
        // shifted a little still reads as the right bit.
        if (pixels[bytesPerPixel * i + red] >= 128) stamp |= uint64_t(1) << i;
    }
    return stamp;
}

}  // namespace vtu_synth
