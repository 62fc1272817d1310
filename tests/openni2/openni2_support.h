// What the OpenNI2 camera's tests share: a fixture that clears the camera's
// and the synthetic driver's settings, the recordings made at build time and
// scoring delivered masks against a scene's truth.
#ifndef VANTU_TESTS_OPENNI2_SUPPORT_H
#define VANTU_TESTS_OPENNI2_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "mask_score.h"
#include "sample_support.h"
#include "scene.h"

namespace openni2 {

using sample::Event;
using sample::RunningCamera;
using sample::ScopedEnv;

// The camera's setting and the synthetic driver's listed device, unset.
class OpenNI2Test : public sample::SampleTest {
protected:
    void SetUp() override {
        SampleTest::SetUp();
        device_ = std::make_unique<ScopedEnv>("VANTU_OPENNI2_DEVICE", nullptr);
        listed_ = std::make_unique<ScopedEnv>("VANTU_SYNTH_DEVICE", nullptr);
    }
    void TearDown() override {
        listed_.reset();
        device_.reset();
        SampleTest::TearDown();
    }

private:
    std::unique_ptr<ScopedEnv> device_, listed_;
};

// A recording made from the synthetic driver at build time.
inline std::string Recording(const char* name) { return std::string(VANTU_RECORDINGS_FOLDER) + name + ".oni"; }

// The mean IoU of the frames' masks against the truth of a still scene.
inline double MeanIoU(const std::vector<Event>& frames, vtu_synth::SceneId scene) {
    vtu_synth::MaskScorer scorer;
    for (const Event& frame : frames) {
        vtu_synth::Frame truth;
        vtu_synth::Render(scene, 0, 0, true, frame.info.width, frame.info.height, truth);
        scorer.Add(frame.mask.data(), truth.truth.data(), frame.info.width, frame.info.height, false);
    }
    return scorer.Result().iou;
}

}  // namespace openni2

#endif  // VANTU_TESTS_OPENNI2_SUPPORT_H
