// One OpenNI2 device opened with its depth and colour streams running, and
// the frames it takes from them in pairs.
//
// The modes are those of stream_modes.h. Depth is registered to colour by
// the device where it can be (its image registration, depth to colour);
// where it cannot, the camera says so once and maps depth onto the colour
// picture by scaling alone (segmented_frame.h). One camera is used by one
// thread at a time.
#ifndef VANTU_OPENNI2_ONI_CAMERA_H
#define VANTU_OPENNI2_ONI_CAMERA_H

#include <memory>
#include <string>

#include "oni_api.h"

namespace vtu_oni {

// A frame read from a stream, given back to OpenNI2 when it goes.
struct FrameRelease {
    const Api* api = nullptr;
    void operator()(Frame* frame) const {
        if (frame) api->oniFrameRelease(frame);
    }
};
using FramePtr = std::unique_ptr<Frame, FrameRelease>;

// Which device to open: the URI (a device's, or a .oni file's path) or, when
// empty, the first device listed. Once opened, `uri` is the device's, and
// `usbVendorId`, `usbProductId` and `name` what it reported, so that the
// same device can be found again after it was unplugged (a USB device may
// come back under another URI; it is then taken for the same when it is the
// first listed device of the same kind, and no URI was asked for).
struct DeviceChoice {
    std::string asked;  // the setting; empty: the first device
    std::string uri;
    std::string name;
    uint16_t usbVendorId = 0;
    uint16_t usbProductId = 0;
};

class OniCamera {
public:
    // Opens the device `choice` names, picks the modes, sets up the
    // registration and starts both streams. Null, with *error saying what
    // is wrong, when any of it fails. *choice is filled in on success.
    // What it chose, when not the preferred modes, and that the device
    // cannot register are said on standard error, once per device.
    static std::unique_ptr<OniCamera> Open(const Api& api, DeviceChoice* choice, std::string* error) noexcept;

    ~OniCamera();
    OniCamera(const OniCamera&) = delete;
    OniCamera& operator=(const OniCamera&) = delete;

    enum class Wait { kPair, kTimeout, kFailed };

    // The newest depth frame and the newest colour frame, taken at the same
    // time as nearly as the device gives them: the frames queued since the
    // last call are read and the older ones dropped; then, until `timeoutMs`
    // has passed, it waits for whichever stream lags until the two are
    // within half a colour frame of each other. kPair with both set (at the
    // time limit, the two newest even when not that close); kTimeout when
    // one of them has given no frame by then; kFailed when OpenNI2 refuses.
    Wait NextPair(int timeoutMs, FramePtr* depth, FramePtr* colour) noexcept;

    // Whether the device is still listed by OpenNI2 (it is not once it was
    // unplugged). A .oni recording always is.
    bool StillListed() const noexcept;

    // Whether it plays a .oni recording rather than a device.
    bool IsRecording() const { return file_; }

    // Whether the device registers depth to colour itself.
    bool Registered() const { return registered_; }

    int Width() const { return colourMode_.resolutionX; }
    int Height() const { return colourMode_.resolutionY; }

private:
    explicit OniCamera(const Api& api) : api_(api) {}
    bool Start(DeviceChoice* choice, std::string* error);
    const Api& api() const { return api_; }

    const Api& api_;
    std::string uri_;
    bool file_ = false;
    DeviceHandle device_ = nullptr;
    StreamHandle streams_[2] = {nullptr, nullptr};  // depth, colour
    bool started_[2] = {false, false};
    VideoMode colourMode_{};
    bool registered_ = false;
};

}  // namespace vtu_oni

#endif  // VANTU_OPENNI2_ONI_CAMERA_H
