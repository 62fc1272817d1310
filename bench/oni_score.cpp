// Scores the depth segmenter on an OpenNI2 recording (.oni) of a synthetic
// scene, the same way as the quality benchmark scores the scenes it renders:
// the recording is played through OpenNI2's file driver, at its own speed and
// once through, each depth frame paired with the colour frame of the same
// index (or time), and each mask compared with the scene's truth for that frame.
//   vantu_oni_score FILE SCENE [--offset N]
// SCENE is the scene's name as the benchmark prints it ("standing", ...).
// The truth of a frame is the scene's frame number `index + N`, with index
// the recorded depth frame's own (N 0 when the recorder kept the numbers the
// synthetic device gave). Exit status 0 when scored, 1 when the recording
// could not be played, 2 for bad arguments.
#include <OpenNI.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "depth_segmenter.h"
#include "mask_score.h"
#include "scene.h"

namespace {

constexpr int kWaitMs = 2000;  // no frame for this long: the recording has ended
constexpr long long kHalfFrameUs = 16667;

bool SceneNamed(const char* name, vtu_synth::SceneId& out) {
    for (int i = 0; i <= static_cast<int>(vtu_synth::SceneId::EmptyRoom); ++i) {
        const auto id = static_cast<vtu_synth::SceneId>(i);
        if (!std::strcmp(vtu_synth::Name(id), name)) {
            out = id;
            return true;
        }
    }
    return false;
}

int Fail(const char* what) {
    std::fprintf(stderr, "oni_score: %s: %s\n", what, openni::OpenNI::getExtendedError());
    openni::OpenNI::shutdown();
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    vtu_synth::SceneId scene;
    int offset = 0;
    if (argc < 3 || !SceneNamed(argv[2], scene) || (argc != 3 && !(argc == 5 && !std::strcmp(argv[3], "--offset")))) {
        std::fprintf(stderr, "usage: %s FILE SCENE [--offset N]   (SCENE: standing, arms-out, ...)\n", argv[0]);
        return 2;
    }
    if (argc == 5) offset = std::atoi(argv[4]);

    if (openni::OpenNI::initialize() != openni::STATUS_OK) return Fail("OpenNI2 could not start");
    openni::Device device;
    if (device.open(argv[1]) != openni::STATUS_OK) return Fail("the recording could not be opened");
    if (openni::PlaybackControl* playback = device.getPlaybackControl()) playback->setRepeatEnabled(false);
    openni::VideoStream depth, color;
    if (depth.create(device, openni::SENSOR_DEPTH) != openni::STATUS_OK || depth.start() != openni::STATUS_OK)
        return Fail("the recording has no depth stream");
    if (color.create(device, openni::SENSOR_COLOR) != openni::STATUS_OK || color.start() != openni::STATUS_OK)
        return Fail("the recording has no colour stream");

    vtu_seg::DepthSegmenter segmenter;
    vtu_synth::MaskScorer scorer;
    vtu_synth::Frame truth;
    openni::VideoFrameRef depthFrame, colorFrame;
    std::vector<uint8_t> alpha, previousTruth;
    bool haveDepth = false, haveColor = false;
    int scored = 0, lastIndex = -1;
    openni::VideoStream* streams[] = {&depth, &color};
    for (;;) {
        int ready = -1;
        if (openni::OpenNI::waitForAnyStream(streams, 2, &ready, kWaitMs) != openni::STATUS_OK) break;
        if (ready == 0) haveDepth = depth.readFrame(&depthFrame) == openni::STATUS_OK;
        if (ready == 1) haveColor = color.readFrame(&colorFrame) == openni::STATUS_OK;
        if (!haveDepth || !haveColor || depthFrame.getFrameIndex() == lastIndex) continue;
        // A pair: the same index, or time stamps less than half a frame apart.
        const long long apart = static_cast<long long>(depthFrame.getTimestamp()) -
                                static_cast<long long>(colorFrame.getTimestamp());
        if (depthFrame.getFrameIndex() != colorFrame.getFrameIndex() && std::llabs(apart) > kHalfFrameUs) continue;
        const int w = depthFrame.getWidth(), h = depthFrame.getHeight();
        if (colorFrame.getWidth() != w || colorFrame.getHeight() != h ||
            depthFrame.getVideoMode().getPixelFormat() != openni::PIXEL_FORMAT_DEPTH_1_MM ||
            colorFrame.getVideoMode().getPixelFormat() != openni::PIXEL_FORMAT_RGB888) {
            std::fprintf(stderr, "oni_score: frame %d: depth and colour need the same size, depth in mm, RGB colour\n",
                         depthFrame.getFrameIndex());
            break;
        }
        lastIndex = depthFrame.getFrameIndex();
        const vtu_seg::Input in{w, h, static_cast<const uint16_t*>(depthFrame.getData()),
                                static_cast<size_t>(depthFrame.getStrideInBytes()),
                                static_cast<const uint8_t*>(colorFrame.getData()),
                                static_cast<size_t>(colorFrame.getStrideInBytes())};
        alpha.resize(static_cast<size_t>(w) * h);
        segmenter.Segment(in, alpha.data(), static_cast<size_t>(w));
        const int number = lastIndex + offset;
        vtu_synth::Render(scene, static_cast<uint32_t>(number < 0 ? 0 : number), 0, true, w, h, truth);
        // Still when the scene did not move: its truth is the frame before's.
        scorer.Add(alpha.data(), truth.truth.data(), w, h, scored > 0 && truth.truth == previousTruth);
        previousTruth = truth.truth;
        ++scored;
    }
    depth.stop();
    color.stop();
    // The score first, and OpenNI2 left as it is for the process's exit to
    // take down: Debian's .oni driver sometimes crashes when OpenNI2 shuts
    // down after a recording was closed, which would lose the figures.
    if (scored == 0) {
        std::fprintf(stderr, "oni_score: %s: no pair of depth and colour frames could be scored\n", argv[1]);
        return 1;
    }
    const vtu_synth::Score s = scorer.Result();
    std::printf("%s (%s, %d frames): IoU %.4f  boundary F %.4f  flicker %.4f %%  edge error %.3f  "
                "frames with a person %d\n",
                argv[1], vtu_synth::Name(scene), scored, s.iou, s.boundaryF, 100 * s.flicker, s.edgeError,
                s.framesWithPerson);
    std::fflush(stdout);
    return 0;
}
