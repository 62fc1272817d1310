// OpenNI2's C API, the part the camera module calls, over the stand-in's
// synthetic devices (device.h). The exports are plain C and __cdecl, named in
// OpenNI2.def as the real OpenNI2.dll names them. A handle the stand-in did
// not hand out, or one given back already, is refused and counted.
#include <cstdio>
#include <cstring>
#include <string>

#include "device.h"

namespace {

// Each thread has its own message, so a failure on one thread cannot overwrite what another is
// about to read. A later success leaves the old text in place.
thread_local std::string t_error;

OniStatus Fail(OniStatus status, const std::string& why) {
    t_error = why;
    return status;
}

// A handle is the object's own address under another type. The casts prove nothing about it, so
// the entry points that take a device or stream run Valid before they use the result.
standin::Device* DeviceOf(OniDeviceHandle handle) { return reinterpret_cast<standin::Device*>(handle); }
standin::Stream* StreamOf(OniStreamHandle handle) { return reinterpret_cast<standin::Stream*>(handle); }

// Takes the outcome of a liveness test and, when it failed, does the bookkeeping for it: one more
// bad handle in the counts and a message for this thread. Callers then only have to return.
bool Check(bool live) {
    if (!live) {
        standin::CountBadHandle();
        t_error = "not a live handle";
    }
    return live;
}
// Null is refused before the lookup. IsLive looks the address up in the set of live objects
// without following it, so a handle already given back can be tested as well.
bool Valid(OniDeviceHandle handle) { return Check(handle && standin::IsLive(DeviceOf(handle))); }
bool Valid(OniStreamHandle handle) { return Check(handle && standin::IsLive(StreamOf(handle))); }

// Copies a property value in only when the caller's size is exactly that of T; on false, *out
// keeps its value. The memcpy means `data` need not be aligned for T.
template <class T>
bool Read(const void* data, int size, T* out) {
    if (!data || size != int(sizeof(T))) return false;
    std::memcpy(out, data, sizeof(T));
    return true;
}

// The counterpart of Read for getters. T decides the size the caller must have put in *size, so
// the type of the value passed in matters: an int where a float is expected would change the
// contract.
template <class T>
OniStatus Write(const T& value, void* data, int* size) {
    if (!data || !size || *size != int(sizeof(T))) return Fail(ONI_STATUS_BAD_PARAMETER, "bad property size");
    std::memcpy(data, &value, sizeof(T));
    return ONI_STATUS_OK;
}

}  // namespace

extern "C" {

OniStatus oniInitialize(int apiVersion) {
    // Only the major part counts: 2002 / 1000 gives 2, so a caller built for another minor version
    // of the same major one is accepted.
    if (apiVersion / 1000 != ONI_VERSION_MAJOR) return Fail(ONI_STATUS_ERROR, "unsupported API version");
    standin::Initialize();
    return ONI_STATUS_OK;
}

void oniShutdown() { standin::Shutdown(); }

// The pointer goes into this thread's string, so a caller that needs the text after another
// failing call must copy it first.
const char* oniGetExtendedError() { return t_error.c_str(); }

OniStatus oniGetDeviceList(OniDeviceInfo** pDevices, int* pNumDevices) {
    if (!pDevices || !pNumDevices) return Fail(ONI_STATUS_BAD_PARAMETER, "null argument");
    // Empty when no device is set, its URI does not parse, or it is unplugged at the moment. The
    // array is allocated even then, with a count of 0, so the caller has a list to release in each
    // case.
    const std::string uri = standin::ListedDevice();
    *pDevices = new OniDeviceInfo[1]();
    *pNumDevices = uri.empty() ? 0 : 1;
    if (!uri.empty()) {
        // As the synthetic driver describes its devices.
        OniDeviceInfo& info = (*pDevices)[0];
        // snprintf cuts a URI longer than the field and still ends it with a zero.
        std::snprintf(info.uri, sizeof info.uri, "%s", uri.c_str());
        std::snprintf(info.vendor, sizeof info.vendor, "vantu");
        std::snprintf(info.name, sizeof info.name, "synthetic depth camera");
        info.usbVendorId = 0xfff0;
        info.usbProductId = 0x0001;
    }
    // An empty list counts too, since it has to be given back like a full one;
    // oniReleaseDeviceList takes the 1 off again.
    standin::CountList(+1);
    return ONI_STATUS_OK;
}

OniStatus oniReleaseDeviceList(OniDeviceInfo* pDevices) {
    if (!pDevices) return Fail(ONI_STATUS_BAD_PARAMETER, "null list");
    delete[] pDevices;
    standin::CountList(-1);
    return ONI_STATUS_OK;
}

OniStatus oniDeviceOpen(const char* uri, OniDeviceHandle* pDevice) {
    if (!pDevice) return Fail(ONI_STATUS_BAD_PARAMETER, "null argument");
    std::string why;
    // A null or empty `uri` opens the listed device. *pDevice is written only on success.
    standin::Device* device = standin::OpenDevice(uri, &why);
    if (!device) return Fail(ONI_STATUS_ERROR, "DeviceOpen: " + why);
    *pDevice = reinterpret_cast<OniDeviceHandle>(device);
    return ONI_STATUS_OK;
}

OniStatus oniDeviceClose(OniDeviceHandle device) {
    if (!Valid(device)) return ONI_STATUS_BAD_PARAMETER;
    // Streams still open on the device keep their handles valid until they are destroyed, but can
    // no longer be started or read.
    standin::CloseDevice(DeviceOf(device));
    return ONI_STATUS_OK;
}

const OniSensorInfo* oniDeviceGetSensorInfo(OniDeviceHandle device, OniSensorType sensorType) {
    if (!Valid(device)) return nullptr;
    // The result points into the device itself, so it lasts no longer than the device does. It is
    // null for a sensor the URI leaves out and for types other than depth and colour.
    return standin::SensorInfo(DeviceOf(device), sensorType);
}

OniStatus oniDeviceCreateStream(OniDeviceHandle device, OniSensorType sensorType, OniStreamHandle* pStream) {
    if (!Valid(device)) return ONI_STATUS_BAD_PARAMETER;
    if (!pStream) return Fail(ONI_STATUS_BAD_PARAMETER, "null argument");
    std::string why;
    standin::Stream* stream = standin::CreateStream(DeviceOf(device), sensorType, &why);
    if (!stream) return Fail(ONI_STATUS_ERROR, "CreateStream: " + why);
    *pStream = reinterpret_cast<OniStreamHandle>(stream);
    return ONI_STATUS_OK;
}

OniBool oniDeviceIsImageRegistrationModeSupported(OniDeviceHandle device, OniImageRegistrationMode mode) {
    if (!Valid(device)) return FALSE;
    // Off needs nothing from the device, so it is supported even where depth cannot be registered.
    if (mode == ONI_IMAGE_REGISTRATION_OFF) return TRUE;
    return mode == ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR && standin::CanRegister(DeviceOf(device));
}

OniStatus oniDeviceSetProperty(OniDeviceHandle device, int propertyId, const void* data, int dataSize) {
    if (!Valid(device)) return ONI_STATUS_BAD_PARAMETER;
    if (propertyId != ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION) return Fail(ONI_STATUS_NOT_SUPPORTED, "property not supported");
    int mode = 0;
    // The mode travels as an int, so dataSize must be sizeof(int); the value is checked against
    // the two known modes before it is used.
    if (!Read(data, dataSize, &mode)) return Fail(ONI_STATUS_BAD_PARAMETER, "bad property size");
    if (mode != ONI_IMAGE_REGISTRATION_OFF && mode != ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR) {
        return Fail(ONI_STATUS_BAD_PARAMETER, "unknown registration mode");
    }
    // Takes effect with the next frame read, also on streams already running, because ReadFrame
    // looks at the setting for each frame.
    const OniStatus status = standin::SetRegistration(DeviceOf(device), mode == ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR);
    return status == ONI_STATUS_OK ? status : Fail(status, "the device cannot register depth to colour");
}

OniStatus oniDeviceGetProperty(OniDeviceHandle device, int propertyId, void* data, int* pDataSize) {
    if (!Valid(device)) return ONI_STATUS_BAD_PARAMETER;
    if (propertyId != ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION) return Fail(ONI_STATUS_NOT_SUPPORTED, "property not supported");
    const int mode = standin::Registration(DeviceOf(device)) ? ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR
                                                             : ONI_IMAGE_REGISTRATION_OFF;
    return Write(mode, data, pDataSize);
}

void oniStreamDestroy(OniStreamHandle stream) {
    // There is no status to return, so a bad handle shows only in the counts and in the extended
    // error.
    if (Valid(stream)) standin::DestroyStream(StreamOf(stream));
}

OniStatus oniStreamStart(OniStreamHandle stream) {
    if (!Valid(stream)) return ONI_STATUS_BAD_PARAMETER;
    std::string why;
    const OniStatus status = standin::StartStream(StreamOf(stream), &why);
    return status == ONI_STATUS_OK ? status : Fail(status, "StreamStart: " + why);
}

void oniStreamStop(OniStreamHandle stream) {
    if (Valid(stream)) standin::StopStream(StreamOf(stream));
}

OniStatus oniStreamSetProperty(OniStreamHandle stream, int propertyId, const void* data, int dataSize) {
    if (!Valid(stream)) return ONI_STATUS_BAD_PARAMETER;
    if (propertyId == ONI_STREAM_PROPERTY_VIDEO_MODE) {
        OniVideoMode mode{};
        if (!Read(data, dataSize, &mode)) return Fail(ONI_STATUS_BAD_PARAMETER, "bad property size");
        // The mode must equal one of the sensor's modes in format, size and rate. A started stream
        // refuses even those, with ONI_STATUS_OUT_OF_FLOW, so stop it first.
        const OniStatus status = standin::SetVideoMode(StreamOf(stream), mode);
        return status == ONI_STATUS_OK ? status : Fail(status, "the sensor has no such video mode");
    }
    if (propertyId == ONI_STREAM_PROPERTY_CROPPING) {
        // The device gives whole frames only.
        OniCropping cropping{};
        if (!Read(data, dataSize, &cropping)) return Fail(ONI_STATUS_BAD_PARAMETER, "bad property size");
        // Switching cropping off asks for what the device does already, so that succeeds; only
        // switching it on is refused. Mirroring below follows the same rule.
        return cropping.enabled ? Fail(ONI_STATUS_NOT_SUPPORTED, "cropping not supported") : ONI_STATUS_OK;
    }
    if (propertyId == ONI_STREAM_PROPERTY_MIRRORING) {
        // The device does not mirror, and cannot be made to.
        OniBool on = FALSE;
        if (!Read(data, dataSize, &on)) return Fail(ONI_STATUS_BAD_PARAMETER, "bad property size");
        return on ? Fail(ONI_STATUS_NOT_SUPPORTED, "mirroring not supported") : ONI_STATUS_OK;
    }
    return Fail(ONI_STATUS_NOT_SUPPORTED, "property not supported");
}

OniStatus oniStreamGetProperty(OniStreamHandle stream, int propertyId, void* data, int* pDataSize) {
    if (!Valid(stream)) return ONI_STATUS_BAD_PARAMETER;
    standin::Stream* s = StreamOf(stream);
    const OniVideoMode mode = standin::VideoMode(s);
    const bool depth = standin::IsDepth(s);
    switch (propertyId) {
        case ONI_STREAM_PROPERTY_VIDEO_MODE: return Write(mode, data, pDataSize);
        // Bytes per row, the same sum as the stride ReadFrame puts in a frame: a 640 wide stream
        // gives 640 * 2 = 1280 for depth and 640 * 3 = 1920 for colour.
        case ONI_STREAM_PROPERTY_STRIDE: return Write(int(mode.resolutionX * (depth ? 2 : 3)), data, pDataSize);
        case ONI_STREAM_PROPERTY_CROPPING: return Write(OniCropping{}, data, pDataSize);
        case ONI_STREAM_PROPERTY_MIRRORING: return Write(OniBool(FALSE), data, pDataSize);
        // The synthetic driver's fields of view (58.6 by 45.6 degrees), in radians.
        case ONI_STREAM_PROPERTY_HORIZONTAL_FOV: return Write(1.0225f, data, pDataSize);
        case ONI_STREAM_PROPERTY_VERTICAL_FOV: return Write(0.7959f, data, pDataSize);
        case ONI_STREAM_PROPERTY_MAX_VALUE:
            // Colour has no value range, so it leaves the switch and ends as not supported, like
            // an unknown property.
            if (depth) return Write(int(10000), data, pDataSize);
            break;
        case ONI_STREAM_PROPERTY_MIN_VALUE:
            if (depth) return Write(int(0), data, pDataSize);
            break;
    }
    return Fail(ONI_STATUS_NOT_SUPPORTED, "property not supported");
}

OniStatus oniWaitForAnyStream(OniStreamHandle* pStreams, int numStreams, int* pStreamIndex, int timeout) {
    if (!pStreams || numStreams <= 0 || !pStreamIndex) return Fail(ONI_STATUS_BAD_PARAMETER, "no streams");
    // Every handle is tested before the wait begins, so one bad entry refuses the whole call, even
    // if another stream has a frame ready.
    for (int i = 0; i < numStreams; ++i) {
        if (!Valid(pStreams[i])) return ONI_STATUS_BAD_PARAMETER;
    }
    // The array can be passed on as it is because the handles are the stream pointers. A negative
    // timeout waits without limit; 0 looks once and returns.
    const OniStatus status = standin::WaitForAny(reinterpret_cast<standin::Stream* const*>(pStreams), numStreams,
                                                 pStreamIndex, timeout);
    return status == ONI_STATUS_OK ? status : Fail(status, "WaitForAnyStream: timeout");
}

OniStatus oniStreamReadFrame(OniStreamHandle stream, OniFrame** pFrame) {
    if (!Valid(stream)) return ONI_STATUS_BAD_PARAMETER;
    if (!pFrame) return Fail(ONI_STATUS_BAD_PARAMETER, "null argument");
    std::string why;
    // Blocks until the stream has a frame it has not handed out yet. The caller gets the only
    // reference and must end it with oniFrameRelease.
    standin::Frame* frame = standin::ReadFrame(StreamOf(stream), &why);
    if (!frame) return Fail(ONI_STATUS_ERROR, "StreamReadFrame: " + why);
    *pFrame = &frame->frame;
    return ONI_STATUS_OK;
}

void oniFrameRelease(OniFrame* pFrame) {
    // Undoes the &frame->frame of oniStreamReadFrame, which works only while `frame` sits at the
    // very start of standin::Frame. The address is then looked up among the live frames before
    // anything is read through it.
    auto* frame = reinterpret_cast<standin::Frame*>(pFrame);
    if (Check(pFrame && standin::IsLive(frame))) standin::Release(frame);
}

void VtuOpenNI2Standin_Counts(VtuStandinCounts* out) {
    if (out) standin::ReadCounts(out);
}

}  // extern "C"
