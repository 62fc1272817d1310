// The floor: a plane fitted to the depth picture's lower half by random
// sample consensus, kept from frame to frame, and the test of whether a
// reading lies on it.
#ifndef VANTU_SEG_FLOOR_PLANE_H
#define VANTU_SEG_FLOOR_PLANE_H

#include <cstddef>
#include <cstdint>

namespace vtu_seg {

// A pinhole camera: focal length and centre in pixels.
struct Intrinsics {
    float f = 0, cx = 0, cy = 0;
};

// n . p = d with |n| = 1, in millimetres, y down; `valid` false: no floor seen.
struct Plane {
    float nx = 0, ny = 0, nz = 0, d = 0;
    bool valid = false;
};

// Fits the floor to `depth` (width x height millimetres, 0 no reading,
// `stride` values per row), starting from `previous` when it is valid.
// A floor is a plane below the camera whose normal is within 35 degrees of
// the vertical and which holds enough of the lower half's readings.
Plane FitFloor(const uint16_t* depth, size_t stride, int width, int height, const Intrinsics& cam,
               const Plane& previous);

// The signed height of the point seen at (u, v) at depth z above the plane
// (negative: below it), in millimetres.
inline float HeightAbove(const Plane& plane, const Intrinsics& cam, int u, int v, float z) {
    const float x = (static_cast<float>(u) + 0.5f - cam.cx) * z / cam.f;
    const float y = (static_cast<float>(v) + 0.5f - cam.cy) * z / cam.f;
    return plane.nx * x + plane.ny * y + plane.nz * z - plane.d;
}

}  // namespace vtu_seg

#endif  // VANTU_SEG_FLOOR_PLANE_H
