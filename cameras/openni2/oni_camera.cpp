/*
 * Opens one OpenNI2 device or recording, starts its depth and colour streams and pairs their
 * frames by timestamp. Open has Start do the work in a fixed order: pick the URI, open it, choose
 * modes, create the streams, settle registration, start. Each handle goes into a member as soon as
 * it is obtained, so a step that fails just returns false and the destructor undoes the rest.
 * DeviceChoice carries the wanted device in and the opened one's identity out, by which a later
 * Open finds it again.
 */
#include "oni_camera.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "camera_report.h"
#include "oni_runtime.h"
#include "stream_modes.h"

namespace vtu_oni {
namespace {

// These index streams_, started_ and frames alike, and must match the order of sensors and wanted
// in Start; oniWaitForAnyStream reports the ready stream by the same index.
constexpr int kDepth = 0;
constexpr int kColour = 1;

bool EndsWithOni(const std::string& text) {
    if (text.size() < 4) return false;
    std::string end = text.substr(text.size() - 4);
    for (char& c : end) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return end == ".oni";
}

bool SameMode(const VideoMode& a, const VideoMode& b) {
    return a.pixelFormat == b.pixelFormat && a.resolutionX == b.resolutionX &&
           a.resolutionY == b.resolutionY && a.fps == b.fps;
}

// The devices OpenNI2 lists, copied.
struct Listing {
    bool ok = false;
    std::vector<DeviceInfo> devices;
};

Listing ListDevices(const Api& api) {
    Listing listing;
    DeviceInfo* devices = nullptr;
    int count = 0;
    if (api.oniGetDeviceList(&devices, &count) != kStatusOk) return listing;
    listing.ok = true;
    if (devices) {
        // The copy can run out of memory; that is caught here so that OpenNI2's list is released
        // all the same.
        try {
            listing.devices.assign(devices, devices + (count > 0 ? count : 0));
        } catch (...) {
            listing.ok = false;
        }
        api.oniReleaseDeviceList(devices);
    }
    return listing;
}

// A text that fills all 256 characters without a terminating zero ends with the array and is not
// read past it.
std::string Field(const char (&text)[kMaxString]) { return std::string(text, strnlen(text, kMaxString)); }

}  // namespace

std::unique_ptr<OniCamera> OniCamera::Open(const Api& api, DeviceChoice* choice, std::string* error) noexcept {
    try {
        std::unique_ptr<OniCamera> camera(new OniCamera(api));
        if (!camera->Start(choice, error)) return nullptr;
        return camera;
    } catch (...) {
        *error = "no memory to open the device";
        return nullptr;
    }
}

bool OniCamera::Start(DeviceChoice* choice, std::string* error) {
    const Api& oni = api();
    // Which URI to open.
    std::string uri;
    DeviceInfo info{};
    bool haveInfo = false;
    // A name that was asked for is opened as it is, without a look at the list; haveInfo stays
    // false, so only the URI is kept in choice.
    if (!choice->asked.empty()) {
        uri = choice->asked;
        file_ = EndsWithOni(uri);
        if (file_) {
            FILE* probe = std::fopen(uri.c_str(), "rb");
            if (!probe) {
                *error = "there is no recording " + uri + " (VANTU_OPENNI2_DEVICE names it): " + std::strerror(errno);
                return false;
            }
            std::fclose(probe);
        }
    } else {
        const Listing listing = ListDevices(oni);
        if (!listing.ok) {
            *error = "OpenNI2 would not list its devices";
            return false;
        }
        const DeviceInfo* found = nullptr;
        // The same URI wins over anything else in the list. Failing that, the next loop takes the
        // first device with the same USB ids and name, which finds a camera that came back under
        // another URI; when no device has been opened yet, it takes the first listed.
        for (const DeviceInfo& device : listing.devices) {
            if (!choice->uri.empty() && Field(device.uri) == choice->uri) found = &device;
        }
        for (const DeviceInfo& device : listing.devices) {
            if (found) break;
            if (choice->uri.empty() ||
                (device.usbVendorId == choice->usbVendorId && device.usbProductId == choice->usbProductId &&
                 Field(device.name) == choice->name)) {
                found = &device;
            }
        }
        if (!found) {
            *error = choice->uri.empty() ? "no device: OpenNI2 lists none (is the camera plugged in, and its "
                                           "driver installed in OpenNI2/Drivers?)"
                                         : "no device: " + choice->uri + " is not listed";
            return false;
        }
        // found points into listing, which ends with this block, so the record is copied.
        info = *found;
        haveInfo = true;
        uri = Field(info.uri);
    }

    if (oni.oniDeviceOpen(uri.c_str(), &device_) != kStatusOk || !device_) {
        // Keeps the destructor from closing a device that was not opened.
        device_ = nullptr;
        const std::string reason = LastError(oni);
        if (file_) {
            *error = "cannot play the recording " + uri + ": OpenNI2 cannot read it as a .oni recording (is it " +
                     "damaged or cut short?)" + (reason.empty() ? std::string() : " (" + reason + ")");
        } else {
            *error = "no device: cannot open " + uri + (reason.empty() ? std::string() : " (" + reason + ")");
        }
        return false;
    }
    uri_ = uri;

    ModeChoice modes;
    std::string why;
    if (!ChooseModes(oni.oniDeviceGetSensorInfo(device_, kSensorDepth),
                     oni.oniDeviceGetSensorInfo(device_, kSensorColor), &modes, &why)) {
        *error = "the device " + uri + " cannot serve the camera: " + why;
        return false;
    }
    const int sensors[2] = {kSensorDepth, kSensorColor};
    const VideoMode wanted[2] = {modes.depth, modes.colour};
    for (int i = 0; i < 2; ++i) {
        if (oni.oniDeviceCreateStream(device_, sensors[i], &streams_[i]) != kStatusOk || !streams_[i]) {
            streams_[i] = nullptr;
            *error = std::string("the device ") + uri + " gave no " + (i == kDepth ? "depth" : "colour") +
                     " stream (" + LastError(oni) + ")";
            return false;
        }
        VideoMode current{};
        int size = sizeof current;
        // The answer counts only if the whole record was filled in. A stream already in the wanted
        // mode is left alone, and one whose mode is unknown is set.
        const bool known = oni.oniStreamGetProperty(streams_[i], kStreamPropertyVideoMode, &current, &size) ==
                               kStatusOk && size == int(sizeof current);
        if ((!known || !SameMode(current, wanted[i])) &&
            oni.oniStreamSetProperty(streams_[i], kStreamPropertyVideoMode, &wanted[i], sizeof wanted[i]) !=
                kStatusOk) {
            *error = "the device " + uri + " refused the mode " + Describe(wanted[i]) + " it offers (" +
                     LastError(oni) + ")";
            return false;
        }
    }
    colourMode_ = modes.colour;

    // Registration by the device, where it has it.
    int registration = kRegistrationOff;
    int size = sizeof registration;
    if (oni.oniDeviceGetProperty(device_, kDevicePropertyImageRegistration, &registration, &size) == kStatusOk &&
        size == int(sizeof registration) && registration == kRegistrationDepthToColor) {
        registered_ = true;
    } else if (!file_ && oni.oniDeviceIsImageRegistrationModeSupported(device_, kRegistrationDepthToColor)) {
        const int on = kRegistrationDepthToColor;
        // A refusal is not an error: the camera goes on unregistered, and the message below says
        // so.
        registered_ = oni.oniDeviceSetProperty(device_, kDevicePropertyImageRegistration, &on, sizeof on) == kStatusOk;
    }
    if (!registered_) {
        if (file_) {
            // A recording does not keep the device's registration setting.
            SayOnce(uri + " does not say whether its depth was registered to colour: it is laid onto the "
                    "colour picture as it is (scaled where the sizes differ)");
        } else {
            SayOnce(uri + " cannot register depth to colour: depth is laid onto the colour picture by scaling "
                    "alone, so the mask may lie a few pixels to one side of the person (more the nearer "
                    "they are)");
        }
    }
    if (wanted[0].resolutionX != 640 || wanted[0].resolutionY != 480 || wanted[0].fps != 30 ||
        wanted[1].resolutionX != 640 || wanted[1].resolutionY != 480 || wanted[1].fps != 30) {
        SayOnce(uri + " does not offer depth and colour at 640x480 at 30 fps; using depth " + Describe(wanted[0]) +
                ", colour " + Describe(wanted[1]));
    }

    // Starting comes last, once both streams have their modes and registration is settled. If
    // colour fails, started_ is true for depth alone, and the destructor stops just that one.
    for (int i = 0; i < 2; ++i) {
        if (oni.oniStreamStart(streams_[i]) != kStatusOk) {
            *error = std::string("the device ") + uri + " would not start its " + (i == kDepth ? "depth" : "colour") +
                     " stream (" + LastError(oni) + ")";
            return false;
        }
        started_[i] = true;
    }

    // Written only after everything worked, so a failed attempt keeps the identity that the next
    // one searches by.
    choice->uri = uri;
    if (haveInfo) {
        choice->name = Field(info.name);
        choice->usbVendorId = info.usbVendorId;
        choice->usbProductId = info.usbProductId;
    }
    return true;
}

// Undoes Start from any point it reached: the streams are stopped, then destroyed, and the device
// they came from is closed last.
OniCamera::~OniCamera() {
    const Api& oni = api();
    for (int i = 0; i < 2; ++i) {
        if (started_[i]) oni.oniStreamStop(streams_[i]);
    }
    for (int i = 0; i < 2; ++i) {
        if (streams_[i]) oni.oniStreamDestroy(streams_[i]);
    }
    if (device_) oni.oniDeviceClose(device_);
}

OniCamera::Wait OniCamera::NextPair(int timeoutMs, FramePtr* depth, FramePtr* colour) noexcept {
    using Clock = std::chrono::steady_clock;
    const Api& oni = api();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Half a frame interval in microseconds, the unit of the timestamps: 500000 / 30 is 16666.
    // Frames 10000 apart pair; frames a whole interval (33333) apart do not.
    const uint64_t tolerance = 500000u / uint64_t(colourMode_.fps > 0 ? colourMode_.fps : 30);
    FramePtr frames[2] = {FramePtr(nullptr, FrameRelease{&oni}), FramePtr(nullptr, FrameRelease{&oni})};
    for (;;) {
        const bool both = frames[kDepth] && frames[kColour];
        const uint64_t td = both ? frames[kDepth]->timestamp : 0;
        const uint64_t tc = both ? frames[kColour]->timestamp : 0;
        // The smaller is taken from the larger because the timestamps are unsigned and a negative
        // difference would wrap.
        const bool paired = both && (td > tc ? td - tc : tc - td) <= tolerance;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Frames already queued are read at once; beyond them, wait only
        // while the pair is not complete and there is time.
        const int wait = paired || left <= 0 ? 0 : int(left);
        int ready = -1;
        const OniStatus status = oni.oniWaitForAnyStream(streams_, 2, &ready, wait);
        // A newer frame replaces the one held even when the two already pair, so that the newest
        // pair is returned. This can break the pair, and the loop then waits again while time is
        // left.
        if (status == kStatusOk && (ready == kDepth || ready == kColour)) {
            Frame* raw = nullptr;
            if (oni.oniStreamReadFrame(streams_[ready], &raw) != kStatusOk || !raw) return Wait::kFailed;
            frames[ready].reset(raw);  // an older one goes back to OpenNI2
            continue;
        }
        if (status != kStatusOk && status != kStatusTimeOut) return Wait::kFailed;
        // Reached when a wait brought no frame. Once the time is up, two frames are handed over
        // even if they lie further apart than the tolerance; a single one is not, and goes back to
        // OpenNI2 with the time-out.
        if (paired || (both && left <= 0)) {
            *depth = std::move(frames[kDepth]);
            *colour = std::move(frames[kColour]);
            return Wait::kPair;
        }
        if (left <= 0) return Wait::kTimeout;
    }
}

bool OniCamera::StillListed() const noexcept {
    // A recording is opened by its path, not looked up in the device list; for it the caller
    // relies on its count of failed waits.
    if (file_) return true;
    try {
        const Listing listing = ListDevices(api());
        // A listing that fails, or runs out of memory, counts as the device being gone.
        if (!listing.ok) return false;
        for (const DeviceInfo& device : listing.devices) {
            if (Field(device.uri) == uri_) return true;
        }
    } catch (...) {
    }
    return false;
}

}  // namespace vtu_oni
