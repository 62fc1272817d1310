#include "scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vsim {
namespace {

// The walk: a cycle of 30 frames, the figure in view for 25 of them; frame 0
// is 12 frames into the walk, the figure in the middle of the view.
constexpr uint32_t kCycle = 30;
constexpr uint32_t kInView = 25;
constexpr uint32_t kPhaseOfFrameZero = 12;

uint32_t Phase(uint32_t number) { return uint32_t((uint64_t(number) + kPhaseOfFrameZero) % kCycle); }

struct Rgb {
    float r, g, b;
};

Rgb operator*(Rgb c, float k) { return {c.r * k, c.g * k, c.b * k}; }
Rgb Mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

float Clamp01(float v) { return v < 0.f ? 0.f : (v > 1.f ? 1.f : v); }

float SmoothStep(float edge0, float edge1, float x) {
    const float t = Clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.f - 2.f * t);
}

uint8_t ToByte(float v) {
    if (v <= 0.f) return 0;
    if (v >= 255.f) return 255;
    return static_cast<uint8_t>(v + 0.5f);
}

// Integer lattice hash and value noise, for the textures.
uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h;
}

float Hash01(int32_t x, int32_t y, uint32_t seed) {
    return float(Hash(x, y, seed) & 0xFFFFFFu) / float(0x1000000);
}

float ValueNoise(float x, float y, uint32_t seed) {
    const float fx0 = std::floor(x);
    const float fy0 = std::floor(y);
    const int32_t x0 = int32_t(fx0);
    const int32_t y0 = int32_t(fy0);
    float tx = x - fx0;
    float ty = y - fy0;
    tx = tx * tx * (3.f - 2.f * tx);
    ty = ty * ty * (3.f - 2.f * ty);
    const float a = Hash01(x0, y0, seed);
    const float b = Hash01(x0 + 1, y0, seed);
    const float c = Hash01(x0, y0 + 1, seed);
    const float d = Hash01(x0 + 1, y0 + 1, seed);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Three octaves, 0..1.
float Fbm(float x, float y, uint32_t seed) {
    return (ValueNoise(x, y, seed) + 0.5f * ValueNoise(2.f * x, 2.f * y, seed + 1) +
            0.25f * ValueNoise(4.f * x, 4.f * y, seed + 2)) /
           1.75f;
}

// The room's lamp, high on the left; the same light falls on the figure.
struct Lamp {
    float x, y, z, reach;
};

Lamp RoomLamp(int32_t width, int32_t height) {
    return {0.28f * width, 0.04f * height, 0.75f * height, 0.6f * height};
}

float LampFalloff(const Lamp& lamp, float x, float y) {
    const float dx = (x - lamp.x) / lamp.reach;
    const float dy = (y - lamp.y) / lamp.reach;
    return 1.f / (1.f + dx * dx + dy * dy);
}

Rgb BackgroundAt(int32_t width, int32_t height, int32_t px, int32_t py) {
    const float s = height / 480.f;
    const float x = px + 0.5f;
    const float y = py + 0.5f;
    const float wallBottom = 0.70f * height;
    const float skirtingBottom = 0.73f * height;
    Rgb colour;
    if (y < wallBottom) {
        // Bricks in running bond, each with its own tint, grainy, in mortar.
        const float brickH = 26.f * s;
        const float brickW = 62.f * s;
        const float mortar = 2.2f * s;
        const int32_t row = int32_t(std::floor(y / brickH));
        const float shifted = x + ((row & 1) ? 0.5f * brickW : 0.f);
        const int32_t col = int32_t(std::floor(shifted / brickW));
        const float lx = shifted - col * brickW;
        const float ly = y - row * brickH;
        const float edge = std::min(std::min(lx, brickW - lx), std::min(ly, brickH - ly));
        const float tint = Hash01(col, row, 11);
        const float tone = Hash01(col, row, 12);
        const float grain = Fbm(x / (5.f * s), y / (5.f * s), 21);
        Rgb brick{150.f + 50.f * (tint - 0.5f), 72.f + 24.f * (tone - 0.5f), 52.f + 10.f * tint};
        brick = brick * (0.78f + 0.4f * grain);
        Rgb mortarColour = Rgb{178.f, 172.f, 160.f} * (0.85f + 0.25f * grain);
        colour = Mix(mortarColour, brick, SmoothStep(0.4f * mortar, mortar, edge));
    } else if (y < skirtingBottom) {
        // A dark skirting board with a lit top edge.
        const float t = (y - wallBottom) / (skirtingBottom - wallBottom);
        colour = Rgb{72.f, 46.f, 30.f} * (1.25f - 0.5f * t);
    } else {
        // Floor boards, wider towards the viewer, with stretched grain.
        const float t = (y - skirtingBottom) / (height - skirtingBottom);
        const float boardPos = std::sqrt(t) * 7.f;
        const int32_t board = int32_t(std::floor(boardPos));
        const float seam = boardPos - board;
        const float grain = Fbm(x / (45.f * s), y / (1.6f * s), 31 + board);
        Rgb wood = Rgb{158.f, 104.f, 62.f} * ((0.8f + 0.2f * Hash01(board, 0, 41)) * (0.7f + 0.45f * grain));
        colour = wood * (0.55f + 0.45f * SmoothStep(0.f, 0.06f, seam));
    }
    const Lamp lamp = RoomLamp(width, height);
    const float u = x / width - 0.5f;
    const float v = y / height - 0.5f;
    const float vignette = 1.f - 0.6f * (u * u + v * v);
    return colour * ((0.32f + 0.95f * LampFalloff(lamp, x, y)) * vignette);
}

// Signed distances (negative inside), in pixels.
float EllipseDistance(float px, float py, float rx, float ry) {
    const float k0 = std::sqrt((px * px) / (rx * rx) + (py * py) / (ry * ry));
    const float k1 = std::sqrt((px * px) / (rx * rx * rx * rx) + (py * py) / (ry * ry * ry * ry));
    if (k1 <= 0.f) return -std::min(rx, ry);
    return k0 * (k0 - 1.f) / k1;
}

float RoundedBoxDistance(float px, float py, float halfW, float halfH, float radius) {
    const float qx = std::fabs(px) - halfW + radius;
    const float qy = std::fabs(py) - halfH + radius;
    const float ox = std::max(qx, 0.f);
    const float oy = std::max(qy, 0.f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.f) - radius;
}

float SmoothMin(float a, float b, float k) {
    const float h = Clamp01(0.5f + 0.5f * (b - a) / k);
    return b + (a - b) * h - k * h * (1.f - h);
}

// The figure of one frame, in pixels.
struct Figure {
    float cx;
    float headY, headRx, headRy;
    float neckY, neckHalfW, neckHalfH;
    float torsoY, torsoHalfW, torsoHalfH, torsoRadius;
    float blend;  // rounding where head, neck and shoulders meet
    float edge;   // width of the soft edge
    float halfWidth;  // half the widest extent, soft edge included
    float top;
};

Figure FigureAt(uint32_t phase, int32_t width, int32_t height) {
    const float h = float(height);
    Figure f;
    f.torsoHalfW = 0.23f * h;
    f.edge = std::max(1.5f, 3.f * h / 480.f);
    f.halfWidth = f.torsoHalfW + f.edge;
    // Centre from just inside the left border to just inside the right one.
    f.cx = -f.halfWidth + (phase + 0.5f) / kInView * (width + 2.f * f.halfWidth);
    const float step = std::sin(3.14159265f * phase / 3.f);
    const float bob = 0.012f * h * step * step;
    f.headY = 0.35f * h + bob;
    f.headRx = 0.085f * h;
    f.headRy = 0.11f * h;
    f.neckY = 0.49f * h + bob;
    f.neckHalfW = 0.036f * h;
    f.neckHalfH = 0.06f * h;
    const float torsoTop = 0.56f * h + bob;
    const float torsoBottom = 1.4f * h;
    f.torsoY = 0.5f * (torsoTop + torsoBottom);
    f.torsoHalfH = 0.5f * (torsoBottom - torsoTop);
    f.torsoRadius = 0.11f * h;
    f.blend = 0.03f * h;
    f.top = f.headY - f.headRy - f.edge - 2.f;
    return f;
}

// Colour of the figure at (x, y), lit by the room's lamp.
Rgb FigureColour(const Figure& f, const Lamp& lamp, float x, float y, float dHead, float dNeck,
                 float dTorso, float s) {
    const Rgb skin{226.f, 178.f, 142.f};
    const Rgb hair{58.f, 40.f, 30.f};
    const Rgb shirt{44.f, 112.f, 168.f};

    // Surface normal: an ellipsoid for the head, a cylinder for neck and body.
    float nx, ny, nz;
    Rgb base;
    if (dHead <= std::min(dNeck, dTorso)) {
        nx = (x - f.cx) / f.headRx;
        ny = (y - f.headY) / f.headRy;
        const float hairline = -0.28f + 0.22f * nx * nx;
        const bool isHair = ny < hairline || (std::fabs(nx) > 0.86f && ny < 0.15f);
        if (isHair) {
            base = hair * (0.7f + 0.6f * Fbm(x / (1.2f * s), y / (7.f * s), 51));
        } else {
            base = skin;
            // Eyes and mouth.
            const float ex = std::fabs(x - f.cx) - 0.39f * f.headRx;
            const float ey = y - (f.headY - 0.04f * f.headRy);
            const float eyeR = 0.1f * f.headRx;
            const float eye = 1.f - SmoothStep(eyeR * 0.6f, eyeR, std::sqrt(ex * ex + ey * ey));
            base = Mix(base, Rgb{40.f, 32.f, 30.f}, eye);
            const float mx = (x - f.cx) / (0.35f * f.headRx);
            const float my = (y - (f.headY + 0.5f * f.headRy)) / (0.05f * f.headRy);
            const float mouth = 1.f - SmoothStep(0.6f, 1.f, std::sqrt(mx * mx + my * my));
            base = Mix(base, Rgb{168.f, 86.f, 84.f}, mouth);
        }
        const float rr = nx * nx + ny * ny;
        nz = rr < 1.f ? std::sqrt(1.f - rr) : 0.f;
    } else {
        const bool isNeck = dNeck < dTorso;
        const float halfW = isNeck ? f.neckHalfW : f.torsoHalfW;
        nx = Clamp01(std::fabs(x - f.cx) / halfW) * (x < f.cx ? -1.f : 1.f);
        ny = isNeck ? 0.f : -0.6f * Clamp01((f.torsoY - f.torsoHalfH + f.torsoRadius - y) / f.torsoRadius);
        const float rr = std::min(nx * nx + ny * ny, 1.f);
        nz = std::sqrt(1.f - rr);
        if (isNeck) {
            base = skin * 0.78f;
        } else {
            const float folds = Fbm(x / (14.f * s), y / (40.f * s), 61);
            base = shirt * (0.85f + 0.3f * folds);
        }
    }
    float lx = lamp.x - x;
    float ly = lamp.y - y;
    float lz = lamp.z;
    const float len = std::sqrt(lx * lx + ly * ly + lz * lz);
    lx /= len;
    ly /= len;
    lz /= len;
    const float diffuse = std::max(0.f, nx * lx + ny * ly + nz * lz);
    return base * (0.3f + 0.9f * diffuse * (0.4f + 0.6f * LampFalloff(lamp, x, y)));
}

}  // namespace

SceneSource::SceneSource(int32_t width, int32_t height) : width_(width), height_(height) {}

bool SceneSource::FigureInView(uint32_t number) { return Phase(number) < kInView; }

const std::vector<uint8_t>& SceneSource::Background() {
    std::call_once(backgroundOnce_, [this] {
        std::vector<uint8_t> pixels(size_t(width_) * size_t(height_) * 4);
        uint8_t* p = pixels.data();
        for (int32_t y = 0; y < height_; ++y) {
            for (int32_t x = 0; x < width_; ++x, p += 4) {
                const Rgb c = BackgroundAt(width_, height_, x, y);
                p[0] = ToByte(c.b);
                p[1] = ToByte(c.g);
                p[2] = ToByte(c.r);
                p[3] = 0;
            }
        }
        background_.swap(pixels);
    });
    return background_;
}

bool SceneSource::Render(uint32_t number, uint8_t* plane, int32_t pitch) {
    const std::vector<uint8_t>& background = Background();
    const size_t rowBytes = size_t(width_) * 4;
    for (int32_t y = 0; y < height_; ++y) {
        uint8_t* row = plane + size_t(y) * size_t(pitch);
        std::memcpy(row, background.data() + size_t(y) * rowBytes, rowBytes);
        std::memset(row + rowBytes, kPaddingByte, size_t(pitch) - rowBytes);
    }
    const uint32_t phase = Phase(number);
    if (phase >= kInView) return true;  // the empty room

    const Figure f = FigureAt(phase, width_, height_);
    const Lamp lamp = RoomLamp(width_, height_);
    const float s = height_ / 480.f;
    const int32_t x0 = std::max<int32_t>(0, int32_t(std::floor(f.cx - f.halfWidth - 1.f)));
    const int32_t x1 = std::min<int32_t>(width_, int32_t(std::ceil(f.cx + f.halfWidth + 1.f)));
    const int32_t y0 = std::max<int32_t>(0, int32_t(std::floor(f.top)));
    for (int32_t py = y0; py < height_; ++py) {
        uint8_t* row = plane + size_t(py) * size_t(pitch);
        const float y = py + 0.5f;
        for (int32_t px = x0; px < x1; ++px) {
            const float x = px + 0.5f;
            const float dHead = EllipseDistance(x - f.cx, y - f.headY, f.headRx, f.headRy);
            const float dNeck = RoundedBoxDistance(x - f.cx, y - f.neckY, f.neckHalfW, f.neckHalfH,
                                                   0.5f * f.neckHalfW);
            const float dTorso = RoundedBoxDistance(x - f.cx, y - f.torsoY, f.torsoHalfW,
                                                    f.torsoHalfH, f.torsoRadius);
            const float d = SmoothMin(SmoothMin(dHead, dNeck, f.blend), dTorso, f.blend);
            const float coverage = Clamp01(0.5f - d / f.edge);
            if (coverage <= 0.f) continue;
            const Rgb c = FigureColour(f, lamp, x, y, dHead, dNeck, dTorso, s);
            uint8_t* p = row + size_t(px) * 4;
            p[0] = ToByte(p[0] + (c.b - p[0]) * coverage);
            p[1] = ToByte(p[1] + (c.g - p[1]) * coverage);
            p[2] = ToByte(p[2] + (c.r - p[2]) * coverage);
            p[3] = ToByte(coverage * 255.f);
        }
    }
    return true;
}

}  // namespace vsim
