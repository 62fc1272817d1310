// The depth segmenter's quality benchmark: every synthetic scene at every
// noise level, scored against its exact truth (IoU, boundary F at 2 pixels,
// flicker over still frames, alpha error on edges); what each quality step
// adds; the cost per VGA frame against OpenCV doing the same kind of work in
// the same run (natively, where OpenCV is found). Optionally writes picture,
// mask and composite rows of a few scenes with the sample host's picture code.
//   vantu_segmenter_bench [--frames N] [--pictures DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "depth_segmenter.h"
#include "mask_score.h"
#include "pictures.h"
#include "scene.h"

#if VANTU_BENCH_OPENCV
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/edge_filter.hpp>
#endif

namespace {

using vtu_synth::SceneId;
using Clock = std::chrono::steady_clock;

// The scorer and the mask buffers below assume this size, and frames are rendered to it.
// kWalkFrames is both the length of a walk run and the period Still() uses.
constexpr int kW = 640, kH = 480;
constexpr uint32_t kWalkFrames = 150;
const SceneId kScenes[] = {SceneId::Standing,     SceneId::ArmsOut,   SceneId::NearWall,  SceneId::FeetOnFloor,
                           SceneId::ObjectBeside, SceneId::TwoPeople, SceneId::WalkInOut, SceneId::EmptyRoom};

// The result only points into `f`, which must outlive the call it is passed to. Strides are in
// bytes: two per depth pixel, three per colour pixel.
vtu_seg::Input InputOf(const vtu_synth::Frame& f) {
    return vtu_seg::Input{f.width, f.height, f.depth.data(), static_cast<size_t>(f.width) * 2, f.color.data(),
                          static_cast<size_t>(f.width) * 3};
}

// Still: the walker stands (or is out of view) and stood the frame before.
bool Still(SceneId scene, uint32_t i) {
    // The first frame has no predecessor to be still against.
    if (i == 0) return false;
    if (scene != SceneId::WalkInOut) return true;
    const uint32_t t = i % kWalkFrames;
    // Frames 15 to 55 and 95 to 135 of each cycle count as moving. So 10, 70 and 140 are still,
    // while 55 and 95 themselves are not.
    return t < 15 || (t > 55 && t < 95) || t > 135;
}

using Segmenter = std::vector<uint8_t> (*)(void* state, const vtu_synth::Frame&);

// Runs one scene from frame 0 through a new segmenter and a new scorer, so nothing learned in one
// scene or with one set of parameters reaches the next. Frames must go in order, since the
// segmenter may carry state between them and the scorer is told which ones are still.
vtu_synth::Score Score(SceneId scene, int noise, int frames, const vtu_seg::Params& params, double* msPerFrame) {
    vtu_seg::DepthSegmenter segmenter(params);
    vtu_synth::MaskScorer scorer;
    vtu_synth::Frame f;
    std::vector<uint8_t> alpha(static_cast<size_t>(kW) * kH);
    // The walk always runs its full cycle, whatever `frames` says, so that both its moving and its
    // still stretches are scored.
    const int n = scene == SceneId::WalkInOut ? static_cast<int>(kWalkFrames) : frames;
    double ms = 0;
    for (int i = 0; i < n; ++i) {
        vtu_synth::Render(scene, static_cast<uint32_t>(i), noise, true, kW, kH, f);
        // Only Segment lies between the two clock readings; rendering and scoring are left out of
        // the cost.
        const auto t0 = Clock::now();
        segmenter.Segment(InputOf(f), alpha.data(), kW);
        ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        scorer.Add(alpha.data(), f.truth.data(), kW, kH, Still(scene, static_cast<uint32_t>(i)));
    }
    if (msPerFrame) *msPerFrame = ms / n;
    return scorer.Result();
}

// Sums scores so that Print can average them. Scenes weigh the same however many frames they ran.
// The empty room stays out of the averages and contributes only its count of frames in which a
// person was reported.
struct Means {
    double iou = 0, boundaryF = 0, flicker = 0, edge = 0;
    int scenes = 0, emptyWithPerson = 0;
    void Add(SceneId scene, const vtu_synth::Score& s) {
        if (scene == SceneId::EmptyRoom) {
            emptyWithPerson += s.framesWithPerson;
            return;
        }
        iou += s.iou, boundaryF += s.boundaryF, flicker += s.flicker, edge += s.edgeError, ++scenes;
    }
    // Divides by `scenes`, so at least one scene other than the empty room must have been added
    // before.
    void Print(const char* label) const {
        std::printf("%-34s IoU %.4f  boundary F %.4f  flicker %.4f %%  edge error %.3f  "
                    "empty room: %d frames with a person\n",
                    label, iou / scenes, boundaryF / scenes, 100 * flicker / scenes, edge / scenes, emptyWithPerson);
    }
};

// Starts at noise 1, leaving the noise-free level out. Each level adds seven scenes to the means,
// plus the empty room's count.
Means NoisySet(int frames, const vtu_seg::Params& params) {
    Means m;
    for (int noise = 1; noise <= vtu_synth::kMaxNoise; ++noise)
        for (SceneId scene : kScenes) m.Add(scene, Score(scene, noise, frames, params, nullptr));
    return m;
}

// Takes a copy, so sorting leaves the caller's order alone. With an even count it returns the
// upper of the two middle values: 1, 2, 3, 4 gives 3.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

#if VANTU_BENCH_OPENCV
// The same kind of work with OpenCV: the depth band, opening and closing,
// connected components with their statistics (sizeable, not spanning the
// whole width), and the guided filter with the segmenter's radius and eps on
// the luma. No floor plane, background, alignment or steadiness: it does
// less, and its mask takes in the floor around the feet.
struct OpenCvPipeline {
    // Kept between frames so that OpenCV can reuse the buffers while size and type stay the same.
    // Each Run recomputes their contents, so no result depends on the frame before.
    cv::Mat depth, band, opened, closed, labels, stats, centroids, keep, luma, soft, out;
    cv::Mat open3 = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    cv::Mat close5 = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
    vtu_seg::Params params;

    void Run(const vtu_synth::Frame& f, std::vector<uint8_t>& alpha) {
        // Wraps the frame's depth without copying it. The cast is needed because the constructor
        // takes a non-const pointer; the data is only read.
        depth = cv::Mat(kH, kW, CV_16U, const_cast<uint16_t*>(f.depth.data()));
        // The band starts at the nearest reading above the picture's lowest
        // quarter (lower down, the floor is nearest).
        double nearest = 0;
        // This first band serves only as the mask for the minimum: usable readings, with rows 360
        // to 479 cleared. Without it, zero or out-of-range depths could be taken for the nearest.
        cv::inRange(depth, params.minDepthMm, params.maxDepthMm, band);
        band.rowRange(kH * 3 / 4, kH).setTo(0);
        cv::minMaxLoc(depth, &nearest, nullptr, nullptr, nullptr, band);
        // Built anew over the whole picture, so the lowest rows come back in if they lie within
        // bandMm of the nearest reading. A nearest of 1500 and a band of 600 would keep depths up
        // to 2100, capped at maxDepthMm.
        cv::inRange(depth, params.minDepthMm, std::min<double>(params.maxDepthMm, nearest + params.bandMm), band);
        cv::morphologyEx(band, opened, cv::MORPH_OPEN, open3);
        cv::morphologyEx(opened, closed, cv::MORPH_CLOSE, close5);
        const int count = cv::connectedComponentsWithStats(closed, labels, stats, centroids, 4, CV_32S);
        std::vector<uint8_t> wanted(static_cast<size_t>(count), 0);
        // The share is in thousandths of the picture's 307200 pixels: a setting of 20 would ask
        // for 6144 pixels.
        const int minArea = kW * kH * params.minBodyPixelsPerMille / 1000;
        // Label 0 is the background, so the loop starts at 1 and wanted[0] stays 0. A component
        // must also be narrower than 576 pixels, nine tenths of the width.
        for (int i = 1; i < count; ++i)
            wanted[i] = stats.at<int>(i, cv::CC_STAT_AREA) >= minArea &&
                        stats.at<int>(i, cv::CC_STAT_WIDTH) < kW * 9 / 10;
        keep.create(kH, kW, CV_32F);
        for (int v = 0; v < kH; ++v) {
            const int* l = labels.ptr<int>(v);
            float* k = keep.ptr<float>(v);
            for (int u = 0; u < kW; ++u) k[u] = wanted[l[u]] ? 1.0f : 0.0f;
        }
        cv::Mat rgb(kH, kW, CV_8UC3, const_cast<uint8_t*>(f.color.data()));
        cv::cvtColor(rgb, luma, cv::COLOR_RGB2GRAY);
        // Brings the luma to the range 0 to 1, the scale on which edgeEps is applied; at 0 to 255
        // the same eps would smooth far less.
        luma.convertTo(luma, CV_32F, 1.0 / 255);
        cv::ximgproc::guidedFilter(luma, keep, soft, params.edgeRadiusPx, params.edgeEps);
        // The conversion rounds and saturates, so filter values slightly outside 0 to 1 end at 0
        // or 255 instead of wrapping.
        soft.convertTo(out, CV_8U, 255);
        // One copy is enough because a matrix OpenCV allocates for a plain 2D result has no gaps
        // between rows. `alpha` must hold exactly kW * kH bytes.
        std::memcpy(alpha.data(), out.data, alpha.size());
    }
};
#endif

// Renders each chosen scene at noise level 2 and writes one PNG for each into `dir`. A file that
// cannot be written is reported on stderr and the rest still follow.
void WritePictures(const std::string& dir) {
    // Four scenes once settled, and the walker half out of the picture.
    const struct {
        SceneId scene;
        uint32_t frame;
    } shown[] = {{SceneId::ArmsOut, 20}, {SceneId::NearWall, 20}, {SceneId::ObjectBeside, 20},
                 {SceneId::TwoPeople, 20}, {SceneId::WalkInOut, 115}};
    for (const auto& item : shown) {
        const SceneId scene = item.scene;
        vtu_seg::DepthSegmenter segmenter;
        vtu_synth::Frame f;
        std::vector<uint8_t> alpha(static_cast<size_t>(kW) * kH);
        // Every frame up to the chosen one is segmented, so the segmenter reaches it with its
        // history built up. `alpha` is overwritten each time and only the last mask is drawn.
        for (uint32_t i = 0; i <= item.frame; ++i) {
            vtu_synth::Render(scene, i, 2, true, kW, kH, f);
            segmenter.Segment(InputOf(f), alpha.data(), kW);
        }
        // The library's frame: B, G, R and the mask in the fourth byte.
        demo::Frame frame;
        frame.width = kW, frame.height = kH;
        frame.pixels.resize(static_cast<size_t>(kW) * kH * 4);
        frame.mask = alpha;
        // The scene's colour is R, G, B, so bytes 0 and 2 swap places: a pixel 10, 20, 30 with
        // alpha 255 becomes 30, 20, 10, 255.
        for (size_t p = 0; p < alpha.size(); ++p) {
            frame.pixels[p * 4] = f.color[p * 3 + 2];
            frame.pixels[p * 4 + 1] = f.color[p * 3 + 1];
            frame.pixels[p * 4 + 2] = f.color[p * 3];
            frame.pixels[p * 4 + 3] = alpha[p];
        }
        demo::ContactSheet sheet(1);
        sheet.Offer(1, frame, demo::VirtualBackground(kW, kH));
        const std::string path = dir + "/mask-" + vtu_synth::Name(scene) + ".png";
        std::string error;
        if (!demo::WritePng(path, sheet.Compose(), &error))
            std::fprintf(stderr, "could not write %s: %s\n", path.c_str(), error.c_str());
        else
            std::printf("wrote %s\n", path.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 30;
    std::string pictures;
    for (int i = 1; i < argc; ++i) {
        // An option without its value falls through to the usage message. Text that is not a
        // number reads as 0 and is raised to 2, the fewest frames that give a still scene one
        // frame with a predecessor.
        if (!std::strcmp(argv[i], "--frames") && i + 1 < argc) frames = std::max(2, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--pictures") && i + 1 < argc) pictures = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--frames N] [--pictures DIR]\n", argv[0]);
            return 2;
        }
    }
    if (!pictures.empty()) WritePictures(pictures);

    std::printf("The mask, per scene (VGA, %d frames; the walk %u), against the scenes' truth:\n", frames, kWalkFrames);
    std::printf("%-14s %5s %8s %10s %10s %10s %8s %9s\n", "scene", "noise", "IoU", "boundaryF", "flicker%",
                "edgeErr", "ms", "person");
    const vtu_seg::Params defaults;
    Means noisy;
    std::vector<double> segmentMs;
    for (int noise = 0; noise <= vtu_synth::kMaxNoise; ++noise) {
        for (SceneId scene : kScenes) {
            double ms = 0;
            const vtu_synth::Score s = Score(scene, noise, frames, defaults, &ms);
            segmentMs.push_back(ms);
            std::printf("%-14s %5d %8.4f %10.4f %10.4f %10.3f %8.2f %5d/%-3d\n", vtu_synth::Name(scene), noise, s.iou,
                        s.boundaryF, 100 * s.flicker, s.edgeError, ms, s.framesWithPerson, s.frames);
            // Noise 0 appears in the table and in the timings but not in the noisy means, which
            // matches what NoisySet covers.
            if (noise > 0) noisy.Add(scene, s);
        }
    }
    std::printf("\nThe noisy set (noise 1 to 3, every scene with a person; goals IoU >= 0.97, boundary F >= 0.90,\n"
                "flicker <= 0.2 %%, nobody in the empty room):\n");
    noisy.Print("all steps");

    std::printf("\nWhat each step brings, on the noisy set (each line adds one step to the one above):\n");
    vtu_seg::Params steps;
    // Switches five steps off and then on again one at a time, never resetting `steps`, so each
    // line includes all those above it. The order of the blocks is therefore part of the result.
    steps.learnBackground = steps.softEdges = steps.fillSideStrips = steps.alignToColour = steps.steady = false;
    // Half the frames keep these six extra passes shorter: 30 becomes 15. The last line may thus
    // differ a little from "all steps" above.
    const int stepFrames = std::max(2, frames / 2);
    NoisySet(stepFrames, steps).Print("basic mask");
    steps.learnBackground = true;
    NoisySet(stepFrames, steps).Print("+ background learned");
    steps.softEdges = true;
    NoisySet(stepFrames, steps).Print("+ soft edges (guided filter)");
    steps.fillSideStrips = true;
    NoisySet(stepFrames, steps).Print("+ side strip filled");
    steps.alignToColour = true;
    NoisySet(stepFrames, steps).Print("+ mask aligned to colour edges");
    steps.steady = true;
    NoisySet(stepFrames, steps).Print("+ steady (hysteresis, smoothing)");

    const double ours = Median(segmentMs);
    std::printf("\nSpeed, one core, median over the scenes of the mean per VGA frame:\n");
    std::printf("  segmenter   %7.2f ms  (%.2f of the 3.33 ms that a tenth of a 30 fps frame leaves)\n", ours,
                ours / 3.333);
#if VANTU_BENCH_OPENCV
    // One pipeline serves all scenes, so its buffers are mostly allocated once, during the first
    // frame.
    OpenCvPipeline cv;
    std::vector<double> cvMs;
    for (SceneId scene : kScenes) {
        vtu_synth::MaskScorer scorer;
        vtu_synth::Frame f;
        std::vector<uint8_t> alpha(static_cast<size_t>(kW) * kH);
        double ms = 0;
        const int n = scene == SceneId::WalkInOut ? static_cast<int>(kWalkFrames) : frames;
        for (int i = 0; i < n; ++i) {
            // OpenCV runs at noise 2 only, so its median covers eight scene means, while the
            // segmenter's covers the scenes at every noise level.
            vtu_synth::Render(scene, static_cast<uint32_t>(i), 2, true, kW, kH, f);
            const auto t0 = Clock::now();
            cv.Run(f, alpha);
            ms += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            scorer.Add(alpha.data(), f.truth.data(), kW, kH, Still(scene, static_cast<uint32_t>(i)));
        }
        cvMs.push_back(ms / n);
        const vtu_synth::Score s = scorer.Result();
        std::printf("  OpenCV on %-14s noise 2: %6.2f ms  IoU %.4f  boundary F %.4f  flicker %.4f %%\n",
                    vtu_synth::Name(scene), ms / n, s.iou, s.boundaryF, 100 * s.flicker);
    }
    const double theirs = Median(cvMs);
    std::printf("  OpenCV      %7.2f ms  (threshold, morphology, connected components, guidedFilter r=%d)\n", theirs,
                defaults.edgeRadiusPx);
    std::printf("  ratio       %7.2f    (segmenter / OpenCV; below 1: the segmenter is faster)\n", ours / theirs);
    std::printf("  (OpenCV's mask has no floor plane: the floor joins the person's feet into one body as wide as\n"
                "  the picture, which it then drops; it stands for the cost of the same steps, not for a mask)\n");
#else
    std::printf("  (no OpenCV in this build: no anchor to compare with)\n");
#endif
    return 0;
}
