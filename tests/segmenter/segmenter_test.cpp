// The segmenter scored against the synthetic scenes' truth: quality floors a
// little below what it reaches, so a change that spoils the mask fails; and
// its handling of odd input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "depth_segmenter.h"
#include "mask_score.h"
#include "scene.h"

namespace {

using vtu_synth::SceneId;

constexpr int kW = 640, kH = 480;

vtu_seg::Input InputOf(const vtu_synth::Frame& f) {
    return vtu_seg::Input{f.width, f.height, f.depth.data(), static_cast<size_t>(f.width) * 2, f.color.data(),
                          static_cast<size_t>(f.width) * 3};
}

struct Outcome {
    vtu_synth::Score score;
    int softPixels = 0;  // outline pixels strictly between 0 and 255, in the last frame
};

Outcome Segment(SceneId scene, int noise, uint32_t first, int frames, const vtu_seg::Params& params = {}) {
    vtu_seg::DepthSegmenter segmenter(params);
    vtu_synth::MaskScorer scorer;
    vtu_synth::Frame f;
    std::vector<uint8_t> alpha(static_cast<size_t>(kW) * kH);
    Outcome run;
    for (int i = 0; i < frames; ++i) {
        vtu_synth::Render(scene, first + static_cast<uint32_t>(i), noise, true, kW, kH, f);
        const bool found = segmenter.Segment(InputOf(f), alpha.data(), kW);
        EXPECT_EQ(found, std::any_of(alpha.begin(), alpha.end(), [](uint8_t a) { return a != 0; }));
        scorer.Add(alpha.data(), f.truth.data(), kW, kH, i > 0);
    }
    run.score = scorer.Result();
    run.softPixels =
        static_cast<int>(std::count_if(alpha.begin(), alpha.end(), [](uint8_t a) { return a > 0 && a < 255; }));
    return run;
}

struct Case {
    SceneId scene;
    int noise;
    double minIou, minBoundaryF;
};

// Floors a little below the figures the segmenter reaches on 12 frames.
const Case kCases[] = {
    {SceneId::Standing, 0, 0.99, 0.97},      {SceneId::Standing, 2, 0.985, 0.94},
    {SceneId::Standing, 3, 0.985, 0.94},     {SceneId::ArmsOut, 2, 0.99, 0.98},
    {SceneId::ArmsOut, 3, 0.975, 0.95},
    {SceneId::NearWall, 2, 0.975, 0.92},     {SceneId::NearWall, 3, 0.965, 0.90},
    {SceneId::FeetOnFloor, 2, 0.965, 0.90},  {SceneId::FeetOnFloor, 3, 0.955, 0.89},
    {SceneId::ObjectBeside, 2, 0.975, 0.91}, {SceneId::TwoPeople, 2, 0.98, 0.92},
    {SceneId::TwoPeople, 3, 0.98, 0.92},
};

class SceneQuality : public ::testing::TestWithParam<Case> {};

TEST_P(SceneQuality, MeetsItsFloor) {
    const Case c = GetParam();
    const Outcome run = Segment(c.scene, c.noise, 0, 12);
    const vtu_synth::Score& s = run.score;
    EXPECT_GE(s.iou, c.minIou);
    EXPECT_GE(s.boundaryF, c.minBoundaryF);
    EXPECT_LE(s.flicker, 0.002);
    EXPECT_EQ(s.framesWithPerson, s.frames);
    EXPECT_GT(run.softPixels, 200) << "the outline should be soft, not hard";
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneQuality, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = vtu_synth::Name(info.param.scene);
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name + "Noise" + std::to_string(info.param.noise);
                         });

TEST(Segmenter, EmptyRoomHasNobodyAtAnyNoise) {
    for (int noise = 0; noise <= vtu_synth::kMaxNoise; ++noise) {
        const Outcome run = Segment(SceneId::EmptyRoom, noise, 0, 10);
        EXPECT_EQ(run.score.framesWithPerson, 0) << "noise " << noise;
    }
}

// Walking in, standing and walking out: nobody before and after, the person
// while in view.
TEST(Segmenter, FollowsAWalkInAndOut) {
    vtu_seg::DepthSegmenter segmenter;
    vtu_synth::Frame f;
    std::vector<uint8_t> alpha(static_cast<size_t>(kW) * kH);
    vtu_synth::MaskScorer inView;
    for (uint32_t i = 0; i < 150; ++i) {
        vtu_synth::Render(SceneId::WalkInOut, i, 2, true, kW, kH, f);
        const bool found = segmenter.Segment(InputOf(f), alpha.data(), kW);
        if (i < 10 || i >= 145) {
            EXPECT_FALSE(found) << "frame " << i;
        }
        if (i >= 40 && i < 110) {
            EXPECT_TRUE(found) << "frame " << i;
            inView.Add(alpha.data(), f.truth.data(), kW, kH, false);
        }
    }
    EXPECT_GE(inView.Result().iou, 0.95);
}

// The chair, nearer than the person, is not taken for them: the person's
// pixels are found and the chair's are not.
TEST(Segmenter, LeavesTheNearerChairOut) {
    vtu_seg::DepthSegmenter segmenter;
    vtu_synth::Frame f;
    std::vector<uint8_t> alpha(static_cast<size_t>(kW) * kH);
    vtu_synth::Render(SceneId::ObjectBeside, 0, 2, true, kW, kH, f);
    ASSERT_TRUE(segmenter.Segment(InputOf(f), alpha.data(), kW));
    size_t chair = 0, chairTaken = 0;
    for (size_t p = 0; p < alpha.size(); ++p) {
        // The chair: nearer than 2 m, not a person, right of the middle.
        if (f.truth[p] || static_cast<int>(p % kW) < kW / 2 + 40 || !f.depth[p] || f.depth[p] > 2100) continue;
        ++chair;
        chairTaken += alpha[p] >= 128;
    }
    ASSERT_GT(chair, 2000u);
    EXPECT_LT(chairTaken, chair / 100);
}

// Each quality step is worth keeping: with all of them the mask is better
// on a harsh scene than with none.
TEST(Segmenter, StepsImproveOnTheBasicMask) {
    vtu_seg::Params basic;
    basic.learnBackground = basic.softEdges = basic.fillSideStrips = basic.alignToColour = basic.steady = false;
    const vtu_synth::Score plain = Segment(SceneId::Standing, 3, 0, 8, basic).score;
    const vtu_synth::Score full = Segment(SceneId::Standing, 3, 0, 8).score;
    EXPECT_GT(full.iou, plain.iou);
    EXPECT_GT(full.boundaryF, plain.boundaryF + 0.1);
    EXPECT_LT(full.flicker, plain.flicker);
}

// Rows apart by more than their width give the same mask as packed rows.
TEST(Segmenter, HonoursStrides) {
    vtu_synth::Frame f;
    vtu_synth::Render(SceneId::ArmsOut, 3, 1, true, kW, kH, f);
    const int pad = 24;
    std::vector<uint16_t> depth(static_cast<size_t>(kW + pad) * kH, 0xffff);
    std::vector<uint8_t> color(static_cast<size_t>(kW * 3 + pad) * kH, 7);
    for (int v = 0; v < kH; ++v) {
        std::memcpy(&depth[static_cast<size_t>(v) * (kW + pad)], &f.depth[static_cast<size_t>(v) * kW], kW * 2);
        std::memcpy(&color[static_cast<size_t>(v) * (kW * 3 + pad)], &f.color[static_cast<size_t>(v) * kW * 3], kW * 3);
    }
    std::vector<uint8_t> packed(static_cast<size_t>(kW) * kH), strided(static_cast<size_t>(kW + pad) * kH, 99);
    vtu_seg::DepthSegmenter a, b;
    ASSERT_TRUE(a.Segment(InputOf(f), packed.data(), kW));
    const vtu_seg::Input in{kW, kH, depth.data(), static_cast<size_t>(kW + pad) * 2, color.data(),
                            static_cast<size_t>(kW * 3 + pad)};
    ASSERT_TRUE(b.Segment(in, strided.data(), kW + pad));
    for (int v = 0; v < kH; ++v) {
        const uint8_t* row = &strided[static_cast<size_t>(v) * (kW + pad)];
        ASSERT_EQ(0, std::memcmp(&packed[static_cast<size_t>(v) * kW], row, kW)) << "row " << v;
        ASSERT_EQ(99, row[kW]) << "wrote past the row";
    }
}

// Without a colour picture the mask is the depth's own, hard but sound; a
// frame of another size starts afresh; a smaller camera works too.
TEST(Segmenter, WorksWithoutColourAndAtOtherSizes) {
    vtu_seg::DepthSegmenter segmenter;
    vtu_synth::Frame f;
    vtu_synth::Render(SceneId::Standing, 0, 1, true, kW, kH, f);
    vtu_seg::Input in = InputOf(f);
    in.color = nullptr;
    std::vector<uint8_t> alpha(static_cast<size_t>(kW) * kH);
    ASSERT_TRUE(segmenter.Segment(in, alpha.data(), kW));
    EXPECT_TRUE(std::all_of(alpha.begin(), alpha.end(), [](uint8_t a) { return a == 0 || a == 255; }));
    vtu_synth::MaskScorer hard;
    hard.Add(alpha.data(), f.truth.data(), kW, kH, false);
    EXPECT_GE(hard.Result().iou, 0.93);

    // Smaller, and of odd sizes (the depth work's half-size picture then
    // leaves a last column and row over).
    const int sizes[][2] = {{320, 240}, {333, 251}, {161, 121}};
    for (const auto& size : sizes) {
        const int sw = size[0], sh = size[1];
        vtu_synth::Render(SceneId::Standing, 1, 1, true, sw, sh, f);
        std::vector<uint8_t> small(static_cast<size_t>(sw) * sh);
        ASSERT_TRUE(segmenter.Segment(InputOf(f), small.data(), static_cast<size_t>(sw))) << sw << "x" << sh;
        vtu_synth::MaskScorer scorer;
        scorer.Add(small.data(), f.truth.data(), sw, sh, false);
        EXPECT_GE(scorer.Result().iou, 0.93) << sw << "x" << sh;
    }
}

// Input it cannot use: zeros written where it can write, false returned.
TEST(Segmenter, RefusesUnusableInput) {
    vtu_seg::DepthSegmenter segmenter;
    std::vector<uint16_t> depth(64 * 48, 1500);
    std::vector<uint8_t> alpha(64 * 48, 42);
    const vtu_seg::Input noDepth{64, 48, nullptr, 128, nullptr, 0};
    EXPECT_FALSE(segmenter.Segment(noDepth, alpha.data(), 64));
    EXPECT_TRUE(std::all_of(alpha.begin(), alpha.end(), [](uint8_t a) { return a == 0; }));
    std::fill(alpha.begin(), alpha.end(), 42);
    const vtu_seg::Input shortRows{64, 48, depth.data(), 64, nullptr, 0};
    EXPECT_FALSE(segmenter.Segment(shortRows, alpha.data(), 64));
    EXPECT_TRUE(std::all_of(alpha.begin(), alpha.end(), [](uint8_t a) { return a == 0; }));
    const vtu_seg::Input empty{0, 0, depth.data(), 0, nullptr, 0};
    EXPECT_FALSE(segmenter.Segment(empty, alpha.data(), 64));
    const vtu_seg::Input ok{64, 48, depth.data(), 128, nullptr, 0};
    EXPECT_FALSE(segmenter.Segment(ok, nullptr, 64));
    // A flat 1.5 m wall filling the view is nobody.
    EXPECT_FALSE(segmenter.Segment(ok, alpha.data(), 64));
}

// After Reset the segmenter answers as a fresh one: nothing learned before
// (background, previous mask) is left.
TEST(Segmenter, ResetForgetsEverything) {
    vtu_seg::DepthSegmenter used, fresh;
    vtu_synth::Frame f;
    std::vector<uint8_t> a(static_cast<size_t>(kW) * kH), b(a.size());
    for (uint32_t i = 0; i < 30; ++i) {
        vtu_synth::Render(SceneId::WalkInOut, 40 + i, 2, true, kW, kH, f);
        used.Segment(InputOf(f), a.data(), kW);
    }
    used.Reset();
    for (uint32_t i = 0; i < 4; ++i) {
        vtu_synth::Render(SceneId::NearWall, i, 2, true, kW, kH, f);
        used.Segment(InputOf(f), a.data(), kW);
        fresh.Segment(InputOf(f), b.data(), kW);
        ASSERT_EQ(a, b) << "frame " << i;
    }
}

}  // namespace
