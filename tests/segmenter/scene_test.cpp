// The synthetic scenes and the scoring the segmenter is measured with.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mask_score.h"
#include "scene.h"

namespace {

using vtu_synth::Frame;
using vtu_synth::SceneId;

const SceneId kScenes[] = {SceneId::Standing,     SceneId::ArmsOut,   SceneId::NearWall,  SceneId::FeetOnFloor,
                           SceneId::ObjectBeside, SceneId::TwoPeople, SceneId::WalkInOut, SceneId::EmptyRoom};

size_t Count(const std::vector<uint8_t>& v) {
    return static_cast<size_t>(std::count_if(v.begin(), v.end(), [](uint8_t t) { return t != 0; }));
}

TEST(Scene, SameArgumentsSameBytesAndNoiseChangesPerFrame) {
    for (SceneId scene : kScenes) {
        Frame a, b, c;
        vtu_synth::Render(scene, 5, 2, true, 320, 240, a);
        vtu_synth::Render(scene, 5, 2, true, 320, 240, b);
        vtu_synth::Render(scene, 6, 2, true, 320, 240, c);
        EXPECT_EQ(a.depth, b.depth) << vtu_synth::Name(scene);
        EXPECT_EQ(a.color, b.color) << vtu_synth::Name(scene);
        EXPECT_EQ(a.truth, b.truth) << vtu_synth::Name(scene);
        EXPECT_NE(a.depth, c.depth) << vtu_synth::Name(scene);
    }
}

// The noiseless registered depth is the colour camera's own view: person
// pixels are nearer than the wall, the rest is the room; every pixel has a
// reading. The noisy one has holes, more with more noise.
TEST(Scene, DepthAgreesWithTruthAndHolesGrowWithNoise) {
    for (SceneId scene : kScenes) {
        Frame f;
        vtu_synth::Render(scene, 60, 0, true, 640, 480, f);
        ASSERT_EQ(f.depth.size(), 640u * 480u);
        ASSERT_EQ(f.color.size(), 640u * 480u * 3);
        const size_t person = Count(f.truth);
        EXPECT_EQ(scene == SceneId::EmptyRoom, person == 0) << vtu_synth::Name(scene);
        for (size_t p = 0; p < f.depth.size(); ++p) {
            ASSERT_NE(f.depth[p], 0) << vtu_synth::Name(scene) << " pixel " << p;
            if (f.truth[p]) {
                ASSERT_LT(f.depth[p], 3400) << vtu_synth::Name(scene) << " pixel " << p;
            }
        }
        size_t previousHoles = 0;
        for (int noise = 1; noise <= vtu_synth::kMaxNoise; ++noise) {
            vtu_synth::Render(scene, 60, noise, true, 640, 480, f);
            const size_t holes = static_cast<size_t>(std::count(f.depth.begin(), f.depth.end(), 0));
            EXPECT_GT(holes, previousHoles) << vtu_synth::Name(scene) << " noise " << noise;
            previousHoles = holes;
        }
    }
}

// Unregistered, the depth camera 75 mm to the left sees a person at 2 m
// about 525 * 75 / 2000 = 20 pixels further right than the colour camera.
TEST(Scene, UnregisteredDepthIsShiftedByTheBaseline) {
    Frame reg, raw;
    vtu_synth::Render(SceneId::Standing, 0, 0, true, 640, 480, reg);
    vtu_synth::Render(SceneId::Standing, 0, 0, false, 640, 480, raw);
    auto centre = [](const Frame& f) {
        double sum = 0, n = 0;
        for (size_t p = 0; p < 380 * 640; ++p)  // above the floor
            if (f.depth[p] && f.depth[p] < 2500) sum += static_cast<double>(p % 640), ++n;
        return sum / n;
    };
    EXPECT_NEAR(centre(raw) - centre(reg), 525.0 * 75 / 2000, 3.0);
}

TEST(Scene, WalkerEntersAndLeaves) {
    Frame f;
    std::vector<size_t> seen;
    for (uint32_t i : {0u, 30u, 75u, 120u, 149u}) {
        vtu_synth::Render(SceneId::WalkInOut, i, 0, true, 320, 240, f);
        seen.push_back(Count(f.truth));
    }
    EXPECT_EQ(seen[0], 0u);
    EXPECT_GT(seen[1], 0u);
    EXPECT_GT(seen[2], seen[1] / 2);
    EXPECT_GT(seen[3], 0u);
    EXPECT_EQ(seen[4], 0u);
}

TEST(Scene, NamesAreDistinct) {
    std::vector<std::string> names;
    for (SceneId scene : kScenes) names.push_back(vtu_synth::Name(scene));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names.front(), "arms-out");
}

// Scoring: a perfect mask scores 1; a mask one pixel off is still within
// the boundary's tolerance, three pixels off is not; flicker counts only
// still frames; edge error is the alpha's distance from the truth there.
TEST(MaskScore, FiguresOfKnownMasks) {
    const int w = 64, h = 48;
    std::vector<uint8_t> truth(w * h, 0), shifted1(w * h, 0), shifted3(w * h, 0), half(w * h, 0);
    for (int v = 10; v < 38; ++v)
        for (int u = 20; u < 44; ++u) {
            truth[v * w + u] = 255;
            shifted1[v * w + u + 1] = 255;
            shifted3[v * w + u + 3] = 255;
            half[v * w + u] = 128;
        }
    vtu_synth::MaskScorer same;
    same.Add(truth.data(), truth.data(), w, h, false);
    same.Add(truth.data(), truth.data(), w, h, true);
    EXPECT_DOUBLE_EQ(same.Result().iou, 1.0);
    EXPECT_DOUBLE_EQ(same.Result().boundaryF, 1.0);
    EXPECT_DOUBLE_EQ(same.Result().flicker, 0.0);
    EXPECT_DOUBLE_EQ(same.Result().edgeError, 0.0);

    EXPECT_DOUBLE_EQ(vtu_synth::BoundaryF(shifted1.data(), truth.data(), w, h, 2), 1.0);
    EXPECT_LT(vtu_synth::BoundaryF(shifted3.data(), truth.data(), w, h, 2), 0.8);

    vtu_synth::MaskScorer moving;
    moving.Add(truth.data(), truth.data(), w, h, false);
    moving.Add(shifted1.data(), truth.data(), w, h, true);   // 2 columns of 28 change side
    moving.Add(truth.data(), truth.data(), w, h, false);     // not still: not counted
    const vtu_synth::Score s = moving.Result();
    EXPECT_NEAR(s.iou, (1.0 + 23.0 * 28 / (25.0 * 28) + 1.0) / 3, 1e-9);
    EXPECT_NEAR(s.flicker, 2.0 * 28 / (w * h), 1e-9);

    vtu_synth::MaskScorer soft;
    soft.Add(half.data(), truth.data(), w, h, false);
    EXPECT_NEAR(soft.Result().edgeError, 0.5 * 0.5, 0.1);  // half the band inside, off by 127/255
    EXPECT_EQ(soft.Result().framesWithPerson, 1);
}

}  // namespace
