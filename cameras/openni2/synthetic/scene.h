// Synthetic depth-camera scenes with exact ground truth: what a depth sensor
// and its colour camera would see of people in a room, and which pixels are
// a person. The synthetic OpenNI2 driver serves them, the stand-in OpenNI2.dll
// too, and the segmenter's tests and quality benchmark score against them.
// A frame depends only on its arguments: the same call gives the same bytes.
#ifndef VANTU_SYNTHETIC_SCENE_H
#define VANTU_SYNTHETIC_SCENE_H

#include <cstdint>
#include <vector>

namespace vtu_synth {

enum class SceneId {
    Standing,      // one person in the middle, facing the camera
    ArmsOut,       // arms stretched out sideways
    NearWall,      // standing a hand's width in front of the wall
    FeetOnFloor,   // the whole body in view, feet on the floor
    ObjectBeside,  // a chair nearer than the person, beside them
    TwoPeople,     // two people at different depths
    WalkInOut,     // walks in from the left, stands, walks out to the right
    EmptyRoom,     // nobody
};

// Noise modelled on real structured-light and time-of-flight sensors:
// 0 none; 1, 2, 3 mild, typical, harsh (depth holes and the parallax shadow
// on one side of edges, quantisation growing with distance, flying pixels at
// edges, random dropouts, colour/depth misregistration of 1 to 3 pixels).
constexpr int kMaxNoise = 3;

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint16_t> depth;  // millimetres, 0 = no reading; registered to colour when asked
    std::vector<uint8_t> color;   // R, G, B per pixel, packed
    std::vector<uint8_t> truth;   // 255 person, 0 not, in the colour picture's view
};

// Renders frame `number` of `scene` at `noise` (0 to kMaxNoise). `registered`
// false gives the depth as the depth camera itself sees it (shifted against
// the colour picture by the baseline between the two), true as mapped onto
// the colour picture. Scenes move only where their comment says so; the
// others are still, but for the noise, which changes every frame.
void Render(SceneId scene, uint32_t number, int noise, bool registered, int width, int height,
            Frame& out);

// The scene's name as the benchmark prints it ("standing", "arms-out", ...).
const char* Name(SceneId scene);

}  // namespace vtu_synth

#endif  // VANTU_SYNTHETIC_SCENE_H
