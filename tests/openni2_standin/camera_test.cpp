// The OpenNI2 camera module on Windows, through the library as a host sees
// it, over the stand-in OpenNI2.dll beside it: frames whose mask is the
// scene's person, an unplug and a replug, devices it cannot use.
#include <string>
#include <vector>

#include "mask_score.h"
#include "standin_support.h"

namespace openni2 {
namespace {

using OpenNI2Camera = StandinTest;
using sample::ExeFolder;

constexpr int kWidth = 640, kHeight = 480;

// The delivered mask must agree with the scene's person at least this well
// in every frame: a correctness bar for the whole path, device to OnEvent,
// below what the segmenter reaches on these scenes (0.90 and more up to
// typical noise).
constexpr double kIoUFloor = 0.85;

struct SceneCase {
    vtu_synth::SceneId scene;
    const char* noise;
};

TEST_F(OpenNI2Camera, FramesCarryTheScenesPersonInTheirMask) {
    const SceneCase cases[] = {
        {vtu_synth::SceneId::Standing, "0"},
        {vtu_synth::SceneId::Standing, "2"},
        {vtu_synth::SceneId::ArmsOut, "1"},
        {vtu_synth::SceneId::FeetOnFloor, "2"},
        {vtu_synth::SceneId::ObjectBeside, "1"},
    };
    for (const SceneCase& c : cases) {
        SCOPED_TRACE(std::string(vtu_synth::Name(c.scene)) + ", noise " + c.noise);
        ScopedEnv scene("VANTU_SYNTH_SCENE", vtu_synth::Name(c.scene));
        ScopedEnv noise("VANTU_SYNTH_NOISE", c.noise);
        vtu_synth::Frame truth;
        vtu_synth::Render(c.scene, 0, 0, true, kWidth, kHeight, truth);
        std::vector<Event> frames;
        {
            RunningCamera camera;
            frames = camera.Frames(6);
        }
        ASSERT_EQ(frames.size(), 6u);
        // The first frames may come before the segmenter has settled; the
        // last ones are held to the floor.
        for (size_t i = 3; i < frames.size(); ++i) {
            const Event& f = frames[i];
            ASSERT_EQ(f.info.width, kWidth);
            ASSERT_EQ(f.info.height, kHeight);
            ASSERT_EQ(f.mask.size(), size_t(kWidth) * kHeight);
            vtu_synth::MaskScorer scorer;
            scorer.Add(f.mask.data(), truth.truth.data(), kWidth, kHeight, false);
            EXPECT_GE(scorer.Result().iou, kIoUFloor) << "frame " << i;
        }
        const VtuStandinCounts counts = Counts(ExeFolder());
        EXPECT_EQ(counts.framesLive, 0);
        EXPECT_EQ(counts.streamsLive, 0);
        EXPECT_EQ(counts.devicesOpen, 0);
        EXPECT_EQ(counts.deviceListsLive, 0);
        EXPECT_EQ(counts.badHandles, 0);
    }
}

TEST_F(OpenNI2Camera, ThePictureIsTheColourCamerasPicture) {
    // Still and without noise, every frame of the scene is the same picture.
    ScopedEnv noise("VANTU_SYNTH_NOISE", "0");
    vtu_synth::Frame scene;
    vtu_synth::Render(vtu_synth::SceneId::Standing, 0, 0, true, kWidth, kHeight, scene);
    std::vector<Event> frames;
    {
        RunningCamera camera;
        frames = camera.Frames(2);
    }
    ASSERT_EQ(frames.size(), 2u);
    const Event& f = frames[1];
    ASSERT_EQ(f.pixels.size(), size_t(kWidth) * kHeight * 4);
    size_t wrong = 0;
    for (size_t p = 0; p < size_t(kWidth) * kHeight; ++p) {
        // B, G, R and the mask, as every runtime packs them.
        wrong += f.pixels[4 * p] != scene.color[3 * p + 2] || f.pixels[4 * p + 1] != scene.color[3 * p + 1] ||
                 f.pixels[4 * p + 2] != scene.color[3 * p];
        wrong += f.pixels[4 * p + 3] != f.mask[p];
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(OpenNI2Camera, AnUnplugGivesCameraErrorsAndFramesComeBackAfterIt) {
    // Frames 20 to 59 of the device's clock (30 a second): gone for over a
    // second, from two thirds of a second after the first open.
    ScopedEnv unplug("VANTU_SYNTH_UNPLUG", "20-60");
    std::vector<Event> events;
    {
        RunningCamera camera;
        ASSERT_TRUE(camera.sink().WaitFor(1, EVENT_CAMERA_ERROR));
        // Three frames after the gap.
        ASSERT_TRUE(camera.sink().WaitFor(camera.sink().Frames().size() + 3, EVENT_FRAME)) << Letters(camera.sink().Events());
        events = camera.sink().Events();
    }
    const std::string letters = Letters(events);
    // Frames, then errors only, then frames.
    const size_t firstError = letters.find('E'), lastError = letters.rfind('E');
    ASSERT_NE(firstError, std::string::npos);
    EXPECT_GT(firstError, 0u) << letters;
    EXPECT_EQ(letters.substr(0, firstError), std::string(firstError, 'F')) << letters;
    EXPECT_EQ(letters.substr(firstError, lastError - firstError + 1), std::string(lastError - firstError + 1, 'E'))
        << letters;
    EXPECT_GE(letters.size() - lastError - 1, 3u) << letters;
    for (const Event& e : events) {
        if (e.code == EVENT_FRAME) EXPECT_EQ(e.mask.size(), size_t(kWidth) * kHeight);
    }
    const VtuStandinCounts counts = Counts(ExeFolder());
    EXPECT_GE(counts.opensRefused, 1) << "no attempt to reopen while the device was gone";
    EXPECT_EQ(counts.framesLive, 0);
    EXPECT_EQ(counts.streamsLive, 0);
    EXPECT_EQ(counts.devicesOpen, 0);
    EXPECT_EQ(counts.badHandles, 0);
}

TEST_F(OpenNI2Camera, StopWhileTheDeviceIsGoneReturns) {
    ScopedEnv unplug("VANTU_SYNTH_UNPLUG", "10-");
    {
        RunningCamera camera;
        ASSERT_TRUE(camera.sink().WaitFor(2, EVENT_CAMERA_ERROR));
        camera.Stop();  // the test's time limit bounds it
    }
    const VtuStandinCounts counts = Counts(ExeFolder());
    EXPECT_EQ(counts.framesLive, 0);
    EXPECT_EQ(counts.streamsLive, 0);
    EXPECT_EQ(counts.devicesOpen, 0);
    EXPECT_EQ(counts.badHandles, 0);
}

struct DeviceCase {
    const char* sensors;
    const char* message;  // on the sample host's standard error
};

TEST_F(OpenNI2Camera, ADeviceItCannotUseIsACameraErrorWithAClearMessage) {
    const DeviceCase cases[] = {
        {"none", "no device"},
        {"depth", "colour"},
        {"color", "depth"},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.sensors);
        ScopedEnv sensors("VANTU_SYNTH_SENSORS", c.sensors);
        {
            RunningCamera camera;
            ASSERT_TRUE(camera.sink().WaitFor(1));
            camera.Stop();
            EXPECT_EQ(Letters(camera.sink().Events()), "E");
        }
        const sample::Outcome run =
            sample::RunProgram(sample::Demo(), {"--frames", "2", "--out", WorkFolder() + "out"}, WorkFolder());
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.out.find("frames received: 0"), std::string::npos) << run.out;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        const VtuStandinCounts counts = Counts(ExeFolder());
        EXPECT_EQ(counts.streamsLive, 0);
        EXPECT_EQ(counts.devicesOpen, 0);
        EXPECT_EQ(counts.badHandles, 0);
    }
}

}  // namespace
}  // namespace openni2
