/*
 * Splits soft masks into two sides and compares both the areas and the outlines of those sides.
 * Outlines are matched by widening one into a band and counting the other's pixels inside it, in
 * both directions, which gives precision and recall. The scorer adds up sums frame by frame and
 * divides only when the result is asked for. It also keeps the latest mask to measure flicker, so
 * frames must be added in display order.
 */
#include "mask_score.h"

#include <algorithm>
#include <cstdlib>

namespace vtu_synth {
namespace {

inline bool Side(uint8_t a) { return a >= 128; }

// Whether (u, v) is on the outline of the side of `m`: on the person's side
// with a 4-neighbour off it (the picture's border does not count).
bool OnOutline(const uint8_t* m, int w, int h, int u, int v) {
    const size_t p = static_cast<size_t>(v) * w + u;
    if (!Side(m[p])) return false;
    // Each bounds test comes before its neighbour is read, so pixels on the picture's border never
    // reach outside the buffer.
    return (u > 0 && !Side(m[p - 1])) || (u + 1 < w && !Side(m[p + 1])) || (v > 0 && !Side(m[p - w])) ||
           (v + 1 < h && !Side(m[p + w]));
}

// near[p] = 1 where an outline pixel of `m` lies within `radius` of p.
// Returns the number of outline pixels.
size_t MarkNear(const uint8_t* m, int w, int h, int radius, std::vector<uint8_t>& near) {
    near.assign(static_cast<size_t>(w) * h, 0);
    size_t count = 0;
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u) {
            if (!OnOutline(m, w, h, u, v)) continue;
            ++count;
            for (int dv = -radius; dv <= radius; ++dv)
                for (int du = -radius; du <= radius; ++du) {
                    const int x = u + du, y = v + dv;
                    // The band is a disc, not a square: with radius 2, the offset (2, 0) gives 4
                    // and is marked, while (2, 1) gives 5 and is not.
                    if (x < 0 || y < 0 || x >= w || y >= h || du * du + dv * dv > radius * radius) continue;
                    near[static_cast<size_t>(y) * w + x] = 1;
                }
        }
    return count;
}

// Outline pixels of `m` that lie where `near` is set.
size_t Matched(const uint8_t* m, int w, int h, const std::vector<uint8_t>& near) {
    size_t count = 0;
    for (int v = 0; v < h; ++v)
        for (int u = 0; u < w; ++u)
            if (OnOutline(m, w, h, u, v) && near[static_cast<size_t>(v) * w + u]) ++count;
    return count;
}

// Leaves the band around the true outline in `tn`, which Add reads afterwards. If 60 of 80 alpha
// outline pixels and 60 of 100 true ones match, precision is 0.75, recall 0.6 and the result about
// 0.67.
double FMeasure(const uint8_t* alpha, const uint8_t* truth, int w, int h, int radius, std::vector<uint8_t>& tn,
                std::vector<uint8_t>& an) {
    const size_t truthOutline = MarkNear(truth, w, h, radius, tn);
    const size_t alphaOutline = MarkNear(alpha, w, h, radius, an);
    if (truthOutline == 0 && alphaOutline == 0) return 1.0;
    if (truthOutline == 0 || alphaOutline == 0) return 0.0;
    const double precision = static_cast<double>(Matched(alpha, w, h, tn)) / alphaOutline;
    const double recall = static_cast<double>(Matched(truth, w, h, an)) / truthOutline;
    return precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0.0;
}

}  // namespace

double BoundaryF(const uint8_t* alpha, const uint8_t* truth, int width, int height, int radius) {
    std::vector<uint8_t> tn, an;
    return FMeasure(alpha, truth, width, height, radius, tn, an);
}

void MaskScorer::Add(const uint8_t* alpha, const uint8_t* truth, int w, int h, bool still) {
    const size_t n = static_cast<size_t>(w) * h;
    size_t both = 0, either = 0, person = 0;
    for (size_t p = 0; p < n; ++p) {
        const bool a = Side(alpha[p]), t = Side(truth[p]);
        both += a && t;
        either += a || t;
        person += a;
    }
    iou_ += either ? static_cast<double>(both) / either : 1.0;
    boundaryF_ += FMeasure(alpha, truth, w, h, 2, truthNear_, alphaNear_);
    // truthNear_ now marks the band within 2 pixels of the true outline.
    for (size_t p = 0; p < n; ++p) {
        if (!truthNear_[p]) continue;
        edgeSum_ += std::abs(static_cast<int>(alpha[p]) - static_cast<int>(truth[p] >= 128 ? 255 : 0)) / 255.0;
        ++edgeCount_;
    }
    // The first frame has no predecessor, and a mask with a different pixel count cannot be
    // compared index by index; neither adds to the flicker totals.
    if (still && previous_.size() == n) {
        size_t changed = 0;
        for (size_t p = 0; p < n; ++p) changed += Side(alpha[p]) != Side(previous_[p]);
        flickerPixels_ += static_cast<double>(changed);
        flickerTotal_ += static_cast<double>(n);
    }
    // Stored for moving frames too, so that a later still frame is compared with the one directly
    // before it.
    previous_.assign(alpha, alpha + n);
    ++frames_;
    withPerson_ += person > 0;
}

Score MaskScorer::Result() const {
    Score s;
    s.frames = frames_;
    s.framesWithPerson = withPerson_;
    if (frames_ == 0) return s;
    s.iou = iou_ / frames_;
    s.boundaryF = boundaryF_ / frames_;
    s.flicker = flickerTotal_ > 0 ? flickerPixels_ / flickerTotal_ : 0.0;
    // Averaged over band pixels rather than frames, so a frame with a longer true outline weighs
    // more here than it does in the IoU.
    s.edgeError = edgeCount_ ? edgeSum_ / static_cast<double>(edgeCount_) : 0.0;
    return s;
}

}  // namespace vtu_synth
