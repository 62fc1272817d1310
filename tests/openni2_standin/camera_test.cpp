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
    int noise;
    const char* variable;  // the device listed, or the module's own setting
};

TEST_F(OpenNI2Camera, FramesCarryTheScenesPersonInTheirMask) {
    const SceneCase cases[] = {
        {vtu_synth::SceneId::Standing, 0, "VANTU_SYNTH_DEVICE"},
        {vtu_synth::SceneId::Standing, 2, "VANTU_OPENNI2_DEVICE"},
        {vtu_synth::SceneId::ArmsOut, 1, "VANTU_SYNTH_DEVICE"},
        {vtu_synth::SceneId::FeetOnFloor, 2, "VANTU_SYNTH_DEVICE"},
        {vtu_synth::SceneId::ObjectBeside, 1, "VANTU_OPENNI2_DEVICE"},
    };
    for (const SceneCase& c : cases) {
        const std::string uri =
            std::string("vantu-synth://") + vtu_synth::Name(c.scene) + "?noise=" + std::to_string(c.noise);
        SCOPED_TRACE(std::string(c.variable) + "=" + uri);
        ScopedEnv device(c.variable, uri.c_str());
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
        ExpectAllGivenBack(ExeFolder());
    }
}

TEST_F(OpenNI2Camera, ThePictureIsTheColourCamerasPicture) {
    // Still and without noise, every frame of the scene is the same picture.
    ScopedEnv device("VANTU_SYNTH_DEVICE", "vantu-synth://standing?noise=0");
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
    // second, from two thirds of a second after its streams started.
    ScopedEnv device("VANTU_SYNTH_DEVICE", "vantu-synth://standing?unplug=20-60");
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
        if (e.code == EVENT_FRAME) {
            EXPECT_EQ(e.mask.size(), size_t(kWidth) * kHeight);
        }
    }
    EXPECT_GE(ExpectAllGivenBack(ExeFolder()).devicesOpened, 2) << "not opened again once it was back";
}

TEST_F(OpenNI2Camera, StopWhileTheDeviceIsGoneReturns) {
    ScopedEnv device("VANTU_SYNTH_DEVICE", "vantu-synth://standing?unplug=10-1000000");
    {
        RunningCamera camera;
        ASSERT_TRUE(camera.sink().WaitFor(2, EVENT_CAMERA_ERROR));
        camera.Stop();  // the test's time limit bounds it
    }
    ExpectAllGivenBack(ExeFolder());
}

struct DeviceCase {
    const char* variable;
    const char* uri;
    const char* message;  // on the sample host's standard error
};

TEST_F(OpenNI2Camera, ADeviceItCannotUseIsACameraErrorWithAClearMessage) {
    const DeviceCase cases[] = {
        {"VANTU_SYNTH_DEVICE", "none", "no device: OpenNI2 lists none"},
        {"VANTU_SYNTH_DEVICE", "vantu-synth://standing?sensors=depth", "it offers no colour stream (depth only)"},
        {"VANTU_SYNTH_DEVICE", "vantu-synth://standing?sensors=colour", "it offers no depth stream (colour only)"},
        {"VANTU_SYNTH_DEVICE", "vantu-synth://standing?modes=unservable",
         "it offers no depth mode the camera can serve"},
        {"VANTU_OPENNI2_DEVICE", "vantu-synth://standing?noise=9", "no device: cannot open vantu-synth://standing?noise=9"},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.uri);
        ScopedEnv device(c.variable, c.uri);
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
        ExpectAllGivenBack(ExeFolder());
    }
}

}  // namespace
}  // namespace openni2
