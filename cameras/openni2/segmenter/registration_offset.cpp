#include "registration_offset.h"

#include <cmath>

namespace vtu_seg {

void RegistrationOffset::Reset() {
    for (float& s : score_) s = 0;
    du_ = dv_ = 0;
}

void RegistrationOffset::Update(const std::vector<uint8_t>& mask, const std::vector<float>& luma, int w,
                                const Rect& area) {
    // The outline, away from the area's border by more than the reach.
    const int m = kReach + 1;
    outline_.clear();
    for (int v = area.y0 + m; v < area.y1 - m; ++v) {
        const size_t row = static_cast<size_t>(v) * w;
        for (int u = area.x0 + m; u < area.x1 - m; ++u) {
            const size_t p = row + u;
            if (mask[p] != mask[p + 1] || mask[p] != mask[p + w]) outline_.push_back(static_cast<int32_t>(p));
        }
    }
    if (outline_.size() < 100) return;
    // The colour contrast at a pixel: its luma's differences across it.
    auto contrast = [&luma, w](int32_t p) {
        return std::fabs(luma[p + 1] - luma[p - 1]) + std::fabs(luma[p + w] - luma[p - w]);
    };
    const float share = 1.0f / static_cast<float>(outline_.size());
    int best = 0;
    for (int dv = -kReach; dv <= kReach; ++dv) {
        for (int du = -kReach; du <= kReach; ++du) {
            const int32_t offset = dv * w + du;
            float sum = 0;
            for (int32_t p : outline_) sum += contrast(p + offset);
            const int i = (dv + kReach) * kSide + du + kReach;
            score_[i] = 0.8f * score_[i] + sum * share;
            if (score_[i] > score_[best]) best = i;
        }
    }
    // Move only for a clearly better offset, so that the mask does not
    // wander between two about as good.
    const int current = (dv_ + kReach) * kSide + du_ + kReach;
    if (score_[best] > 1.05f * score_[current]) {
        du_ = best % kSide - kReach;
        dv_ = best / kSide - kReach;
    }
}

}  // namespace vtu_seg
