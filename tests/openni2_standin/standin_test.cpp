// The stand-in OpenNI2.dll itself, through its C API, where the camera's
// tests rely on it behaving as a device behind OpenNI2 does: what it offers
// for each setting, frames only as its clock brings them, an unplugged
// handle that stays dead while a new open works once the device is back,
// and counts that catch what a caller did not give back.
#include <windows.h>

#include <string>

#include "oni_headers.h"
#include "standin_support.h"

namespace openni2 {
namespace {

using sample::ExeFolder;

#define VTU_STANDIN_FUNCTIONS(X)                                                                           \
    X(oniInitialize) X(oniShutdown) X(oniGetDeviceList) X(oniReleaseDeviceList) X(oniDeviceOpen)             \
    X(oniDeviceClose) X(oniDeviceGetSensorInfo) X(oniDeviceIsImageRegistrationModeSupported)                 \
    X(oniDeviceSetProperty) X(oniDeviceCreateStream) X(oniStreamDestroy) X(oniStreamSetProperty)             \
    X(oniStreamStart) X(oniWaitForAnyStream) X(oniStreamReadFrame) X(oniFrameRelease)

// The stand-in beside this executable, by full path: the instance the
// module would use.
class Oni {
public:
    Oni() {
        dll_ = LoadStandin(ExeFolder());
#define VTU_RESOLVE(name) \
    name = reinterpret_cast<decltype(&::name)>(reinterpret_cast<void*>(GetProcAddress(dll_, #name)));
        VTU_STANDIN_FUNCTIONS(VTU_RESOLVE)
#undef VTU_RESOLVE
    }
    ~Oni() {
        if (dll_) FreeLibrary(dll_);
    }
#define VTU_MEMBER(name) decltype(&::name) name = nullptr;
    VTU_STANDIN_FUNCTIONS(VTU_MEMBER)
#undef VTU_MEMBER

private:
    HMODULE dll_ = nullptr;
};

using StandinDevice = StandinTest;

struct OfferCase {
    const char* listed;  // VANTU_SYNTH_DEVICE
    int devices;
    bool depth, color, registration;
};

TEST_F(StandinDevice, OffersWhatItsSettingsSay) {
    Oni oni;
    ASSERT_TRUE(oni.oniFrameRelease);
    const OfferCase cases[] = {
        {"", 1, true, true, true},
        {"vantu-synth://arms-out?sensors=depth", 1, true, false, true},
        {"vantu-synth://arms-out?sensors=colour", 1, false, true, true},
        {"vantu-synth://arms-out?registration=no", 1, true, true, false},
        {"none", 0, false, false, false},
        {"vantu-synth://no-such-scene", 0, false, false, false},
    };
    ASSERT_EQ(oni.oniInitialize(ONI_API_VERSION), ONI_STATUS_OK);
    for (const OfferCase& c : cases) {
        SCOPED_TRACE(c.listed);
        ScopedEnv listed("VANTU_SYNTH_DEVICE", c.listed);
        OniDeviceInfo* list = nullptr;
        int count = -1;
        ASSERT_EQ(oni.oniGetDeviceList(&list, &count), ONI_STATUS_OK);
        EXPECT_EQ(count, c.devices);
        oni.oniReleaseDeviceList(list);
        OniDeviceHandle device = nullptr;
        if (c.devices == 0) {
            EXPECT_NE(oni.oniDeviceOpen(nullptr, &device), ONI_STATUS_OK);
            continue;
        }
        ASSERT_EQ(oni.oniDeviceOpen(nullptr, &device), ONI_STATUS_OK);
        EXPECT_EQ(oni.oniDeviceGetSensorInfo(device, ONI_SENSOR_DEPTH) != nullptr, c.depth);
        EXPECT_EQ(oni.oniDeviceGetSensorInfo(device, ONI_SENSOR_COLOR) != nullptr, c.color);
        EXPECT_EQ(oni.oniDeviceIsImageRegistrationModeSupported(device, ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR) != 0,
                  c.registration);
        const int on = ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR;
        EXPECT_EQ(oni.oniDeviceSetProperty(device, ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION, &on, sizeof on) ==
                      ONI_STATUS_OK,
                  c.registration);
        OniStreamHandle stream = nullptr;
        EXPECT_EQ(oni.oniDeviceCreateStream(device, ONI_SENSOR_COLOR, &stream) == ONI_STATUS_OK, c.color);
        if (stream) oni.oniStreamDestroy(stream);
        EXPECT_EQ(oni.oniDeviceClose(device), ONI_STATUS_OK);
    }
    oni.oniShutdown();
    ExpectAllGivenBack(ExeFolder());
}

TEST_F(StandinDevice, AnUnpluggedHandleStaysDeadAndANewOpenWorksOnceItIsBack) {
    Oni oni;
    ASSERT_TRUE(oni.oniFrameRelease);
    // A free clock, so each wait (here at most 50 ms) that finds nothing to
    // read makes the next frame.
    ScopedEnv clock("VANTU_STANDIN_CLOCK", "free");
    ScopedEnv listed("VANTU_SYNTH_DEVICE", "vantu-synth://standing?unplug=5-10");
    ASSERT_EQ(oni.oniInitialize(ONI_API_VERSION), ONI_STATUS_OK);
    OniDeviceHandle device = nullptr;
    ASSERT_EQ(oni.oniDeviceOpen(nullptr, &device), ONI_STATUS_OK);
    OniStreamHandle stream = nullptr;
    ASSERT_EQ(oni.oniDeviceCreateStream(device, ONI_SENSOR_DEPTH, &stream), ONI_STATUS_OK);
    // A mode it does not have is refused, and it keeps its own.
    const OniVideoMode odd{ONI_PIXEL_FORMAT_DEPTH_1_MM, 641, 480, 30};
    EXPECT_NE(oni.oniStreamSetProperty(stream, ONI_STREAM_PROPERTY_VIDEO_MODE, &odd, sizeof odd), ONI_STATUS_OK);
    ASSERT_EQ(oni.oniStreamStart(stream), ONI_STATUS_OK);
    std::string got;  // per wait: a frame number, or '-' for none
    for (int i = 0; i < 12; ++i) {
        int index = -1;
        OniFrame* frame = nullptr;
        if (oni.oniWaitForAnyStream(&stream, 1, &index, 50) == ONI_STATUS_OK &&
            oni.oniStreamReadFrame(stream, &frame) == ONI_STATUS_OK) {
            got += std::to_string(frame->frameIndex);
            EXPECT_EQ(frame->width, 640);
            EXPECT_EQ(frame->dataSize, 640 * 480 * 2);
            oni.oniFrameRelease(frame);
        } else {
            got += '-';
        }
    }
    // Frames 1 to 4, then nothing on that handle, before and after frame 10.
    EXPECT_EQ(got, "1234--------");
    oni.oniStreamDestroy(stream);
    EXPECT_EQ(oni.oniDeviceClose(device), ONI_STATUS_OK);
    // Frame 12 now: back, and a new handle gives frames.
    ASSERT_EQ(oni.oniDeviceOpen(nullptr, &device), ONI_STATUS_OK);
    ASSERT_EQ(oni.oniDeviceCreateStream(device, ONI_SENSOR_DEPTH, &stream), ONI_STATUS_OK);
    ASSERT_EQ(oni.oniStreamStart(stream), ONI_STATUS_OK);
    int index = -1;
    OniFrame* frame = nullptr;
    ASSERT_EQ(oni.oniWaitForAnyStream(&stream, 1, &index, 50), ONI_STATUS_OK);
    ASSERT_EQ(oni.oniStreamReadFrame(stream, &frame), ONI_STATUS_OK);
    EXPECT_GE(frame->frameIndex, 10);
    EXPECT_EQ(Counts(ExeFolder()).framesLive, 1);
    oni.oniFrameRelease(frame);
    oni.oniFrameRelease(frame);  // once too often: refused and counted
    oni.oniStreamDestroy(stream);
    oni.oniDeviceClose(device);
    oni.oniShutdown();
    ExpectAllGivenBack(ExeFolder(), 1);
}

}  // namespace
}  // namespace openni2
