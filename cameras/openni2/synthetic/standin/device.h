// The stand-in's synthetic depth cameras, as the synthetic OpenNI2 driver
// makes them (a device is its URI, device_options.h): their frame clocks,
// sensors and video modes, their streams and the frames those give,
// rendered by vtu_synth::Render. Where the camera module can tell, they
// behave as devices behind OpenNI2 do:
//   - a URI's frame clock starts when its streams first start and runs for
//     the process; frame n is due n / fps after that, time-stamped with the
//     host's steady clock in microseconds, as the driver stamps it;
//   - a stream holds only its newest frame; a wait returns when a frame not
//     yet read is due;
//   - in the unplug window the device is not listed, cannot be opened and
//     gives no frame; a handle opened before the window stays dead after it
//     (as a replugged USB device is a new device to OpenNI2): only a new
//     open gives frames again.
// Every function takes the stand-in's one lock; a wait sleeps without it.
#ifndef VANTU_OPENNI2_STANDIN_DEVICE_H
#define VANTU_OPENNI2_STANDIN_DEVICE_H

#include <cstdint>
#include <memory>
#include <string>

#include "oni_headers.h"
#include "scene.h"
#include "standin_control.h"

namespace standin {

struct Device;
struct Stream;

// A frame as handed out: OniFrame first in a plain record, so the two
// pointers convert.
struct Frame {
    OniFrame frame;
    int references;
    std::shared_ptr<const vtu_synth::Frame>* source;  // the pixels frame.data points into
};

void Initialize();
void Shutdown();

// The URI of the device listed now, or "" when none is.
std::string ListedDevice();

// Opens the device `uri` names (null or empty: the listed one); null with
// the reason in `error` when it cannot be opened.
Device* OpenDevice(const char* uri, std::string* error);
void CloseDevice(Device* device);
const OniSensorInfo* SensorInfo(const Device* device, OniSensorType type);
bool CanRegister(const Device* device);
OniStatus SetRegistration(Device* device, bool on);
bool Registration(const Device* device);

Stream* CreateStream(Device* device, OniSensorType type, std::string* error);
void DestroyStream(Stream* stream);
OniStatus StartStream(Stream* stream, std::string* error);
void StopStream(Stream* stream);
OniVideoMode VideoMode(const Stream* stream);
OniStatus SetVideoMode(Stream* stream, const OniVideoMode& mode);
bool IsDepth(const Stream* stream);

// Waits at most `timeoutMs` (-1: for ever) until one of the streams has a
// frame not read yet; ONI_STATUS_TIME_OUT when none came.
OniStatus WaitForAny(Stream* const* streams, int count, int* index, int timeoutMs);
// The stream's newest frame, waiting for one when it was read already; null
// with the reason in `error` when the stream is stopped or its device gone.
Frame* ReadFrame(Stream* stream, std::string* error);
void Release(Frame* frame);

// Whether the pointer is one handed out and not yet given back.
bool IsLive(const Device* device);
bool IsLive(const Stream* stream);
bool IsLive(const Frame* frame);
// Device lists handed out (+1) and given back (-1), and calls with a
// pointer that is not live, for the counts.
void CountList(int delta);
void CountBadHandle();
void ReadCounts(VtuStandinCounts* out);

}  // namespace standin

#endif  // VANTU_OPENNI2_STANDIN_DEVICE_H
