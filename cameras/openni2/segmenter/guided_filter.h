// The guided filter (He, Sun and Tang): a soft mask that follows the edges
// of a guide picture, each output a linear function of the guide fitted over
// the window around it. Box means by running sums make it O(1) per pixel
// whatever the radius. The buffers belong to the object and are kept from
// frame to frame.
#ifndef VANTU_SEG_GUIDED_FILTER_H
#define VANTU_SEG_GUIDED_FILTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vtu_seg {

// A rectangle of pixels: columns [x0, x1), rows [y0, y1).
struct Rect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int Width() const { return x1 - x0; }
    int Height() const { return y1 - y0; }
};

class GuidedFilter {
public:
    // Filters `mask` (1 person, 0 not, `stride` bytes per row) guided by
    // `guide` (0 to 1, `stride` values per row) within `area`, with windows
    // of (2 radius + 1) squared pixels and regularisation `eps` (larger:
    // smoother, less edge-following). Writes the soft mask, 0 to 255, to
    // `output` (laid out as `mask`) inside `area` only; windows are cut at
    // the area's border. `subsample` 2 fits the linear functions on a picture of
    // half the size and interpolates them back (He and Sun's fast guided
    // filter): about a quarter of the work, the edges still the guide's.
    void Apply(const float* guide, const uint8_t* mask, size_t stride, const Rect& area, int radius, float eps,
               int subsample, uint8_t* output);

private:
    // Box mean of `src` over `area` into `dst` (area-sized, packed).
    void BoxMean(const float* src, size_t srcStride, int w, int h, int radius, float* dst);

    std::vector<float> i_, p_, ip_, ii_, meanI_, meanP_, meanIp_, meanIi_, a_, b_, rowSum_, rowA_, rowB_;
    std::vector<float> colSum_, colsInv_;
};

}  // namespace vtu_seg

#endif  // VANTU_SEG_GUIDED_FILTER_H
