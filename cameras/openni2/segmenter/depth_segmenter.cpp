// The segmenter's pipeline, one step after another on buffers kept per
// object: readings cleaned, the floor removed, bodies found by depth
// continuity, the person chosen among them, holes filled.
#include "depth_segmenter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "floor_plane.h"

namespace vtu_seg {
namespace {

// Neighbouring readings of one surface differ by less than this: noise and
// quantisation grow with the square of the distance.
inline float Jump(float z) { return 30.0f + 6e-6f * z * z; }

struct Body {
    size_t area = 0;
    uint16_t nearest = 0xffff;
    int top = 1 << 30, bottom = -1, left = 1 << 30, right = -1;
    // Least squares of 1/z over (u, v), to tell a flat wall from a body.
    double su = 0, sv = 0, suu = 0, suv = 0, svv = 0, sw = 0, suw = 0, svw = 0, sww = 0;
    bool person = false;

    void Add(int u, int v, uint16_t z) {
        ++area;
        nearest = std::min(nearest, z);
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

}  // namespace

struct DepthSegmenter::State {
    int width = 0, height = 0;
    Intrinsics cam;
    Plane floor;
    std::vector<uint16_t> depth;   // the readings kept, 0 none
    std::vector<int32_t> label;    // body of each pixel, -1 none
    std::vector<int32_t> queue;
    std::vector<uint8_t> smooth;   // 1 where every neighbouring reading is on the same surface
    std::vector<uint8_t> mask;     // 1 person
    std::vector<Body> bodies;

    void Resize(int w, int h, float focal) {
        width = w, height = h;
        const size_t n = static_cast<size_t>(w) * h;
        depth.assign(n, 0);
        label.assign(n, -1);
        queue.assign(n, 0);
        smooth.assign(n, 0);
        mask.assign(n, 0);
        cam = Intrinsics{focal > 0 ? focal : 525.0f * w / 640.0f, w * 0.5f, h * 0.5f};
        floor = Plane();
    }
};

DepthSegmenter::DepthSegmenter(const Params& params) : params_(params) {}
DepthSegmenter::~DepthSegmenter() = default;

void DepthSegmenter::Reset() {
    if (state_) state_->width = 0;
}

namespace {

void WriteZeros(uint8_t* alpha, size_t stride, int w, int h) {
    if (!alpha) return;
    for (int v = 0; v < h; ++v) std::memset(alpha + static_cast<size_t>(v) * stride, 0, static_cast<size_t>(w));
}

// Readings outside the trusted range, and flying pixels (between the two
// sides of an edge, on neither surface), become "no reading".
void CleanReadings(const Input& in, const Params& params, std::vector<uint16_t>& out) {
    const int w = in.width, h = in.height;
    for (int v = 0; v < h; ++v) {
        const auto* row = reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(in.depth) +
                                                            static_cast<size_t>(v) * in.depthStride);
        uint16_t* dst = &out[static_cast<size_t>(v) * w];
        for (int u = 0; u < w; ++u) dst[u] = row[u] >= params.minDepthMm && row[u] <= params.maxDepthMm ? row[u] : 0;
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
            body.Add(u, v, z);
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

// Which bodies may be a person: big enough, not a wall (large and flat), and
// as tall as a person (or filling the picture's height, when near).
void ChoosePeople(const Params& params, const Intrinsics& cam, int w, int h, std::vector<Body>& bodies) {
    const size_t frame = static_cast<size_t>(w) * h;
    const size_t minArea = std::max<size_t>(1, frame * static_cast<size_t>(std::max(0, params.minBodyPixelsPerMille)) / 1000);
    uint16_t nearest = 0xffff;
    for (Body& b : bodies) {
        b.person = false;
        if (b.area < minArea) continue;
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

}  // namespace

bool DepthSegmenter::Segment(const Input& input, uint8_t* alpha, size_t alphaStride) {
    const int w = input.width, h = input.height;
    if (w <= 0 || h <= 0 || !input.depth || !alpha || input.depthStride < static_cast<size_t>(w) * 2) {
        if (w > 0 && h > 0) WriteZeros(alpha, alphaStride, w, h);
        return false;
    }
    try {
        if (!state_) state_.reset(new State());
        State& s = *state_;
        if (s.width != w || s.height != h) s.Resize(w, h, params_.focalPx);

        CleanReadings(input, params_, s.depth);
        s.floor = FitFloor(s.depth.data(), static_cast<size_t>(w), w, h, s.cam, s.floor);
        RemoveFloor(s.floor, s.cam, w, h, s.depth);
        MarkSmooth(s.depth, w, h, s.smooth);
        FindBodies(s.depth, s.smooth, w, h, s.label, s.queue, s.bodies);
        ChoosePeople(params_, s.cam, w, h, s.bodies);

        bool any = false;
        const size_t n = static_cast<size_t>(w) * h;
        for (size_t p = 0; p < n; ++p) {
            const int32_t id = s.label[p];
            const bool person = id >= 0 && s.bodies[id].person && s.depth[p] <= s.bodies[id].nearest + params_.bandMm;
            s.mask[p] = person ? 1 : 0;
            any = any || person;
        }
        if (any) FillHoles(w, h, s.mask, s.queue);
        for (int v = 0; v < h; ++v) {
            uint8_t* row = alpha + static_cast<size_t>(v) * alphaStride;
            const uint8_t* m = &s.mask[static_cast<size_t>(v) * w];
            for (int u = 0; u < w; ++u) row[u] = m[u] ? 255 : 0;
        }
        return any;
    } catch (const std::bad_alloc&) {
        state_.reset();
        WriteZeros(alpha, alphaStride, w, h);
        return false;
    }
}

}  // namespace vtu_seg
