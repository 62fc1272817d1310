/*
 * Draws the synthetic scene: a figure walking across a brick-walled room, looping by frame number.
 * The costly floating-point painting happens once per SceneSource, on first use: BackgroundAt
 * colours the room, and DrawSprite the figure with its coverage and shadow. Render then copies the
 * room into the plane, works out from the frame number where the figure stands, and blends the
 * sprite over it in integers. A frame depends only on its number and the picture size, and the two
 * cached pictures are not written again once built, so threads can share them.
 */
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

// Added in 64 bits, so numbers near the top of uint32_t do not wrap early. Frame 12 is phase 24,
// the last with the figure; frames 13 to 17 show the empty room and frame 18 starts the next walk
// at phase 0.
uint32_t Phase(uint32_t number) { return uint32_t((uint64_t(number) + kPhaseOfFrameZero) % kCycle); }

struct Rgb {
    float r, g, b;
};

Rgb operator*(Rgb c, float k) { return {c.r * k, c.g * k, c.b * k}; }
Rgb Mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

float Clamp01(float v) { return v < 0.f ? 0.f : (v > 1.f ? 1.f : v); }

// 0 up to edge0, 1 from edge1, with level slopes at both ends. The edges must differ, as their
// difference is divided by.
float SmoothStep(float edge0, float edge1, float x) {
    const float t = Clamp01((x - edge0) / (edge1 - edge0));
    return t * t * (3.f - 2.f * t);
}

uint8_t ToByte(float v) {
    // The limits come first, because converting a float outside the byte's range is undefined; the
    // rest rounds to nearest, 127.5 to 128.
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
    // 24 bits are what a float holds exactly, so the largest result, 0xFFFFFF / 0x1000000, stays
    // below 1.
    return float(Hash(x, y, seed) & 0xFFFFFFu) / float(0x1000000);
}

// Blends the random values of the four surrounding lattice corners. floor, unlike a cast, also
// finds the right cell left of zero, where half the figure lies, and the curved weights hide
// creases along the cell borders.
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
    // The weights 1, 0.5 and 0.25 add up to 1.75. Each octave has its own seed, so their patterns
    // do not repeat one another.
    return (ValueNoise(x, y, seed) + 0.5f * ValueNoise(2.f * x, 2.f * y, seed + 1) +
            0.25f * ValueNoise(4.f * x, 4.f * y, seed + 2)) /
           1.75f;
}

// The room's lamp, high on the left.
struct Lamp {
    float x, y, reach;
};

Lamp RoomLamp(int32_t width, int32_t height) { return {0.28f * width, 0.04f * height, 0.6f * height}; }

float LampFalloff(const Lamp& lamp, float x, float y) {
    const float dx = (x - lamp.x) / lamp.reach;
    const float dy = (y - lamp.y) / lamp.reach;
    return 1.f / (1.f + dx * dx + dy * dy);
}

// Colour of one room pixel, from its position alone. Sizes are in pixels of a 480-line picture and
// scaled by s; at 480 lines the wall ends at 336, the skirting at 350.4, and the floor fills the
// rest.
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
        // Distance to the nearest side of the brick. At 480 lines it is all mortar up to 0.88
        // pixels and all brick from 2.2.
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
        // The square root makes seven boards of growing depth: board n starts where t is n / 7
        // squared, so the first takes 2 % of the floor and the last 27 %.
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
    // An estimate that is exact on the outline and for circles: with both radii r and a point d
    // away, k0 is d / r, k1 is d / (r * r), and the result d - r. At the centre both are 0, so
    // that case returns early.
    const float k0 = std::sqrt((px * px) / (rx * rx) + (py * py) / (ry * ry));
    const float k1 = std::sqrt((px * px) / (rx * rx * rx * rx) + (py * py) / (ry * ry * ry * ry));
    if (k1 <= 0.f) return -std::min(rx, ry);
    return k0 * (k0 - 1.f) / k1;
}

// q is the offset from the box shrunk by radius: outside that box the corner distance counts,
// inside it the nearer side. The centre of a box with half sides 10 and 20 and radius 4 gives -6 -
// 4 = -10.
float RoundedBoxDistance(float px, float py, float halfW, float halfH, float radius) {
    const float qx = std::fabs(px) - halfW + radius;
    const float qy = std::fabs(py) - halfH + radius;
    const float ox = std::max(qx, 0.f);
    const float oy = std::max(qy, 0.f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.f) - radius;
}

// The plain minimum once a and b are k or more apart; closer, it dips below, by k / 4 when they
// are equal, which fills the crease where two parts meet. k must not be 0.
float SmoothMin(float a, float b, float k) {
    const float h = Clamp01(0.5f + 0.5f * (b - a) / k);
    return b + (a - b) * h - k * h * (1.f - h);
}

// The figure's shape and its shadow, in pixels, for a figure whose centre
// line is x = 0 and which stands upright (no bob).
struct Figure {
    float headY, headRx, headRy;
    float neckY, neckHalfW, neckHalfH;
    float torsoY, torsoHalfW, torsoHalfH, torsoRadius;
    float blend;      // rounding where head, neck and shoulders meet
    float edge;       // width of the soft edge
    float halfWidth;  // half the widest extent, soft edge included
    float top;        // above the head, soft edge included
    float shadowDx, shadowDy, shadowSoftness;  // its shadow on the wall
};

Figure FigureOfSize(int32_t height) {
    const float h = float(height);
    Figure f;
    f.torsoHalfW = 0.25f * h;
    // 3 pixels at 480 lines, but at least 1.5, reached at 240, so small pictures keep a soft
    // outline.
    f.edge = std::max(1.5f, 3.f * h / 480.f);
    f.halfWidth = f.torsoHalfW + f.edge;
    f.headY = 0.37f * h;
    f.headRx = 0.092f * h;
    f.headRy = 0.118f * h;
    f.neckY = 0.50f * h;
    f.neckHalfW = 0.046f * h;
    f.neckHalfH = 0.06f * h;
    const float torsoTop = 0.55f * h;
    // Well below the picture, so the torso shows no lower edge.
    const float torsoBottom = 1.4f * h;
    f.torsoY = 0.5f * (torsoTop + torsoBottom);
    f.torsoHalfH = 0.5f * (torsoBottom - torsoTop);
    f.torsoRadius = 0.15f * h;
    f.blend = 0.05f * h;
    f.top = f.headY - f.headRy - f.edge - 2.f;
    f.shadowDx = 0.07f * h;
    f.shadowDy = 0.03f * h;
    f.shadowSoftness = 0.05f * h;
    return f;
}

struct Distances {
    float head, neck, torso, figure;
};

Distances DistancesAt(const Figure& f, float x, float y) {
    Distances d;
    const float ear = EllipseDistance(std::fabs(x) - 0.97f * f.headRx, y - (f.headY + 0.06f * f.headRy),
                                      0.2f * f.headRx, 0.28f * f.headRy);
    d.head = std::min(EllipseDistance(x, y - f.headY, f.headRx, f.headRy), ear);
    d.neck = RoundedBoxDistance(x, y - f.neckY, f.neckHalfW, f.neckHalfH, 0.5f * f.neckHalfW);
    d.torso = RoundedBoxDistance(x, y - f.torsoY, f.torsoHalfW, f.torsoHalfH, f.torsoRadius);
    d.figure = SmoothMin(SmoothMin(d.head, d.neck, 0.4f * f.blend), d.torso, f.blend);
    return d;
}

// Colour of the figure at (x, y), lit from the upper left and the front.
Rgb FigureColour(const Figure& f, float x, float y, const Distances& d, float s) {
    const Rgb skin{226.f, 178.f, 142.f};
    const Rgb hair{58.f, 40.f, 30.f};
    const Rgb shirt{44.f, 112.f, 168.f};

    // Surface normal: an ellipsoid for the head, a cylinder for neck and body.
    float nx, ny, nz;
    Rgb base;
    if (d.head <= std::min(d.neck, d.torso)) {
        const float ux = x / f.headRx;
        nx = std::max(-1.f, std::min(1.f, ux));
        ny = (y - f.headY) / f.headRy;
        // Uses the unclamped ux. Any point outside the head's ellipse counts as ear, the outer
        // half of the head's soft edge included.
        const bool isEar = ux * ux + ny * ny > 1.f;
        // ny runs from -1 at the crown to 1 at the chin; the hairline comes down from -0.3 at the
        // middle to -0.05 at the sides.
        const float hairline = -0.3f + 0.25f * nx * nx;
        const bool isHair = !isEar && (ny < hairline || (std::fabs(nx) > 0.88f && ny < 0.1f));
        if (isEar) {
            base = skin * 0.85f;
        } else if (isHair) {
            base = hair * (0.75f + 0.5f * Fbm(x / (1.2f * s), y / (7.f * s), 51));
        } else {
            base = skin;
            // Eyes, brows and mouth.
            const float ex = std::fabs(x) - 0.36f * f.headRx;
            const float ey = y - (f.headY - 0.02f * f.headRy);
            const float eyeR = 0.09f * f.headRx;
            const float eye = 1.f - SmoothStep(eyeR * 0.6f, eyeR, std::sqrt(ex * ex + ey * ey));
            base = Mix(base, Rgb{40.f, 32.f, 30.f}, eye);
            const float bx = ex / (2.2f * eyeR);
            const float by = (y - (f.headY - 0.16f * f.headRy)) / (0.35f * eyeR);
            const float brow = 1.f - SmoothStep(0.7f, 1.f, std::sqrt(bx * bx + by * by));
            base = Mix(base, hair, brow);
            const float mx = x / (0.3f * f.headRx);
            const float my = (y - (f.headY + 0.48f * f.headRy)) / (0.05f * f.headRy);
            const float mouth = 1.f - SmoothStep(0.6f, 1.f, std::sqrt(mx * mx + my * my));
            base = Mix(base, Rgb{164.f, 84.f, 82.f}, mouth);
        }
        const float rr = nx * nx + ny * ny;
        nz = rr < 1.f ? std::sqrt(1.f - rr) : 0.f;
    } else {
        const bool isNeck = d.neck < d.torso;
        const float halfW = isNeck ? f.neckHalfW : f.torsoHalfW;
        nx = Clamp01(std::fabs(x) / halfW) * (x < 0.f ? -1.f : 1.f);
        ny = isNeck ? 0.f
                    : -0.7f * Clamp01((f.torsoY - f.torsoHalfH + f.torsoRadius - y) / f.torsoRadius);
        const float rr = std::min(nx * nx + ny * ny, 1.f);
        nz = std::sqrt(1.f - rr);
        if (isNeck) {
            // In the chin's shadow at the top.
            const float chin = Clamp01((y - (f.headY + f.headRy)) / (0.5f * f.neckHalfH));
            base = skin * (0.6f + 0.25f * chin);
        } else {
            const float folds = Fbm(x / (30.f * s), y / (60.f * s), 61);
            base = shirt * (0.9f + 0.2f * folds);
            // A round neckline, with the skin of the neck in it.
            const float top = f.torsoY - f.torsoHalfH;
            const float neckline = EllipseDistance(x, y - top, 1.5f * f.neckHalfW, 0.05f * f.torsoHalfH);
            base = Mix(base, skin * 0.7f, Clamp01(0.5f - neckline / f.edge));
        }
    }
    const float lx = -0.45f, ly = -0.5f, lz = 0.74f;  // unit length
    const float diffuse = std::max(0.f, nx * lx + ny * ly + nz * lz);
    return base * (0.3f + 0.85f * diffuse);
}

// Where the figure stands in one frame: its centre line and how far down the
// step has taken it, in whole pixels.
struct Placement {
    int32_t x, y;
};

// phase must be below kInView. Phase 12 is 12.5 / 25, half the way, which is the middle of the
// picture. Whole pixels let Render place the sprite without resampling.
Placement PlacementAt(uint32_t phase, int32_t width, int32_t height) {
    const Figure f = FigureOfSize(height);
    // Centre from just inside the left border to just inside the right one.
    const float cx = -f.halfWidth + (phase + 0.5f) / kInView * (width + 2.f * f.halfWidth);
    const float step = std::sin(3.14159265f * phase / 3.f);
    const float bob = 0.012f * height * step * step;
    return {int32_t(std::lround(cx)), int32_t(std::lround(bob))};
}

}  // namespace

// The figure drawn once: colour and coverage for every pixel it touches and
// its shadow's strength, over the box [left, left + width) x [top, top +
// height) relative to a figure standing at x = 0.
struct SceneSource::Sprite {
    int32_t left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> bgra;    // B, G, R, coverage
    std::vector<uint8_t> shadow;  // 0 none .. 255 full
};

namespace {

void DrawSprite(int32_t frameHeight, SceneSource::Sprite* sprite) {
    const Figure f = FigureOfSize(frameHeight);
    const float s = frameHeight / 480.f;
    // Room for the shadow's soft edge on both sides and its shift to the right, plus a spare pixel
    // for rounding: at 480 lines the box runs from -148 to 182 and is 330 wide.
    sprite->left = int32_t(std::floor(-f.halfWidth - f.shadowSoftness)) - 1;
    const int32_t right = int32_t(std::ceil(f.halfWidth + f.shadowDx + f.shadowSoftness)) + 1;
    sprite->top = std::max<int32_t>(0, int32_t(std::floor(f.top + std::min(0.f, f.shadowDy - f.shadowSoftness))));
    sprite->width = right - sprite->left;
    // Down to the last line; the bob can only push it lower, so no gap opens under the figure.
    sprite->height = frameHeight - sprite->top;
    const size_t count = size_t(sprite->width) * size_t(sprite->height);
    sprite->bgra.assign(count * 4, 0);
    sprite->shadow.assign(count, 0);
    for (int32_t sy = 0; sy < sprite->height; ++sy) {
        const float y = sprite->top + sy + 0.5f;
        for (int32_t sx = 0; sx < sprite->width; ++sx) {
            const float x = sprite->left + sx + 0.5f;
            const size_t i = size_t(sy) * size_t(sprite->width) + size_t(sx);
            const Distances shadowD = DistancesAt(f, x - f.shadowDx, y - f.shadowDy);
            sprite->shadow[i] = ToByte(255.f * Clamp01(0.5f - shadowD.figure / f.shadowSoftness));
            const Distances d = DistancesAt(f, x, y);
            // Half on the outline, none half an edge outside, full half an edge inside.
            const float coverage = Clamp01(0.5f - d.figure / f.edge);
            const uint8_t seg = ToByte(coverage * 255.f);
            // The shadow is already stored; colour and coverage keep the zeros from assign.
            if (seg == 0) continue;
            const Rgb c = FigureColour(f, x, y, d, s);
            uint8_t* p = &sprite->bgra[4 * i];
            p[0] = ToByte(c.b);
            p[1] = ToByte(c.g);
            p[2] = ToByte(c.r);
            p[3] = seg;
        }
    }
}

}  // namespace

SceneSource::SceneSource(int32_t width, int32_t height) : width_(width), height_(height) {}

// Here, where Sprite is complete: a unique_ptr cannot destroy a type that is only declared.
SceneSource::~SceneSource() = default;

bool SceneSource::FigureInView(uint32_t number) { return Phase(number) < kInView; }

const std::vector<uint8_t>& SceneSource::Background() {
    std::call_once(backgroundOnce_, [this] {
        // Built aside and swapped in when finished. If memory runs out, call_once counts the call
        // as not made, and the next caller tries again.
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

const SceneSource::Sprite& SceneSource::FigureSprite() {
    std::call_once(spriteOnce_, [this] {
        auto sprite = std::make_unique<Sprite>();
        DrawSprite(height_, sprite.get());
        sprite_ = std::move(sprite);
    });
    return *sprite_;
}

bool SceneSource::Render(uint32_t number, uint8_t* plane, int32_t pitch) {
    const std::vector<uint8_t>& background = Background();
    const size_t rowBytes = size_t(width_) * 4;
    for (int32_t y = 0; y < height_; ++y) {
        uint8_t* row = plane + size_t(y) * size_t(pitch);
        // The whole plane is written first, because the blend below reads the room back from it.
        std::memcpy(row, background.data() + size_t(y) * rowBytes, rowBytes);
        std::memset(row + rowBytes, kPaddingByte, size_t(pitch) - rowBytes);
    }
    const uint32_t phase = Phase(number);
    if (phase >= kInView) return true;  // the empty room

    const Sprite& sprite = FigureSprite();
    const Placement at = PlacementAt(phase, width_, height_);
    // The lamp lights the figure more as it passes below it (in 1/256).
    const Lamp lamp = RoomLamp(width_, height_);
    // Taken once per frame at head height: 205 far from the lamp, at most 264 right below it; 256
    // would leave the sprite as drawn.
    const uint32_t light =
        uint32_t(std::lround(256.f * (0.8f + 0.3f * LampFalloff(lamp, float(at.x), 0.37f * height_))));
    // Clips the sprite to the picture. At 640 x 480 in phase 0 the figure stands at -105, so the
    // box spans -253 to 77 and columns 0 to 76 are drawn.
    const int32_t x0 = std::max<int32_t>(0, at.x + sprite.left);
    const int32_t x1 = std::min<int32_t>(width_, at.x + sprite.left + sprite.width);
    for (int32_t y = std::max<int32_t>(0, at.y + sprite.top); y < height_; ++y) {
        const int32_t sy = y - at.y - sprite.top;
        if (sy >= sprite.height) break;
        uint8_t* row = plane + size_t(y) * size_t(pitch);
        const uint8_t* spriteRow = sprite.bgra.data() + size_t(sy) * size_t(sprite.width) * 4;
        const uint8_t* shadowRow = sprite.shadow.data() + size_t(sy) * size_t(sprite.width);
        for (int32_t x = x0; x < x1; ++x) {
            const int32_t sx = x - at.x - sprite.left;
            const uint32_t shade = shadowRow[sx];
            const uint32_t seg = spriteRow[4 * sx + 3];
            if (shade == 0 && seg == 0) continue;
            uint8_t* p = row + size_t(x) * 4;
            // The shadow darkens the room by up to 45 % (in 1/65536), then
            // the figure covers it by its coverage. Integer arithmetic only:
            // exact, and quick without a floating-point unit to spare.
            const uint32_t keep = 65536u - 116u * shade;
            for (int c = 0; c < 3; ++c) {
                const uint32_t room = (p[c] * keep) >> 16;
                const uint32_t figure = std::min<uint32_t>(255u, (spriteRow[4 * sx + c] * light) >> 8);
                // The weights add up to 255 and the 127 rounds, so seg 0 returns the room
                // unchanged, 255 the figure, and the result fits a byte.
                p[c] = uint8_t((room * (255u - seg) + figure * seg + 127u) / 255u);
            }
            p[3] = uint8_t(seg);
        }
    }
    return true;
}

}  // namespace vsim
