// Scoring a soft mask against a scene's exact person mask, frame by frame:
// the figures the segmenter's tests and its quality benchmark report.
#ifndef VANTU_SYNTHETIC_MASK_SCORE_H
#define VANTU_SYNTHETIC_MASK_SCORE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vtu_synth {

struct Score {
    double iou = 0;         // intersection over union of the person sides, mean over frames
    double boundaryF = 0;   // F-measure of the outlines, 2-pixel tolerance, mean over frames
    double flicker = 0;     // share of pixels whose side changed from the frame before, still frames only
    double edgeError = 0;   // mean |alpha - truth| / 255 within 2 pixels of the true outline
    int frames = 0;
    int framesWithPerson = 0;  // frames whose mask has any person pixel
};

// Adds frames one after another; a pixel is on the person's side when its
// alpha is 128 or more. Frames where neither mask has a person count as a
// perfect IoU and boundary F.
class MaskScorer {
public:
    // `alpha` and `truth`: width x height bytes, packed. `still`: the scene
    // did not move since the frame before (flicker is counted only then).
    void Add(const uint8_t* alpha, const uint8_t* truth, int width, int height, bool still);
    Score Result() const;

private:
    double iou_ = 0, boundaryF_ = 0, edgeSum_ = 0, flickerPixels_ = 0, flickerTotal_ = 0;
    size_t edgeCount_ = 0;
    int frames_ = 0, withPerson_ = 0;
    std::vector<uint8_t> previous_, truthNear_, alphaNear_;
};

// One frame's boundary F-measure with a tolerance of `radius` pixels.
double BoundaryF(const uint8_t* alpha, const uint8_t* truth, int width, int height, int radius);

}  // namespace vtu_synth

#endif  // VANTU_SYNTHETIC_MASK_SCORE_H
