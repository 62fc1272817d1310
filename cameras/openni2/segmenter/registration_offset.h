// How far the depth's picture sits from the colour picture's: depth cameras
// register depth to colour with a calibration that is often a pixel or three
// off. The person's outline from the depth should lie on edges of the colour
// picture; the offset that puts it there best, over the last frames, is the
// one the mask is moved by.
#ifndef VANTU_SEG_REGISTRATION_OFFSET_H
#define VANTU_SEG_REGISTRATION_OFFSET_H

#include <cstdint>
#include <vector>

#include "guided_filter.h"

namespace vtu_seg {

class RegistrationOffset {
public:
    static constexpr int kReach = 4;  // offsets tried: -kReach to kReach pixels each way

    void Reset();
    // Scores every offset for this frame: the colour contrast (of `luma`,
    // 0 to 1, `w` per row) found along the outline of `mask` (1 person, `w`
    // per row) moved by it, within `area`; the scores of earlier frames fade.
    void Update(const std::vector<uint8_t>& mask, const std::vector<float>& luma, int w, const Rect& area);
    int du() const { return du_; }
    int dv() const { return dv_; }

private:
    static constexpr int kSide = 2 * kReach + 1;
    float score_[kSide * kSide] = {};
    int du_ = 0, dv_ = 0;
    std::vector<int32_t> outline_;
};

}  // namespace vtu_seg

#endif  // VANTU_SEG_REGISTRATION_OFFSET_H
