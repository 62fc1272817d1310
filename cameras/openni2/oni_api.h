// The part of OpenNI2's C API (OniCAPI.h) that the OpenNI2 camera calls,
// in one table: the functions it resolves by name from the OpenNI2 library at
// run time, and the types and constants they take. Nothing else of OpenNI2
// is used; a stand-in for the library needs to offer exactly this list.
//
// The types are declared here rather than taken from OpenNI2's headers, whose
// Windows part compiles with Visual C++ only; their layout is OpenNI2's own
// (OniCTypes.h), checked against those headers where they compile
// (oni_api_check.cpp). OpenNI2's functions use the C calling convention on
// every system (__cdecl on 32-bit Windows).
#ifndef VANTU_OPENNI2_ONI_API_H
#define VANTU_OPENNI2_ONI_API_H

#include <cstdint>

#if defined(_WIN32)
#define VTU_ONI_CALL __cdecl
#else
#define VTU_ONI_CALL
#endif

namespace vtu_oni {

typedef int OniStatus;
typedef int OniBool;

// The API version oniInitialize is asked for: OpenNI 2.2.
constexpr int kApiVersion = 2 * 1000 + 2;

// Statuses (OniStatus).
constexpr OniStatus kStatusOk = 0;
constexpr OniStatus kStatusError = 1;
constexpr OniStatus kStatusNotSupported = 3;
constexpr OniStatus kStatusNoDevice = 6;
constexpr OniStatus kStatusTimeOut = 102;

// Sensor types (OniSensorType).
constexpr int kSensorColor = 2;
constexpr int kSensorDepth = 3;

// Pixel formats (OniPixelFormat) the camera takes.
constexpr int kPixelDepth1mm = 100;
constexpr int kPixelDepth100um = 101;
constexpr int kPixelRgb888 = 200;

// Image registration modes (OniImageRegistrationMode).
constexpr int kRegistrationOff = 0;
constexpr int kRegistrationDepthToColor = 1;

// Properties.
constexpr int kDevicePropertyImageRegistration = 5;  // int: a registration mode
constexpr int kStreamPropertyCropping = 0;           // Cropping
constexpr int kStreamPropertyVideoMode = 3;          // VideoMode
constexpr int kStreamPropertyStride = 6;             // int: bytes per row

constexpr int kMaxString = 256;

struct VideoMode {
    int pixelFormat;
    int resolutionX;
    int resolutionY;
    int fps;
};

struct SensorInfo {
    int sensorType;
    int numSupportedVideoModes;
    VideoMode* pSupportedVideoModes;
};

struct DeviceInfo {
    char uri[kMaxString];
    char vendor[kMaxString];
    char name[kMaxString];
    uint16_t usbVendorId;
    uint16_t usbProductId;
};

struct Frame {
    int dataSize;
    void* data;
    int sensorType;
    uint64_t timestamp;  // microseconds, on the device's clock
    int frameIndex;
    int width;
    int height;
    VideoMode videoMode;
    OniBool croppingEnabled;
    int cropOriginX;
    int cropOriginY;
    int stride;  // bytes per row
};

struct Cropping {
    int enabled;
    int originX;
    int originY;
    int width;
    int height;
};

struct DeviceImpl;
struct StreamImpl;
typedef DeviceImpl* DeviceHandle;
typedef StreamImpl* StreamHandle;

// X(return type, name, parameters): every function the camera resolves.
#define VTU_ONI_FUNCTIONS(X)                                                                       \
    X(OniStatus, oniInitialize, (int apiVersion))                                                  \
    X(void, oniShutdown, ())                                                                       \
    X(const char*, oniGetExtendedError, ())                                                        \
    X(OniStatus, oniGetDeviceList, (DeviceInfo * *devices, int* count))                           \
    X(OniStatus, oniReleaseDeviceList, (DeviceInfo * devices))                                     \
    X(OniStatus, oniDeviceOpen, (const char* uri, DeviceHandle* device))                           \
    X(OniStatus, oniDeviceClose, (DeviceHandle device))                                            \
    X(const SensorInfo*, oniDeviceGetSensorInfo, (DeviceHandle device, int sensorType))            \
    X(OniBool, oniDeviceIsImageRegistrationModeSupported, (DeviceHandle device, int mode))         \
    X(OniStatus, oniDeviceGetProperty, (DeviceHandle device, int id, void* data, int* size))       \
    X(OniStatus, oniDeviceSetProperty, (DeviceHandle device, int id, const void* data, int size))  \
    X(OniStatus, oniDeviceCreateStream, (DeviceHandle device, int sensorType, StreamHandle* stream)) \
    X(void, oniStreamDestroy, (StreamHandle stream))                                               \
    X(OniStatus, oniStreamGetProperty, (StreamHandle stream, int id, void* data, int* size))       \
    X(OniStatus, oniStreamSetProperty, (StreamHandle stream, int id, const void* data, int size))  \
    X(OniStatus, oniStreamStart, (StreamHandle stream))                                            \
    X(void, oniStreamStop, (StreamHandle stream))                                                  \
    X(OniStatus, oniWaitForAnyStream, (StreamHandle * streams, int count, int* ready, int timeoutMs)) \
    X(OniStatus, oniStreamReadFrame, (StreamHandle stream, Frame** frame))                         \
    X(void, oniFrameRelease, (Frame * frame))

// The resolved functions, one member per entry of the table, named as in
// OpenNI2.
struct Api {
#define VTU_ONI_MEMBER(ret, name, params) ret(VTU_ONI_CALL* name) params = nullptr;
    VTU_ONI_FUNCTIONS(VTU_ONI_MEMBER)
#undef VTU_ONI_MEMBER
};

}  // namespace vtu_oni

#endif  // VANTU_OPENNI2_ONI_API_H
