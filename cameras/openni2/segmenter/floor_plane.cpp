/*
 * Turns a sparse grid of depth readings into points in camera space and returns the candidate
 * plane with the most points close to it. The candidates are the previous plane and planes through
 * three drawn points. No state is held here: continuity comes only from the caller passing the
 * last result back in.
 */
#include "floor_plane.h"

#include <cmath>
#include <vector>

namespace vtu_seg {
namespace {

struct Point {
    float x, y, z;
};

constexpr int kHypotheses = 80;
constexpr float kMinVertical = 0.82f;  // cos 35 degrees

// The allowed distance from the plane grows with depth: 49 mm at 2 m, 73 mm at 4 m.
float Tolerance(float z) { return 25.0f + 0.012f * z; }

bool PlaneThrough(const Point& a, const Point& b, const Point& c, Plane& out) {
    const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
    const float vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    // The length is twice the triangle's area, so a point drawn twice or three points in a line
    // stop here, before the division. The negated test also turns away NaN.
    if (!(len > 1e-3f)) return false;
    // The normal points up (towards negative y), so heights above are positive.
    const float s = ny > 0 ? -1.0f / len : 1.0f / len;
    nx *= s, ny *= s, nz *= s;
    out = Plane{nx, ny, nz, nx * a.x + ny * a.y + nz * a.z, true};
    return true;
}

}  // namespace

Plane FitFloor(const uint16_t* depth, size_t stride, int width, int height, const Intrinsics& cam,
               const Plane& previous) {
    const int step = width >= 320 ? 8 : 4;
    std::vector<Point> points;
    points.reserve(static_cast<size_t>(width / step + 1) * (height / step + 1) / 2);
    for (int v = height / 2; v < height; v += step) {
        for (int u = step / 2; u < width; u += step) {
            const float z = depth[static_cast<size_t>(v) * stride + u];
            if (z <= 0) continue;
            points.push_back(Point{(u + 0.5f - cam.cx) * z / cam.f, (v + 0.5f - cam.cy) * z / cam.f, z});
        }
    }
    const size_t n = points.size();
    Plane best;
    if (n < 30) return best;
    size_t bestCount = 0;
    // The fixed seed makes equal input give an equal plane.
    uint32_t seed = 0x2545f491u;
    auto next = [&seed, n]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<size_t>(seed >> 8) % n;
    };
    for (int i = 0; i <= kHypotheses; ++i) {
        Plane plane;
        if (i == 0) {
            if (!previous.valid) continue;
            plane = previous;
        } else if (!PlaneThrough(points[next()], points[next()], points[next()], plane)) {
            continue;
        }
        // Below the camera, facing up: the camera is at the origin, so its
        // height above the plane is the plane's negated offset.
        if (-plane.ny < kMinVertical || -plane.d < 200.0f || -plane.d > 4000.0f) continue;
        size_t count = 0;
        for (const Point& p : points)
            if (std::fabs(plane.nx * p.x + plane.ny * p.y + plane.nz * p.z - plane.d) < Tolerance(p.z)) ++count;
        // Strictly more: on a tie the earlier candidate stays, and the previous plane is tried
        // first.
        if (count > bestCount) {
            bestCount = count;
            best = plane;
        }
    }
    // From 360 points up the twelfth decides (1200 points need 100), below that the floor of 30.
    if (bestCount < n / 12 || bestCount < 30) return Plane();
    return best;
}

}  // namespace vtu_seg
