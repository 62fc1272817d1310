// The synthetic scenes: a room (a back wall and a floor) with people and a
// chair built of capsules, seen by a colour camera at the origin and a depth
// camera beside it, and the sensor faults of the chosen noise level.
//
// World coordinates in millimetres: x to the right, y down, z away from the
// colour camera. The floor lies 1 m below the cameras, the wall 3.5 m away.
// The depth camera sits 75 mm to the colour camera's left and its pattern
// projector 115 mm to the depth camera's right, as on structured-light
// sensors; the projector's shadow and the view the colour camera has behind
// a near edge are what leave the holes beside people.
#include "scene.h"

#include <algorithm>
#include <cmath>

namespace vtu_synth {
namespace {

constexpr float kFloorY = 1000.0f;       // the floor, below the cameras
constexpr float kWallZ = 3500.0f;        // the back wall
constexpr float kDepthCameraX = -75.0f;  // the depth camera, against the colour camera
constexpr float kProjectorBaseline = 115.0f;  // projector to depth camera
constexpr uint32_t kWalkFrames = 150;    // one walk in, stand and walk out

struct Capsule {
    float ax, ay, az, bx, by, bz, r;
    uint8_t rgb[3];
    bool person;
};

struct Body {
    Capsule parts[48];
    int count = 0;
    void Add(float ax, float ay, float az, float bx, float by, float bz, float r, uint8_t cr, uint8_t cg,
             uint8_t cb, bool person) {
        parts[count++] = Capsule{ax, ay, az, bx, by, bz, r, {cr, cg, cb}, person};
    }
};

struct Camera {
    float f, cx, cy, x;  // focal length and centre in pixels; position on the x axis in mm
};

// A person standing with the feet on the floor at (x, z), 1.75 m tall.
// `arms` 0 hanging, 1 stretched out sideways; `shirt` its colour.
void AddPerson(Body& body, float x, float z, float arms, const uint8_t shirt[3]) {
    const float top = kFloorY - 1750.0f;
    const uint8_t skin[3] = {222, 178, 148}, hair[3] = {58, 40, 30}, trousers[3] = {46, 48, 62};
    body.Add(x, top + 120, z, x, top + 120, z, 105, skin[0], skin[1], skin[2], true);  // head
    body.Add(x, top + 50, z + 15, x, top + 70, z + 25, 95, hair[0], hair[1], hair[2], true);
    body.Add(x, top + 230, z, x, top + 280, z, 55, skin[0], skin[1], skin[2], true);  // neck
    for (float side : {-1.0f, 1.0f}) {
        body.Add(x + side * 85, top + 370, z, x + side * 75, top + 820, z, 120, shirt[0], shirt[1], shirt[2], true);
        const float sx = x + side * 215, sy = top + 360;
        const float hx = x + side * (260 + arms * 520), hy = top + 360 + (1 - arms) * 600 - arms * 10;
        body.Add(sx, sy, z, (sx + hx) / 2, (sy + hy) / 2, z, 55, shirt[0], shirt[1], shirt[2], true);
        body.Add((sx + hx) / 2, (sy + hy) / 2, z, hx, hy, z, 45, skin[0], skin[1], skin[2], true);
        body.Add(x + side * 95, top + 860, z, x + side * 115, kFloorY - 90, z, 78, trousers[0], trousers[1],
                 trousers[2], true);
        body.Add(x + side * 115, kFloorY - 45, z - 60, x + side * 120, kFloorY - 45, z - 130, 42, 30, 28, 26,
                 true);  // shoe
    }
}

// A wooden chair with its back to the wall side, seat 45 cm high.
void AddChair(Body& body, float x, float z) {
    const uint8_t wood[3] = {150, 96, 52};
    for (float dz : {-180.0f, -60.0f, 60.0f, 180.0f})
        body.Add(x - 190, kFloorY - 450, z + dz, x + 190, kFloorY - 450, z + dz, 35, wood[0], wood[1], wood[2], false);
    for (float dx : {-190.0f, 190.0f})
        for (float dz : {-190.0f, 190.0f})
            body.Add(x + dx, kFloorY - 440, z + dz, x + dx, kFloorY - 10, z + dz, 22, wood[0], wood[1], wood[2],
                     false);
    for (float dx : {-190.0f, -63.0f, 63.0f, 190.0f})
        body.Add(x + dx, kFloorY - 900, z + 195, x + dx, kFloorY - 450, z + 195, 30, wood[0], wood[1], wood[2],
                 false);
    body.Add(x - 200, kFloorY - 880, z + 195, x + 200, kFloorY - 880, z + 195, 40, wood[0], wood[1], wood[2], false);
}

// Where the walker stands at frame `number`: x in mm, outside the view when
// before the walk in or after the walk out.
float WalkerX(uint32_t number) {
    const float t = static_cast<float>(number % kWalkFrames);
    if (t < 15) return -2600;
    if (t < 55) return -2600 + (t - 15) * 2600 / 40;
    if (t < 95) return 0;
    if (t < 135) return (t - 95) * 2600 / 40;
    return 2600;
}

Body Build(SceneId scene, uint32_t number) {
    static const uint8_t blue[3] = {40, 72, 150}, red[3] = {168, 44, 44};
    Body body;
    switch (scene) {
        case SceneId::Standing: AddPerson(body, 0, 2000, 0, blue); break;
        case SceneId::ArmsOut: AddPerson(body, 0, 2300, 1, blue); break;
        case SceneId::NearWall: AddPerson(body, 100, kWallZ - 230, 0, blue); break;
        case SceneId::FeetOnFloor: AddPerson(body, 0, 2900, 0, blue); break;
        case SceneId::ObjectBeside:
            AddPerson(body, -380, 2400, 0, blue);
            AddChair(body, 560, 1800);
            break;
        case SceneId::TwoPeople:
            AddPerson(body, -480, 1900, 0, blue);
            AddPerson(body, 520, 2550, 0, red);
            break;
        case SceneId::WalkInOut: AddPerson(body, WalkerX(number), 2200, 0, blue); break;
        case SceneId::EmptyRoom: break;
    }
    return body;
}

// The room behind everything: depth of the floor or the wall on row v.
float RoomDepth(const Camera& cam, int v) {
    const float dy = (static_cast<float>(v) + 0.5f - cam.cy);
    if (dy > 0) {
        const float floorZ = kFloorY * cam.f / dy;
        if (floorZ < kWallZ) return floorZ;
    }
    return kWallZ;
}

// One row of the room's colours: floor boards 20 cm wide, striped
// wallpaper above a dark skirting board.
void RoomColours(const Camera& cam, int w, int v, uint8_t* rgb) {
    const float z = RoomDepth(cam, v);
    const float step = z / cam.f, x0 = (0.5f - cam.cx) * step + cam.x + 5000.0f;  // positive across the view
    if (z < kWallZ) {
        const int grain = static_cast<int>(z) % 700 / 70;
        for (int u = 0; u < w; ++u) {
            const float x = x0 + static_cast<float>(u) * step;
            const int shade = x - 200.0f * static_cast<float>(static_cast<int>(x / 200.0f)) < 8.0f ? -28 : grain;
            rgb[u * 3] = static_cast<uint8_t>(128 + shade);
            rgb[u * 3 + 1] = static_cast<uint8_t>(100 + shade);
            rgb[u * 3 + 2] = static_cast<uint8_t>(72 + shade);
        }
        return;
    }
    const float y = (static_cast<float>(v) + 0.5f - cam.cy) * step;
    const int skirting = y > kFloorY - 100 ? -60 : 0;
    for (int u = 0; u < w; ++u) {
        const float x = x0 + static_cast<float>(u) * step;
        const int shade = skirting + (static_cast<int>(x / 150.0f) % 2 == 0 ? 6 : 0);
        rgb[u * 3] = static_cast<uint8_t>(214 + shade);
        rgb[u * 3 + 1] = static_cast<uint8_t>(206 + shade);
        rgb[u * 3 + 2] = static_cast<uint8_t>(186 + shade);
    }
}

// Draws every capsule into a depth buffer (and colour and truth when given),
// nearest surface first, in the camera's view.
void Raster(const Body& body, const Camera& cam, int w, int h, float* z, uint8_t* rgb, uint8_t* truth) {
    for (int i = 0; i < body.count; ++i) {
        const Capsule& c = body.parts[i];
        const float az = c.az, bz = c.bz;
        const float au = (c.ax - cam.x) * cam.f / az + cam.cx, av = c.ay * cam.f / az + cam.cy;
        const float bu = (c.bx - cam.x) * cam.f / bz + cam.cx, bv = c.by * cam.f / bz + cam.cy;
        const float ar = c.r * cam.f / az, br = c.r * cam.f / bz;
        const float rmax = std::max(ar, br);
        const int u0 = std::max(0, static_cast<int>(std::floor(std::min(au, bu) - rmax)));
        const int u1 = std::min(w - 1, static_cast<int>(std::ceil(std::max(au, bu) + rmax)));
        const int v0 = std::max(0, static_cast<int>(std::floor(std::min(av, bv) - rmax)));
        const int v1 = std::min(h - 1, static_cast<int>(std::ceil(std::max(av, bv) + rmax)));
        const float du = bu - au, dv = bv - av, len2 = du * du + dv * dv;
        for (int v = v0; v <= v1; ++v) {
            const float pv = static_cast<float>(v) + 0.5f;
            for (int u = u0; u <= u1; ++u) {
                const float pu = static_cast<float>(u) + 0.5f;
                float t = len2 > 0 ? ((pu - au) * du + (pv - av) * dv) / len2 : 0.0f;
                t = std::min(1.0f, std::max(0.0f, t));
                const float eu = pu - (au + t * du), ev = pv - (av + t * dv);
                const float rs = ar + t * (br - ar);
                const float d2 = (eu * eu + ev * ev) / (rs * rs);
                if (d2 >= 1.0f) continue;
                const float depth = az + t * (bz - az) - c.r * std::sqrt(1.0f - d2);
                const size_t p = static_cast<size_t>(v) * w + u;
                if (depth >= z[p]) continue;
                z[p] = depth;
                if (rgb) {
                    // Lit from the upper left: a little darker towards the rim.
                    const float shade = 0.78f + 0.22f * std::sqrt(1.0f - d2) - 0.06f * (eu / rs);
                    for (int k = 0; k < 3; ++k)
                        rgb[p * 3 + k] = static_cast<uint8_t>(std::min(255.0f, c.rgb[k] * shade));
                }
                if (truth) truth[p] = c.person ? 255 : 0;
            }
        }
    }
}

// A counter-based generator: the same frame gives the same noise.
inline uint64_t Mix(uint64_t x) {
    x ^= x >> 31;
    x *= 0x7fb5d329728ea185ULL;
    x ^= x >> 27;
    x *= 0x81dadef4bc2dd44dULL;
    x ^= x >> 33;
    return x;
}

// About normal, mean 0 and deviation 1, from 64 random bits.
inline float Gauss(uint64_t bits) {
    const float s = static_cast<float>(bits & 0xffff) + static_cast<float>((bits >> 16) & 0xffff) +
                    static_cast<float>((bits >> 32) & 0xffff) + static_cast<float>(bits >> 48);
    return (s / 65535.0f - 2.0f) * 1.7320508f;
}

// The same, looked up by 12 bits: one 64-bit draw serves several pixels' noise.
struct GaussTable {
    float value[4096];
    GaussTable() {
        for (uint64_t i = 0; i < 4096; ++i) value[i] = Gauss(Mix(i + 1));
    }
};
const GaussTable& Gaussians() {
    static const GaussTable table;
    return table;
}

// A share from 16 random bits.
inline float Uniform16(uint64_t bits) { return static_cast<float>(bits & 0xffff) * (1.0f / 65536.0f); }
inline float Uniform(uint64_t bits) { return static_cast<float>(bits >> 40) * (1.0f / 16777216.0f); }

struct Noise {
    float depthSigma;    // mm per square metre of depth
    bool quantise;       // disparity in eighths of a pixel
    float flying;        // chance of a pixel between the two sides of an edge
    float edgeHoles;     // chance of no reading on the near side of an edge
    float dropouts;      // chance of no reading anywhere
    int holeBlobs;       // small clusters with no reading, per frame
    int shiftU, shiftV;  // colour/depth misregistration, pixels
    float colourSigma;   // sensor noise, levels of 255
    bool shadows;        // the projector's shadow and the registration's holes
};

Noise NoiseOf(int level) {
    switch (level) {
        case 1: return Noise{1.2f, true, 0.3f, 0.15f, 0.003f, 2, 1, 0, 2.0f, true};
        case 2: return Noise{2.0f, true, 0.5f, 0.3f, 0.01f, 6, 2, 1, 4.0f, true};
        case 3: return Noise{3.0f, true, 0.7f, 0.45f, 0.03f, 12, 3, -1, 7.0f, true};
        default: return Noise{0, false, 0, 0, 0, 0, 0, 0, 0, false};
    }
}

// The sensor's faults on a depth picture in the depth camera's own view.
void Degrade(const Noise& n, const Camera& cam, uint64_t seed, int w, int h, std::vector<float>& z) {
    const float disparityScale = cam.f * kProjectorBaseline;  // disparity = scale / z
    const GaussTable& gauss = Gaussians();
    std::vector<float> row(static_cast<size_t>(w)), above(static_cast<size_t>(w));
    for (int v = 0; v < h; ++v) {
        float* line = &z[static_cast<size_t>(v) * w];
        std::copy(line, line + w, row.begin());
        if (v == 0) above = row;
        // The projector's shadow: a point it cannot light gives no reading.
        // The projector is to the right, so scan from the right and drop
        // what a nearer point already covers.
        if (n.shadows) {
            float minP = 1e30f;
            for (int u = w - 1; u >= 0; --u) {
                const float p = static_cast<float>(u) - disparityScale / row[u];
                if (p > minP) line[u] = 0;
                minP = std::min(minP, p);
            }
        }
        for (int u = 0; u < w; ++u) {
            if (line[u] == 0) continue;
            const uint64_t r = Mix(seed ^ (static_cast<uint64_t>(v) * w + u) * 0x9e3779b97f4a7c15ULL);
            const float here = row[u];
            const float left = u > 0 ? row[u - 1] : here, right = u + 1 < w ? row[u + 1] : here;
            const float up = above[u];
            const float nearNb = std::min(std::min(left, right), up), farNb = std::max(left, right);
            if (farNb - here > 120 && Uniform16(r) < n.edgeHoles) {
                line[u] = 0;  // the pattern breaks up on the near side of an edge
                continue;
            }
            if (here - nearNb > 120 && Uniform16(r >> 16) < n.flying) {
                line[u] = nearNb + (here - nearNb) * Uniform16(r >> 32);  // a flying pixel
                continue;
            }
            if (Uniform16(r >> 48) < n.dropouts) {
                line[u] = 0;
                continue;
            }
            float value = here + gauss.value[(r * 0x9e3779b97f4a7c15ULL) >> 52] * n.depthSigma * here * here * 1e-6f;
            if (n.quantise) {
                const float d = static_cast<float>(static_cast<int>(disparityScale / value * 8.0f + 0.5f)) / 8.0f;
                value = disparityScale / d;
            }
            line[u] = value;
        }
        above = row;
    }
    for (int b = 0; b < n.holeBlobs; ++b) {
        const uint64_t r = Mix(seed + 0x51ed27 * (b + 1));
        const int cu = static_cast<int>(Uniform(r) * w), cv = static_cast<int>(Uniform(Mix(r)) * h);
        const int rad = 2 + static_cast<int>(Uniform(Mix(r + 1)) * 4) * w / 640;
        for (int v = std::max(0, cv - rad); v <= std::min(h - 1, cv + rad); ++v)
            for (int u = std::max(0, cu - rad); u <= std::min(w - 1, cu + rad); ++u)
                if ((u - cu) * (u - cu) + (v - cv) * (v - cv) <= rad * rad) z[static_cast<size_t>(v) * w + u] = 0;
    }
}

uint16_t ToMillimetres(float z) {
    if (!(z > 0)) return 0;
    return static_cast<uint16_t>(std::min(65535.0f, z + 0.5f));
}

}  // namespace

void Render(SceneId scene, uint32_t number, int noise, bool registered, int width, int height, Frame& out) {
    const int w = std::max(1, width), h = std::max(1, height);
    const size_t count = static_cast<size_t>(w) * h;
    const Noise n = NoiseOf(std::min(kMaxNoise, std::max(0, noise)));
    const float f = 525.0f * static_cast<float>(w) / 640.0f;
    const Camera colourCam{f, w * 0.5f, h * 0.5f, 0.0f};
    const Camera depthCam{f, w * 0.5f, h * 0.5f, kDepthCameraX};
    const Body body = Build(scene, number);
    const uint64_t seed = Mix((static_cast<uint64_t>(scene) << 40) ^ (static_cast<uint64_t>(noise) << 32) ^ number);

    out.width = w;
    out.height = h;
    out.depth.assign(count, 0);
    out.color.resize(count * 3);
    out.truth.assign(count, 0);

    // The colour camera's view: the picture and which pixels are a person.
    std::vector<float> z(count);
    for (int v = 0; v < h; ++v) {
        std::fill(&z[static_cast<size_t>(v) * w], &z[static_cast<size_t>(v) * w] + w, RoomDepth(colourCam, v));
        RoomColours(colourCam, w, v, &out.color[static_cast<size_t>(v) * w * 3]);
    }
    Raster(body, colourCam, w, h, z.data(), out.color.data(), out.truth.data());
    if (n.colourSigma > 0) {
        const GaussTable& gauss = Gaussians();
        for (size_t p = 0; p < count; ++p) {
            const uint64_t r = Mix(seed * 3 + p);
            for (int k = 0; k < 3; ++k) {
                uint8_t& c = out.color[p * 3 + k];
                const float value = c + gauss.value[(r >> (k * 12)) & 4095] * n.colourSigma;
                c = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, value + 0.5f)));
            }
        }
    }
    if (registered && noise <= 0) {  // a perfect sensor, perfectly registered
        for (size_t p = 0; p < count; ++p) out.depth[p] = ToMillimetres(z[p]);
        return;
    }

    // The depth camera's own view, with the sensor's faults.
    for (int v = 0; v < h; ++v) std::fill(&z[static_cast<size_t>(v) * w], &z[static_cast<size_t>(v) * w] + w,
                                          RoomDepth(depthCam, v));
    Raster(body, depthCam, w, h, z.data(), nullptr, nullptr);
    Degrade(n, depthCam, seed, w, h, z);
    if (!registered) {
        for (size_t p = 0; p < count; ++p) out.depth[p] = ToMillimetres(z[p]);
        return;
    }

    // Registration: each reading moved to where the colour camera sees its
    // point, the nearest winning; what the depth camera did not see stays 0.
    // A calibration error shifts the whole mapping by a pixel or three.
    const float shiftScale = f * (colourCam.x - depthCam.x);
    for (int v = 0; v < h; ++v) {
        const int tv = v + n.shiftV;
        if (tv < 0 || tv >= h) continue;
        uint16_t* target = &out.depth[static_cast<size_t>(tv) * w];
        for (int u = 0; u < w; ++u) {
            const float zz = z[static_cast<size_t>(v) * w + u];
            if (!(zz > 0)) continue;
            // Rounded to the nearest column; the offset keeps the cast's truncation a floor.
            const int tu = static_cast<int>(static_cast<float>(u) - shiftScale / zz + 4096.5f) - 4096 + n.shiftU;
            if (tu < 0 || tu >= w) continue;
            const uint16_t mm = ToMillimetres(zz);
            if (target[tu] == 0 || mm < target[tu]) target[tu] = mm;
        }
        // The rounding of the move leaves one-pixel cracks inside a smooth
        // surface; the device's mapping closes them, and so does this.
        for (int u = 1; u + 1 < w; ++u) {
            const int l = target[u - 1], r = target[u + 1];
            if (target[u] == 0 && l != 0 && r != 0 && std::abs(l - r) < 60)
                target[u] = static_cast<uint16_t>((l + r) / 2);
        }
    }
}

const char* Name(SceneId scene) {
    switch (scene) {
        case SceneId::Standing: return "standing";
        case SceneId::ArmsOut: return "arms-out";
        case SceneId::NearWall: return "near-wall";
        case SceneId::FeetOnFloor: return "feet-on-floor";
        case SceneId::ObjectBeside: return "object-beside";
        case SceneId::TwoPeople: return "two-people";
        case SceneId::WalkInOut: return "walk-in-out";
        case SceneId::EmptyRoom: return "empty-room";
    }
    return "unknown";
}

}  // namespace vtu_synth
