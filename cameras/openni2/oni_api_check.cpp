// Checks, where OpenNI2's own headers compile, that the declarations of
// oni_api.h lay their records out as OpenNI2 does and that every function of
// the table has OpenNI2's parameter and return types (handles and records
// compared by layout). Compiles to nothing.
#include <cstddef>
#include <type_traits>

#include <OniCAPI.h>

#include "oni_api.h"

namespace {

// Equal size and alignment do not prove equal layout, since two fields could have changed places;
// the offset checks narrow that down.
#define VTU_SAME_LAYOUT(ours, theirs)                                                         \
    static_assert(sizeof(vtu_oni::ours) == sizeof(theirs), #ours " has the size of " #theirs); \
    static_assert(alignof(vtu_oni::ours) == alignof(theirs), #ours " has the alignment of " #theirs)
#define VTU_SAME_OFFSET(ours, theirs, field)                                      \
    static_assert(offsetof(vtu_oni::ours, field) == offsetof(theirs, field), \
                  #ours "::" #field " where OpenNI2 has it")

VTU_SAME_LAYOUT(VideoMode, OniVideoMode);
VTU_SAME_OFFSET(VideoMode, OniVideoMode, resolutionX);
VTU_SAME_OFFSET(VideoMode, OniVideoMode, fps);
VTU_SAME_LAYOUT(SensorInfo, OniSensorInfo);
VTU_SAME_OFFSET(SensorInfo, OniSensorInfo, numSupportedVideoModes);
VTU_SAME_OFFSET(SensorInfo, OniSensorInfo, pSupportedVideoModes);
// uri and vendor take 256 bytes each, so name starts at 512 and the two USB ids follow at 768 and
// 770. A different kMaxString would shift all three.
VTU_SAME_LAYOUT(DeviceInfo, OniDeviceInfo);
VTU_SAME_OFFSET(DeviceInfo, OniDeviceInfo, name);
VTU_SAME_OFFSET(DeviceInfo, OniDeviceInfo, usbVendorId);
VTU_SAME_OFFSET(DeviceInfo, OniDeviceInfo, usbProductId);
// Frame mixes int, pointer and 64-bit fields, so its padding depends on the target: with 8-byte
// pointers data is at 8 and timestamp at 24, after four bytes of padding. The checks speak only
// for the target being compiled.
VTU_SAME_LAYOUT(Frame, OniFrame);
VTU_SAME_OFFSET(Frame, OniFrame, data);
VTU_SAME_OFFSET(Frame, OniFrame, sensorType);
VTU_SAME_OFFSET(Frame, OniFrame, timestamp);
VTU_SAME_OFFSET(Frame, OniFrame, width);
VTU_SAME_OFFSET(Frame, OniFrame, height);
VTU_SAME_OFFSET(Frame, OniFrame, videoMode);
VTU_SAME_OFFSET(Frame, OniFrame, cropOriginY);
VTU_SAME_OFFSET(Frame, OniFrame, stride);
VTU_SAME_LAYOUT(Cropping, OniCropping);
VTU_SAME_OFFSET(Cropping, OniCropping, height);

static_assert(vtu_oni::kApiVersion == ONI_API_VERSION, "the API version of the headers");
static_assert(vtu_oni::kStatusOk == ONI_STATUS_OK && vtu_oni::kStatusError == ONI_STATUS_ERROR &&
                  vtu_oni::kStatusNotSupported == ONI_STATUS_NOT_SUPPORTED &&
                  vtu_oni::kStatusNoDevice == ONI_STATUS_NO_DEVICE &&
                  vtu_oni::kStatusTimeOut == ONI_STATUS_TIME_OUT,
              "statuses");
static_assert(vtu_oni::kSensorColor == ONI_SENSOR_COLOR && vtu_oni::kSensorDepth == ONI_SENSOR_DEPTH,
              "sensor types");
static_assert(vtu_oni::kPixelDepth1mm == ONI_PIXEL_FORMAT_DEPTH_1_MM &&
                  vtu_oni::kPixelDepth100um == ONI_PIXEL_FORMAT_DEPTH_100_UM &&
                  vtu_oni::kPixelRgb888 == ONI_PIXEL_FORMAT_RGB888,
              "pixel formats");
static_assert(vtu_oni::kRegistrationOff == ONI_IMAGE_REGISTRATION_OFF &&
                  vtu_oni::kRegistrationDepthToColor == ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR,
              "registration modes");
static_assert(vtu_oni::kDevicePropertyImageRegistration == ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION &&
                  vtu_oni::kStreamPropertyCropping == ONI_STREAM_PROPERTY_CROPPING &&
                  vtu_oni::kStreamPropertyVideoMode == ONI_STREAM_PROPERTY_VIDEO_MODE &&
                  vtu_oni::kStreamPropertyStride == ONI_STREAM_PROPERTY_STRIDE,
              "properties");
static_assert(vtu_oni::kMaxString == ONI_MAX_STR, "string length");

// OpenNI2's type for each of ours, so that a function's signature can be
// mapped onto OpenNI2's and compared.
template <class T> struct Theirs { using type = T; };
template <> struct Theirs<vtu_oni::VideoMode> { using type = OniVideoMode; };
template <> struct Theirs<vtu_oni::SensorInfo> { using type = OniSensorInfo; };
template <> struct Theirs<vtu_oni::DeviceInfo> { using type = OniDeviceInfo; };
template <> struct Theirs<vtu_oni::Frame> { using type = OniFrame; };
// The two handle types are only declared in oni_api.h, never defined, so they are compared through
// pointers, by the struct tag behind each handle.
template <> struct Theirs<vtu_oni::DeviceImpl> { using type = _OniDevice; };
template <> struct Theirs<vtu_oni::StreamImpl> { using type = _OniStream; };
// These two peel off one pointer or const at a time: const SensorInfo* leads to Theirs<const
// SensorInfo>, and so to const OniSensorInfo*. Without them only records passed by value would be
// mapped.
template <class T> struct Theirs<T*> { using type = typename Theirs<T>::type*; };
template <class T> struct Theirs<const T> { using type = const typename Theirs<T>::type; };

// Enumerations are passed as int in the table.
template <class T> struct Plain { using type = std::conditional_t<std::is_enum<T>::value, int, T>; };

// Left undefined, so that anything but two function pointers stops the build instead of comparing
// as false.
template <class Ours, class Real> struct SameSignature;
template <class R1, class... A1, class R2, class... A2>
struct SameSignature<R1 (*)(A1...), R2 (*)(A2...)> {
    // Our side goes through Theirs and OpenNI2's through Plain, to meet at the same types: Frame**
    // becomes OniFrame**, and an enumeration passed by value becomes int. With no parameters, as
    // in oniShutdown, the conjunction is empty and true.
    static constexpr bool value =
        sizeof...(A1) == sizeof...(A2) &&
        std::is_same<typename Theirs<R1>::type, typename Plain<R2>::type>::value &&
        std::conjunction<std::is_same<typename Theirs<A1>::type, typename Plain<A2>::type>...>::value;
};

// Both names stand inside decltype, which evaluates nothing, so the check needs no OpenNI2 library
// to link against.
#define VTU_SAME_FUNCTION(ret, name, params)                                                  \
    static_assert(SameSignature<decltype(vtu_oni::Api::name), decltype(&::name)>::value, \
                  #name " as OpenNI2 declares it");
// Expands to one static_assert per table entry, each with its own semicolon, so a function added
// to the table is checked without a change here.
VTU_ONI_FUNCTIONS(VTU_SAME_FUNCTION)

}  // namespace
