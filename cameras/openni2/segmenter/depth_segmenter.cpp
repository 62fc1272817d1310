// The segmenter's pipeline, one step after another on buffers kept per
// object: readings cleaned, the floor and the learned background removed,
// bodies found by depth continuity and cut at the first gap in their depths,
// the people chosen among them, holes filled; then the outline softened
// along the colour picture's edges, and held steady where nothing moved.
#include "depth_segmenter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "background_model.h"
#include "floor_plane.h"
#include "guided_filter.h"
#include "registration_offset.h"

namespace vtu_seg {
namespace {

// Neighbouring readings of one surface differ by less than this: noise and
// quantisation grow with the square of the distance.
inline float Jump(float z) { return 30.0f + 6e-6f * z * z; }

// A pixel changes side between frames only when its alpha passes 128 by this.
constexpr int kSideMargin = 24;

struct Body {
    size_t grown = 0;          // pixels found by growing
    uint16_t nearest = 0xffff;
    uint16_t cut = 0xffff;     // readings farther than this are not part of it
    int histogram = -1;        // its depth histogram, for sizeable bodies
    size_t area = 0;           // pixels up to the cut
    int top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
    // Least squares of 1/z over (u, v), to tell a flat wall from a body.
    double su = 0, sv = 0, suu = 0, suv = 0, svv = 0, sw = 0, suw = 0, svw = 0, sww = 0;
    bool person = false;

    void Add(int u, int v, uint16_t z) {
        ++area;
        top = std::min(top, v), bottom = std::max(bottom, v);
        left = std::min(left, u), right = std::max(right, u);
        const double du = u, dv = v, w = 1000.0 / z;
        su += du, sv += dv, suu += du * du, suv += du * dv, svv += dv * dv;
        sw += w, suw += du * w, svw += dv * w, sww += w * w;
    }

    // The root mean square of 1/z about its best plane, as a share of its mean.
    double Flatness() const {
        const double n = static_cast<double>(area);
        const double mu = su / n, mv = sv / n, mw = sw / n;
        const double cuu = suu / n - mu * mu, cuv = suv / n - mu * mv, cvv = svv / n - mv * mv;
        const double cuw = suw / n - mu * mw, cvw = svw / n - mv * mw, cww = sww / n - mw * mw;
        const double det = cuu * cvv - cuv * cuv;
        double explained = 0;
        if (det > 1e-9) {
            const double a = (cuw * cvv - cvw * cuv) / det, b = (cvw * cuu - cuw * cuv) / det;
            explained = a * cuw + b * cvw;
        }
        return std::sqrt(std::max(0.0, cww - explained)) / mw;
    }
};

constexpr int kBinMm = 16;  // the depth histograms' bins

// The depth work runs on a picture of half the size from 320 pixels wide:
// the bodies and the person's place need no more, and the soft edge puts the
// outline back where the full-size colour picture has it.
int ScaleFor(int w, int h) { return w >= 320 && h >= 240 ? 2 : 1; }

}  // namespace

struct DepthSegmenter::State {
    int width = 0, height = 0;     // the frame
    int scale = 1, lw = 0, lh = 0; // the depth work's picture: the frame divided by scale
    Intrinsics cam;                // of the depth work's picture
    Plane floor;
    BackgroundModel background;
    GuidedFilter guided;
    RegistrationOffset offset;
    // The depth work's picture.
    std::vector<uint16_t> raw;     // the readings kept after cleaning, 0 none
    std::vector<uint16_t> depth;   // the same without floor and background
    std::vector<int32_t> label;    // body of each pixel, -1 none
    std::vector<int32_t> queue;
    std::vector<uint8_t> smooth;   // 1 where every neighbouring reading is on the same surface;
                                   // later, 1 where the depth stayed still
    std::vector<uint8_t> mask;     // 1 person
    std::vector<uint16_t> previousRaw;
    std::vector<uint32_t> histograms;
    std::vector<Body> bodies;
    // The frame's size.
    std::vector<uint8_t> full;     // the mask, 1 person (0 or 1)
    std::vector<float> guide;      // the colour picture's luma, 0 to 1
    std::vector<uint8_t> alpha, previousAlpha;
    Rect previousArea;             // where the last alpha may be above 0
    bool hasPrevious = false;

    void Resize(int w, int h, float focal) {
        width = w, height = h;
        scale = ScaleFor(w, h);
        lw = w / scale, lh = h / scale;
        const size_t n = static_cast<size_t>(w) * h, ln = static_cast<size_t>(lw) * lh;
        for (auto* v : {&raw, &depth, &previousRaw}) v->assign(ln, 0);
        label.assign(ln, -1);
        queue.assign(ln, 0);
        smooth.assign(ln, 0);
        mask.assign(ln, 0);
        full.assign(n, 0);
        guide.assign(n, 0.0f);
        alpha.assign(n, 0);
        previousAlpha.assign(n, 0);
        hasPrevious = false;
        previousArea = Rect();
        background.Reset(ln);
        offset.Reset();
        const float f = (focal > 0 ? focal : 525.0f * w / 640.0f) / static_cast<float>(scale);
        cam = Intrinsics{f, lw * 0.5f, lh * 0.5f};
        floor = Plane();
    }
};

DepthSegmenter::DepthSegmenter(const Params& params) : params_(params) {}
DepthSegmenter::~DepthSegmenter() = default;

void DepthSegmenter::Reset() {
    if (state_) state_->width = 0;  // the next frame sizes and clears everything afresh
}

namespace {

void WriteZeros(uint8_t* alpha, size_t stride, int w, int h) {
    if (!alpha) return;
    for (int v = 0; v < h; ++v) std::memset(alpha + static_cast<size_t>(v) * stride, 0, static_cast<size_t>(w));
}

// Readings outside the trusted range, and flying pixels (between the two
// sides of an edge, on neither surface), become "no reading". At `scale` 2
// each pixel of `out` (w x h) is the farthest trusted reading of its 2 x 2:
// a block on an outline goes to the background, so the smaller picture
// never grows the person (the soft edge finds the outline again).
void CleanReadings(const Input& in, const Params& params, int scale, int w, int h, std::vector<uint16_t>& out) {
    auto trusted = [&params](uint16_t z) -> uint16_t {
        return z >= params.minDepthMm && z <= params.maxDepthMm ? z : 0;
    };
    for (int v = 0; v < h; ++v) {
        uint16_t* dst = &out[static_cast<size_t>(v) * w];
        const auto* row = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(in.depth) +
                                                            static_cast<size_t>(v) * scale * in.depthStride);
        if (scale == 1) {
            for (int u = 0; u < w; ++u) dst[u] = trusted(row[u]);
            continue;
        }
        const auto* next = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(row) + in.depthStride);
        for (int u = 0; u < w; ++u) {
            const uint16_t z[4] = {trusted(row[2 * u]), trusted(row[2 * u + 1]), trusted(next[2 * u]),
                                   trusted(next[2 * u + 1])};
            dst[u] = std::max(std::max(z[0], z[1]), std::max(z[2], z[3]));
        }
    }
    for (int v = 1; v + 1 < h; ++v) {
        uint16_t* row = &out[static_cast<size_t>(v) * w];
        for (int u = 1; u + 1 < w; ++u) {
            const int z = row[u];
            if (!z) continue;
            const int l = row[u - 1], r = row[u + 1], t = row[u - w], b = row[u + w];
            const int lo = std::min(std::min(l ? l : z, r ? r : z), std::min(t ? t : z, b ? b : z));
            const int hi = std::max(std::max(l, r), std::max(t, b));
            const float jump = Jump(static_cast<float>(z));
            if (z - lo > jump && hi - z > jump) row[u] = 0;
        }
    }
}

// Readings on the floor, and below it, become "no reading".
void RemoveFloor(const Plane& floor, const Intrinsics& cam, int w, int h, std::vector<uint16_t>& depth) {
    if (!floor.valid) return;
    for (int v = 0; v < h; ++v) {
        uint16_t* row = &depth[static_cast<size_t>(v) * w];
        for (int u = 0; u < w; ++u) {
            if (!row[u]) continue;
            const float z = row[u];
            if (HeightAbove(floor, cam, u, v, z) < 30.0f + 0.01f * z) row[u] = 0;
        }
    }
}

// Marks the readings whose every neighbouring reading lies on the same
// surface: only through those does a body grow, so a line of flying pixels
// one pixel wide cannot join a person to the wall behind.
void MarkSmooth(const std::vector<uint16_t>& depth, int w, int h, std::vector<uint8_t>& smooth) {
    for (int v = 0; v < h; ++v) {
        const uint16_t* row = &depth[static_cast<size_t>(v) * w];
        uint8_t* out = &smooth[static_cast<size_t>(v) * w];
        for (int u = 0; u < w; ++u) {
            const int z = row[u];
            if (!z) {
                out[u] = 0;
                continue;
            }
            const float jump = Jump(static_cast<float>(z));
            auto same = [&](int q) { return q == 0 || std::fabs(static_cast<float>(q - z)) < jump; };
            out[u] = (u == 0 || same(row[u - 1])) && (u + 1 == w || same(row[u + 1])) &&
                     (v == 0 || same(row[u - w])) && (v + 1 == h || same(row[u + w]));
        }
    }
}

// Labels the connected surfaces: neighbours belong together when their
// readings differ by less than the noise allows, and a body grows only from
// its smooth readings.
void FindBodies(const std::vector<uint16_t>& depth, const std::vector<uint8_t>& smooth, int w, int h,
                std::vector<int32_t>& label, std::vector<int32_t>& queue, std::vector<Body>& bodies) {
    std::fill(label.begin(), label.end(), -1);
    bodies.clear();
    const size_t n = static_cast<size_t>(w) * h;
    for (size_t seed = 0; seed < n; ++seed) {
        if (!smooth[seed] || label[seed] >= 0) continue;
        const int32_t id = static_cast<int32_t>(bodies.size());
        bodies.emplace_back();
        Body& body = bodies.back();
        size_t head = 0, tail = 0;
        queue[tail++] = static_cast<int32_t>(seed);
        label[seed] = id;
        while (head < tail) {
            const int32_t p = queue[head++];
            const int u = p % w, v = p / w;
            const uint16_t z = depth[p];
            ++body.grown;
            body.nearest = std::min(body.nearest, z);
            if (!smooth[p]) continue;
            const float jump = Jump(z);
            const int32_t next[4] = {u > 0 ? p - 1 : -1, u + 1 < w ? p + 1 : -1, v > 0 ? p - w : -1,
                                     v + 1 < h ? p + w : -1};
            for (int32_t q : next) {
                if (q < 0 || label[q] >= 0 || !depth[q]) continue;
                if (std::fabs(static_cast<float>(depth[q]) - z) >= jump) continue;
                label[q] = id;
                queue[tail++] = q;
            }
        }
    }
}

// The depth where each sizeable body ends: its nearest reading and the
// depth band behind it, or sooner, at the first gap in its depths (a person
// joined to the wall behind through a few stray readings ends before it).
void CutBodies(const std::vector<uint16_t>& depth, const std::vector<int32_t>& label, const Params& params,
               size_t minArea, std::vector<uint32_t>& histograms, std::vector<Body>& bodies) {
    const int bins = static_cast<int>(params.bandMm) / kBinMm + 2;
    int sizeable = 0;
    for (Body& b : bodies) {
        b.cut = static_cast<uint16_t>(std::min<int>(0xffff, b.nearest + params.bandMm));
        b.histogram = b.grown >= minArea ? sizeable++ : -1;
    }
    histograms.assign(static_cast<size_t>(sizeable) * bins, 0);
    const size_t n = depth.size();
    for (size_t p = 0; p < n; ++p) {
        if (label[p] < 0) continue;
        const Body& b = bodies[label[p]];
        if (b.histogram < 0 || depth[p] > b.cut) continue;
        ++histograms[static_cast<size_t>(b.histogram) * bins + (depth[p] - b.nearest) / kBinMm];
    }
    for (Body& b : bodies) {
        if (b.histogram < 0) continue;
        const uint32_t* hist = &histograms[static_cast<size_t>(b.histogram) * bins];
        // A gap: five empty-looking bins in a row, after the body has begun.
        const uint32_t sparse = static_cast<uint32_t>(b.grown / 2000);
        int run = 0;
        for (int i = 0; i < bins; ++i) {
            run = hist[i] <= sparse ? run + 1 : 0;
            if (run == 5 && i >= 8) {
                b.cut = static_cast<uint16_t>(b.nearest + (i - 4) * kBinMm);
                break;
            }
        }
    }
}

// The shape of each body up to its cut: its area, extent and flatness.
void MeasureBodies(const std::vector<uint16_t>& depth, const std::vector<int32_t>& label, int w,
                   std::vector<Body>& bodies) {
    const size_t n = depth.size();
    for (size_t p = 0; p < n; ++p) {
        if (label[p] < 0) continue;
        Body& b = bodies[label[p]];
        if (b.histogram < 0 || depth[p] > b.cut) continue;
        b.Add(static_cast<int>(p % w), static_cast<int>(p / w), depth[p]);
    }
}

// Which bodies may be a person: big enough, not a wall (large and flat), and
// as tall as a person (or filling the picture's height, when near); and of
// those, the ones within the depth band of the nearest.
void ChoosePeople(const Params& params, const Intrinsics& cam, int w, int h, size_t minArea,
                  std::vector<Body>& bodies) {
    const size_t frame = static_cast<size_t>(w) * h;
    uint16_t nearest = 0xffff;
    for (Body& b : bodies) {
        b.person = false;
        if (b.histogram < 0 || b.area < minArea) continue;
        const bool wide = b.right - b.left + 1 >= w / 2 && b.area >= frame / 8;
        if (wide && b.Flatness() < 0.02) continue;
        const float meanZ = static_cast<float>(b.area / b.sw) * 1000.0f;
        const float tallMm = static_cast<float>(b.bottom - b.top + 1) * meanZ / cam.f;
        if (tallMm < params.minPersonHeightMm && b.bottom - b.top + 1 < h * 85 / 100) continue;
        b.person = true;
        nearest = std::min(nearest, b.nearest);
    }
    for (Body& b : bodies)
        if (b.person && b.nearest > nearest + params.bandMm) b.person = false;
}

// Non-person pixels that the background around the frame cannot reach are
// holes in a body: they become person.
void FillHoles(int w, int h, std::vector<uint8_t>& mask, std::vector<int32_t>& queue) {
    // 2 marks background reachable from the border.
    size_t tail = 0;
    auto visit = [&](int32_t p) {
        if (mask[p] == 0) {
            mask[p] = 2;
            queue[tail++] = p;
        }
    };
    for (int u = 0; u < w; ++u) visit(u), visit((h - 1) * w + u);
    for (int v = 0; v < h; ++v) visit(v * w), visit(v * w + w - 1);
    for (size_t head = 0; head < tail; ++head) {
        const int32_t p = queue[head];
        const int u = p % w, v = p / w;
        if (u > 0) visit(p - 1);
        if (u + 1 < w) visit(p + 1);
        if (v > 0) visit(p - w);
        if (v + 1 < h) visit(p + w);
    }
    for (uint8_t& m : mask) m = m == 2 ? 0 : 1;
}

// The person's bounding box (empty when there is no person).
Rect MaskBounds(const std::vector<uint8_t>& mask, int w, int h) {
    Rect r{w, h, 0, 0};
    for (int v = 0; v < h; ++v) {
        const uint8_t* row = &mask[static_cast<size_t>(v) * w];
        for (int u = 0; u < w; ++u) {
            if (!row[u]) continue;
            r.x0 = std::min(r.x0, u), r.x1 = std::max(r.x1, u + 1);
            r.y0 = std::min(r.y0, v), r.y1 = std::max(r.y1, v + 1);
        }
    }
    return r.x1 > r.x0 ? r : Rect();
}

// The colour picture's luma, 0 to 1, inside `area`.
void Luma(const Input& in, const Rect& area, std::vector<float>& out) {
    for (int v = area.y0; v < area.y1; ++v) {
        const uint8_t* rgb = in.color + static_cast<size_t>(v) * in.colorStride;
        float* dst = &out[static_cast<size_t>(v) * in.width];
        for (int u = area.x0; u < area.x1; ++u)
            dst[u] = static_cast<float>(77 * rgb[u * 3] + 150 * rgb[u * 3 + 1] + 29 * rgb[u * 3 + 2]) *
                     (1.0f / (256.0f * 255.0f));
    }
}

// Along a side of the picture the depth camera does not see (it sits beside
// the colour camera), a strip has no readings at all. Where the person
// reaches the strip, they go on through it to the border of `mask` (1
// person, the frame's size), as far as the colour picture then lets them.
// `raw` is the depth work's picture, `scale` times smaller, and moved by
// (du, dv) against `mask`.
void FillSideStrips(const std::vector<uint16_t>& raw, int scale, int du, int dv, int w, const Rect& area,
                    std::vector<uint8_t>& mask) {
    const int lw = w / scale, lh = static_cast<int>(raw.size()) / lw, shift = scale / 2;
    for (int v = area.y0; v < area.y1; ++v) {
        uint8_t* row = &mask[static_cast<size_t>(v) * w];
        const uint16_t* readings = &raw[static_cast<size_t>(std::min(std::max(0, v - dv) >> shift, lh - 1)) * lw];
        auto none = [&](int u) { return !readings[std::min(std::max(0, u - du) >> shift, lw - 1)] && !row[u]; };
        if (area.x0 == 0) {
            int end = 0;
            while (end < area.x1 && none(end)) ++end;
            if (end < area.x1 && row[end]) std::fill(row, row + end, 1);
        }
        if (area.x1 == w) {
            int start = w;
            while (start > area.x0 && none(start - 1)) --start;
            if (start > area.x0 && row[start - 1]) std::fill(row + start, row + w, 1);
        }
    }
}

// The depth work's mask at the frame's size, within `area`, moved by
// (du, dv) pixels (what falls outside the depth's picture is background).
void Enlarge(const std::vector<uint8_t>& mask, int lw, int lh, int scale, int w, const Rect& area, int du, int dv,
             std::vector<uint8_t>& full) {
    const int shift = scale / 2;
    for (int v = area.y0; v < area.y1; ++v) {
        uint8_t* dst = &full[static_cast<size_t>(v) * w];
        const int y = (v - dv) >> shift;
        if (v - dv < 0 || y >= lh) {
            std::fill(dst + area.x0, dst + area.x1, 0);
            continue;
        }
        const uint8_t* src = &mask[static_cast<size_t>(y) * lw];
        for (int u = area.x0; u < area.x1; ++u) {
            const int x = (u - du) >> shift;
            dst[u] = u - du >= 0 && x < lw ? src[x] : 0;
        }
    }
}

// Shrinks the still pixels (1 in `still`, lw x lh) by `reach` pixels each
// way: a pixel stays still only when every pixel within `reach` is.
// `scratch` is a buffer of the same size.
void ErodeStill(int lw, int lh, int reach, std::vector<uint8_t>& still, std::vector<uint8_t>& scratch) {
    for (int v = 0; v < lh; ++v) {
        const uint8_t* src = &still[static_cast<size_t>(v) * lw];
        uint8_t* dst = &scratch[static_cast<size_t>(v) * lw];
        for (int u = 0; u < lw; ++u) {
            uint8_t all = 1;
            for (int x = std::max(0, u - reach); x <= std::min(lw - 1, u + reach); ++x) all &= src[x];
            dst[u] = all;
        }
    }
    for (int v = 0; v < lh; ++v) {
        uint8_t* dst = &still[static_cast<size_t>(v) * lw];
        for (int u = 0; u < lw; ++u) {
            uint8_t all = 1;
            for (int y = std::max(0, v - reach); y <= std::min(lh - 1, v + reach); ++y)
                all &= scratch[static_cast<size_t>(y) * lw + u];
            dst[u] = all;
        }
    }
}

// The smallest rectangle holding both.
Rect Union(const Rect& a, const Rect& b) {
    if (a.Width() <= 0 || a.Height() <= 0) return b;
    if (b.Width() <= 0 || b.Height() <= 0) return a;
    return Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The person's side of the frame, at the depth work's size: a pixel whose
// block holds any person pixel is person (the background learns none of it).
// Alpha is 0 outside `area`.
void Shrink(const std::vector<uint8_t>& alpha, int w, int scale, int lw, int lh, const Rect& area,
            std::vector<uint8_t>& mask) {
    std::fill(mask.begin(), mask.end(), 0);
    const int v0 = area.y0 / scale, v1 = std::min(lh, (area.y1 + scale - 1) / scale);
    const int u0 = area.x0 / scale, u1 = std::min(lw, (area.x1 + scale - 1) / scale);
    for (int v = v0; v < v1; ++v)
        for (int u = u0; u < u1; ++u) {
            uint8_t person = 0;
            for (int dv = 0; dv < scale; ++dv)
                for (int du = 0; du < scale; ++du)
                    person |= alpha[static_cast<size_t>(v * scale + dv) * w + u * scale + du] >= 128;
            mask[static_cast<size_t>(v) * lw + u] = person;
        }
}

}  // namespace

bool DepthSegmenter::Segment(const Input& input, uint8_t* alpha, size_t alphaStride) {
    const int w = input.width, h = input.height;
    if (w <= 0 || h <= 0 || !input.depth || !alpha || input.depthStride < static_cast<size_t>(w) * 2 ||
        (input.color && input.colorStride < static_cast<size_t>(w) * 3)) {
        if (w > 0 && h > 0) WriteZeros(alpha, alphaStride, w, h);
        return false;
    }
    try {
        if (!state_) state_.reset(new State());
        State& s = *state_;
        if (s.width != w || s.height != h) s.Resize(w, h, params_.focalPx);
        const int lw = s.lw, lh = s.lh;
        const size_t ln = static_cast<size_t>(lw) * lh;
        const size_t minArea =
            std::max<size_t>(1, ln * static_cast<size_t>(std::max(0, params_.minBodyPixelsPerMille)) / 1000);

        // The depth work, on the smaller picture.
        CleanReadings(input, params_, s.scale, lw, lh, s.raw);
        s.floor = FitFloor(s.raw.data(), static_cast<size_t>(lw), lw, lh, s.cam, s.floor);
        s.depth = s.raw;
        RemoveFloor(s.floor, s.cam, lw, lh, s.depth);
        if (params_.learnBackground) s.background.Remove(s.raw.data(), s.depth.data(), ln);
        MarkSmooth(s.depth, lw, lh, s.smooth);
        FindBodies(s.depth, s.smooth, lw, lh, s.label, s.queue, s.bodies);
        CutBodies(s.depth, s.label, params_, minArea, s.histograms, s.bodies);
        MeasureBodies(s.depth, s.label, lw, s.bodies);
        ChoosePeople(params_, s.cam, lw, lh, minArea, s.bodies);

        bool any = false;
        for (size_t p = 0; p < ln; ++p) {
            const int32_t id = s.label[p];
            const bool person = id >= 0 && s.bodies[id].person && s.depth[p] <= s.bodies[id].cut;
            s.mask[p] = person ? 1 : 0;
            any = any || person;
        }
        if (any) FillHoles(lw, lh, s.mask, s.queue);

        // The alpha at the frame's size: the mask as it is, or softened along
        // the colour edges, within the person's box and the margin the soft
        // edge needs (outside it, every alpha is 0).
        std::fill(s.alpha.begin(), s.alpha.end(), 0);
        const int radius = std::max(1, params_.edgeRadiusPx * w / 640);
        Rect area;
        if (any) {
            const Rect box = MaskBounds(s.mask, lw, lh);
            const int margin = 3 * radius;
            area = Rect{std::max(0, box.x0 * s.scale - margin), std::max(0, box.y0 * s.scale - margin),
                        std::min(w, box.x1 * s.scale + margin), std::min(h, box.y1 * s.scale + margin)};
            if (box.x1 == lw) area.x1 = w;  // the pixels past the last whole block
            if (box.y1 == lh) area.y1 = h;
            if (params_.softEdges && input.color) {
                Luma(input, area, s.guide);
                int du = 0, dv = 0;
                if (params_.alignToColour) {
                    Enlarge(s.mask, lw, lh, s.scale, w, area, 0, 0, s.full);
                    s.offset.Update(s.full, s.guide, w, area);
                    du = s.offset.du(), dv = s.offset.dv();
                }
                Enlarge(s.mask, lw, lh, s.scale, w, area, du, dv, s.full);
                if (params_.fillSideStrips) FillSideStrips(s.raw, s.scale, du, dv, w, area, s.full);
                s.guided.Apply(s.guide.data(), s.full.data(), static_cast<size_t>(w), area, radius, params_.edgeEps,
                               s.scale, s.alpha.data());
            } else {
                Enlarge(s.mask, lw, lh, s.scale, w, area, 0, 0, s.full);
                for (int v = area.y0; v < area.y1; ++v)
                    for (int u = area.x0; u < area.x1; ++u) {
                        const size_t p = static_cast<size_t>(v) * w + u;
                        s.alpha[p] = s.full[p] ? 255 : 0;
                    }
            }
        }

        // Steady: where the depth did not change (here and around), the alpha
        // moves halfway to its new value, and a pixel changes side only past a
        // margin. Only this frame's box and the last one's can hold alpha.
        const Rect changed = s.hasPrevious ? Union(area, s.previousArea) : area;
        if (params_.steady && s.hasPrevious) {
            // Which pixels of the depth work's picture did not change, nor
            // any within two of them: beside a moving edge, the soft band
            // follows the edge rather than the frame before.
            for (size_t q = 0; q < ln; ++q) {
                const int now = s.raw[q], before = s.previousRaw[q];
                s.smooth[q] = (now == 0 && before == 0) ||
                              (now && before && std::abs(now - before) < Jump(static_cast<float>(now)));
            }
            ErodeStill(lw, lh, 2, s.smooth, s.mask);  // the mask is not needed again until Shrink
            const int shift = s.scale / 2;
            for (int v = changed.y0; v < changed.y1; ++v) {
                const uint8_t* still = &s.smooth[static_cast<size_t>(std::min(v >> shift, lh - 1)) * lw];
                for (int u = changed.x0; u < changed.x1; ++u) {
                    const size_t p = static_cast<size_t>(v) * w + u;
                    int a = s.alpha[p];
                    if (still[std::min(u >> shift, lw - 1)]) a = (a + s.previousAlpha[p] + 1) / 2;
                    const bool wasPerson = s.previousAlpha[p] >= 128;
                    if (wasPerson && a < 128 && a >= 128 - kSideMargin) a = 128;
                    if (!wasPerson && a >= 128 && a < 128 + kSideMargin) a = 127;
                    s.alpha[p] = static_cast<uint8_t>(a);
                }
            }
        }
        any = false;
        for (int v = changed.y0; v < changed.y1 && !any; ++v) {
            const uint8_t* row = &s.alpha[static_cast<size_t>(v) * w];
            any = std::any_of(row + changed.x0, row + changed.x1, [](uint8_t a) { return a >= 128; });
        }
        if (!any) std::fill(s.alpha.begin(), s.alpha.end(), 0);
        if (params_.learnBackground) {
            Shrink(s.alpha, w, s.scale, lw, lh, any ? changed : Rect(), s.mask);
            s.background.Learn(s.raw.data(), s.mask.data(), ln);
        }
        s.previousAlpha.swap(s.alpha);
        s.previousRaw.swap(s.raw);
        s.previousArea = any ? changed : Rect();
        s.hasPrevious = true;

        for (int v = 0; v < h; ++v)
            std::memcpy(alpha + static_cast<size_t>(v) * alphaStride, &s.previousAlpha[static_cast<size_t>(v) * w],
                        static_cast<size_t>(w));
        return any;
    } catch (const std::bad_alloc&) {
        state_.reset();
        WriteZeros(alpha, alphaStride, w, h);
        return false;
    }
}

}  // namespace vtu_seg
