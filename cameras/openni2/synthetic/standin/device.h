// The stand-in's one synthetic depth camera: its clock, its sensors and video
// modes, its streams and the frames they give, rendered by vtu_synth::Render.
// It behaves as a PrimeSense-type device behind OpenNI2 does where the camera
// module can tell: a stream holds only its newest frame, a frame comes when the
// clock reaches it, and an unplugged device's handle stays dead (it gives no
// frame again, even once the device is back; only a new open does).
//
// Every function here takes the one lock of the stand-in; a wait sleeps
// without it.
#ifndef VANTU_OPENNI2_STANDIN_DEVICE_H
#define VANTU_OPENNI2_STANDIN_DEVICE_H

#include <cstdint>
#include <memory>
#include <string>

#include "oni_headers.h"
#include "settings.h"
#include "standin_control.h"

namespace standin {

// The URI the device is listed and opened under.
extern const char kDeviceUri[];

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

// The devices present now (0 or 1), and the info of the one.
int CountDevices();
void DescribeDevice(OniDeviceInfo* info);

// Opens the device `uri` names (null or empty: the first); null with the
// reason in `error` when it is not there.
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
