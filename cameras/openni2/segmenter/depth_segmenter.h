// The depth segmenter: a depth picture registered to the colour picture in, a
// soft person mask out. Plain C++17, no dependency, the same code on every
// target. The OpenNI2 camera feeds it one frame at a time and packs its mask
// into each pixel's fourth byte.
//
// The person is the nearest sizeable body within a depth band, the floor
// (a plane fitted to the depth) removed, holes inside the silhouette filled,
// stray blobs dropped. The segmenter keeps state between frames (a model of
// the background learned while the camera runs, the previous mask for
// temporal stability): one object per camera, used by one thread at a time.
#ifndef VANTU_DEPTH_SEGMENTER_H
#define VANTU_DEPTH_SEGMENTER_H

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vtu_seg {

// One frame. Every plane has the same width and height, pixel (x, y) of one
// seeing the same point as pixel (x, y) of the other.
struct Input {
    int width = 0;
    int height = 0;
    const uint16_t* depth = nullptr;  // millimetres; 0 = no reading
    size_t depthStride = 0;           // bytes from one row to the next
    const uint8_t* color = nullptr;   // R, G, B per pixel; null: no colour guide
    size_t colorStride = 0;           // bytes from one row to the next
};

// Every tuning value, with the defaults the camera uses.
struct Params {
    uint16_t minDepthMm = 400;    // nearer readings are not trusted
    uint16_t maxDepthMm = 4000;   // farther ones are background
    uint16_t bandMm = 700;        // the person's depth band, from its nearest part back
    int minBodyPixelsPerMille = 8;  // a body smaller than this share of the frame is not a person
    float minPersonHeightMm = 1000;  // shorter bodies are not people, unless they fill the picture's height
    float focalPx = 0;               // the depth camera's focal length in pixels; 0: 525 at 640 pixels wide
    int edgeRadiusPx = 8;            // the soft edge's window radius, at 640 pixels wide
    float edgeEps = 3e-4f;           // how little colour contrast the soft edge still follows (luma squared)

    // The steps beyond the basic mask, each on by default (off: to measure
    // what each one brings).
    bool learnBackground = true;  // far and still readings, seen while no person covered them, are background
    bool softEdges = true;        // the outline follows the colour picture's edges, alpha between 0 and 255
    bool fillSideStrips = true;   // the person goes on through the strip the depth camera does not see
    bool alignToColour = true;    // the mask moved by the offset that best puts its outline on colour edges
    bool steady = true;           // still pixels keep their side; alpha smoothed where the depth did not change
};

class DepthSegmenter {
public:
    explicit DepthSegmenter(const Params& params = Params());
    ~DepthSegmenter();
    DepthSegmenter(const DepthSegmenter&) = delete;
    DepthSegmenter& operator=(const DepthSegmenter&) = delete;

    // Segments one frame into `alpha` (height rows of width bytes,
    // `alphaStride` bytes apart): 0 background, 255 person, values between
    // on the outline. Returns whether any person was found (false: every
    // alpha byte 0). Throws nothing: when its buffers cannot be had it writes
    // zeros and returns false. A frame of another size than the last one
    // starts the state afresh.
    bool Segment(const Input& input, uint8_t* alpha, size_t alphaStride);

    // Forgets what was learned between frames (the device was reopened, or
    // the picture is of another scene).
    void Reset();

private:
    struct State;
    Params params_;
    std::unique_ptr<State> state_;
};

}  // namespace vtu_seg

#endif  // VANTU_DEPTH_SEGMENTER_H
