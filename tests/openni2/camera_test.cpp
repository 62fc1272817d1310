// The OpenNI2 camera through the library and the real OpenNI2, with the
// synthetic driver and recordings made from it: frames, masks, the newest
// pair at each step, unplugging and plugging back, playback.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "device_options.h"
#include "openni2_support.h"

namespace openni2 {
namespace {

using OpenNI2Camera = OpenNI2Test;
using vtu_synth::SceneId;

// The masks' agreement with the scenes' truth that the camera must reach:
// a floor under which the person is no longer where they stand.
constexpr double kIoUFloor = 0.85;
// Without registration the mask lies beside the person by the parallax.
constexpr double kUnregisteredIoUFloor = 0.5;

TEST_F(OpenNI2Camera, TheProbesAnswerTrueWhereOpenNI2CanBeUsed) {
    EXPECT_TRUE(sample::Vantu().hasRSSDK());
    EXPECT_TRUE(sample::Vantu().checkEnv());
}

TEST_F(OpenNI2Camera, FramesAreTheScenesPictureInBgrOrderWithTheMaskInTheFourthByte) {
    ScopedEnv device("VANTU_OPENNI2_DEVICE", "vantu-synth://standing?noise=0");
    RunningCamera camera;
    const std::vector<Event> frames = camera.Frames(3);
    ASSERT_EQ(frames.size(), 3u);
    vtu_synth::Frame scene;
    vtu_synth::Render(SceneId::Standing, 0, 0, true, 640, 480, scene);
    for (const Event& frame : frames) {
        ASSERT_EQ(frame.info.width, 640);
        ASSERT_EQ(frame.info.height, 480);
        ASSERT_EQ(frame.pixels.size(), size_t(640 * 480 * 4));
        ASSERT_EQ(frame.mask.size(), size_t(640 * 480));
        size_t wrongColour = 0, wrongMask = 0;
        for (size_t i = 0; i < frame.mask.size(); ++i) {
            const uint8_t* p = &frame.pixels[4 * i];
            const uint8_t* rgb = &scene.color[3 * i];
            wrongColour += p[0] != rgb[2] || p[1] != rgb[1] || p[2] != rgb[0];
            wrongMask += p[3] != frame.mask[i];
        }
        EXPECT_EQ(wrongColour, 0u);
        EXPECT_EQ(wrongMask, 0u);
    }
    EXPECT_GE(MeanIoU(frames, SceneId::Standing), kIoUFloor);
}

TEST_F(OpenNI2Camera, TheMaskAgreesWithTheScenesTruthAtTypicalNoise) {
    const struct {
        SceneId scene;
        const char* uri;
    } cases[] = {
        {SceneId::Standing, "vantu-synth://standing?noise=2"},
        {SceneId::ArmsOut, "vantu-synth://arms-out?noise=2"},
        {SceneId::FeetOnFloor, "vantu-synth://feet-on-floor?noise=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        ScopedEnv device("VANTU_OPENNI2_DEVICE", c.uri);
        RunningCamera camera;
        const std::vector<Event> frames = camera.Frames(8);
        camera.Stop();
        ASSERT_EQ(frames.size(), 8u);
        EXPECT_GE(MeanIoU(frames, c.scene), kIoUFloor);
    }
}

TEST_F(OpenNI2Camera, EachStepTakesTheNewestPairNotAQueuedOne) {
    // The library steps every 100 ms or more; at 30 frames a second a step
    // that read queued frames in turn would take the one 33 ms after the last.
    ScopedEnv device("VANTU_OPENNI2_DEVICE", "vantu-synth://standing?stamp");
    RunningCamera camera;
    const std::vector<Event> frames = camera.Frames(6);
    camera.Stop();
    ASSERT_EQ(frames.size(), 6u);
    uint64_t last = 0;
    for (const Event& frame : frames) {
        const uint64_t stamp = vtu_synth::ReadStamp(frame.pixels.data(), 4, 2);
        if (last) {
            EXPECT_GT(stamp, last + 50000) << "a frame at most 50 ms after the one before";
        }
        last = stamp;
    }
}

TEST_F(OpenNI2Camera, ADeviceThatCannotRegisterStillGivesFramesAndSaysSo) {
    ScopedEnv device("VANTU_OPENNI2_DEVICE", "vantu-synth://standing?registration=no&size=320x240");
    {
        RunningCamera camera;
        const std::vector<Event> frames = camera.Frames(4);
        ASSERT_EQ(frames.size(), 4u);
        EXPECT_EQ(frames[0].info.width, 320);
        EXPECT_GE(MeanIoU(frames, SceneId::Standing), kUnregisteredIoUFloor);
    }
    const sample::Outcome run = sample::RunProgram(sample::Demo(), {"--frames", "2", "--out", WorkFolder()},
                                                   WorkFolder());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("cannot register depth to colour"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("does not offer depth and colour at 640x480 at 30 fps; using depth 320x240"),
              std::string::npos)
        << run.err;
}

// An event as a letter: F frame, N no image, E camera error.
std::string Letters(const std::vector<Event>& events) {
    std::string letters;
    for (const Event& e : events) letters += e.code == EVENT_FRAME ? 'F' : e.code == EVENT_CAMERA_ERROR ? 'E' : 'N';
    return letters;
}

TEST_F(OpenNI2Camera, UnpluggedEveryStepFailsAndPluggedBackFramesResume) {
    // Gone from the 15th frame (0.5 s) to the 120th (4 s): longer than a
    // step takes even in a sanitized build.
    ScopedEnv device("VANTU_OPENNI2_DEVICE", "vantu-synth://standing?unplug=15-120");
    RunningCamera camera;
    ASSERT_TRUE(camera.sink().WaitFor(1, EVENT_CAMERA_ERROR)) << Letters(camera.sink().Events());
    const size_t before = camera.sink().Frames().size();
    ASSERT_TRUE(camera.sink().WaitFor(before + 3, EVENT_FRAME)) << Letters(camera.sink().Events());
    camera.Stop();
    const std::string letters = Letters(camera.sink().Events());
    // Frames, then only errors while it is gone, then frames again.
    const size_t firstError = letters.find('E');
    const size_t lastError = letters.rfind('E');
    EXPECT_GT(firstError, 0u) << letters;
    EXPECT_EQ(letters.find('F', firstError), letters.find_first_not_of('E', firstError)) << letters;
    EXPECT_EQ(letters.substr(firstError, lastError - firstError + 1).find_first_not_of('E'), std::string::npos)
        << letters;
    EXPECT_GE(letters.size() - lastError - 1, 3u) << letters;
    EXPECT_EQ(letters.find('N'), std::string::npos) << letters;
}

TEST_F(OpenNI2Camera, TheHostGuidesRecoveryWorksBesideIt) {
    // Gone from 0.5 s to 2.5 s.
    ScopedEnv device("VANTU_OPENNI2_DEVICE", "vantu-synth://standing?unplug=15-75");
    const sample::VantuApi& api = sample::Vantu();
    sample::RecordingSink sink;
    IVantu* camera = api.createInstance(&sink);
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(sink.WaitFor(1, EVENT_CAMERA_ERROR)) << Letters(sink.Events());
    // As the host guide does: a moment's pause, Stop, Start, until a new
    // session's first event is a frame (while the device is gone it is the
    // setup's error).
    int restarts = 0;
    bool back = false;
    while (!back && restarts < 30) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        camera->Stop();
        const size_t seen = sink.Events().size();
        ASSERT_EQ(camera->Start(), 1);
        ++restarts;
        ASSERT_TRUE(sink.WaitFor(seen + 1));
        back = sink.Events()[seen].code == EVENT_FRAME;
    }
    camera->Stop();
    api.destroyInstance(camera);
    EXPECT_TRUE(back) << Letters(sink.Events());
}

TEST_F(OpenNI2Camera, StopWhileTheDeviceIsGoneReturns) {
    ScopedEnv device("VANTU_OPENNI2_DEVICE", "vantu-synth://standing?unplug=9-100000000");
    RunningCamera camera;
    ASSERT_TRUE(camera.sink().WaitFor(2, EVENT_CAMERA_ERROR)) << Letters(camera.sink().Events());
    auto stopped = std::async(std::launch::async, [&camera] { camera.Stop(); });
    // Bounded only so that a hang fails rather than blocks: no speed is asserted.
    ASSERT_EQ(stopped.wait_for(sample::kWaitLimit), std::future_status::ready) << "Stop did not return";
}

TEST_F(OpenNI2Camera, RecordingsPlayBack) {
    const struct {
        const char* name;
        SceneId scene;
        double floor;
    } cases[] = {
        {"standing", SceneId::Standing, kIoUFloor},
        {"unregistered", SceneId::ArmsOut, kUnregisteredIoUFloor},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Recording(c.name);
        ScopedEnv device("VANTU_OPENNI2_DEVICE", path.c_str());
        RunningCamera camera;
        const std::vector<Event> frames = camera.Frames(5);
        camera.Stop();
        ASSERT_EQ(frames.size(), 5u);
        EXPECT_EQ(frames[0].info.width, 640);
        EXPECT_GE(MeanIoU(frames, c.scene), c.floor);
    }
}

}  // namespace
}  // namespace openni2
