// Records a .oni file from an OpenNI2 device with OpenNI2's own recorder:
// depth as recorded losslessly, colour as JPEG (which keeps the files small).
// The build makes the test recordings with it from the synthetic driver.
//   vantu_record_oni <device URI> <frames> <output.oni>
// Depth is registered to colour when the device can; the recording holds at
// least <frames> colour frames.
#include <OniCAPI.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "vantu_record_oni: %s: %s\n", what, oniGetExtendedError());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vantu_record_oni <device URI> <frames> <output.oni>\n");
        return 2;
    }
    const int frames = std::atoi(argv[2]);
    if (frames <= 0) {
        std::fprintf(stderr, "vantu_record_oni: '%s' is not a number of frames\n", argv[2]);
        return 2;
    }
    if (oniInitialize(ONI_API_VERSION) != ONI_STATUS_OK) return Fail("OpenNI2 would not initialise");
    int status = 1;
    OniDeviceHandle device = nullptr;
    OniStreamHandle streams[2] = {nullptr, nullptr};  // depth, colour
    OniRecorderHandle recorder = nullptr;
    const OniSensorType sensors[2] = {ONI_SENSOR_DEPTH, ONI_SENSOR_COLOR};
    int colourFrames = 0;
    if (oniDeviceOpen(argv[1], &device) != ONI_STATUS_OK) {
        status = Fail("cannot open the device");
        goto done;
    }
    if (oniDeviceIsImageRegistrationModeSupported(device, ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR)) {
        const int on = ONI_IMAGE_REGISTRATION_DEPTH_TO_COLOR;
        oniDeviceSetProperty(device, ONI_DEVICE_PROPERTY_IMAGE_REGISTRATION, &on, sizeof on);
    }
    for (int i = 0; i < 2; ++i) {
        if (oniDeviceCreateStream(device, sensors[i], &streams[i]) != ONI_STATUS_OK) {
            status = Fail("no stream");
            goto done;
        }
    }
    if (oniCreateRecorder(argv[3], &recorder) != ONI_STATUS_OK ||
        oniRecorderAttachStream(recorder, streams[0], FALSE) != ONI_STATUS_OK ||
        oniRecorderAttachStream(recorder, streams[1], TRUE) != ONI_STATUS_OK) {
        status = Fail("cannot record");
        goto done;
    }
    for (int i = 0; i < 2; ++i) {
        if (oniStreamStart(streams[i]) != ONI_STATUS_OK) {
            status = Fail("cannot start a stream");
            goto done;
        }
    }
    if (oniRecorderStart(recorder) != ONI_STATUS_OK) {
        status = Fail("cannot start recording");
        goto done;
    }
    while (colourFrames < frames) {
        int ready = -1;
        if (oniWaitForAnyStream(streams, 2, &ready, 5000) != ONI_STATUS_OK) {
            status = Fail("no frame came");
            goto done;
        }
        OniFrame* frame = nullptr;
        if (oniStreamReadFrame(streams[ready], &frame) == ONI_STATUS_OK) {
            if (ready == 1) ++colourFrames;
            oniFrameRelease(frame);
        }
    }
    status = 0;
done:
    if (recorder) {
        oniRecorderStop(recorder);
        oniRecorderDestroy(&recorder);
    }
    for (int i = 0; i < 2; ++i) {
        if (streams[i]) {
            oniStreamStop(streams[i]);
            oniStreamDestroy(streams[i]);
        }
    }
    if (device) oniDeviceClose(device);
    oniShutdown();
    return status;
}
