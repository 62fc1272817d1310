#include "background_model.h"

#include <cmath>

namespace vtu_seg {

void BackgroundModel::Reset(size_t pixels) {
    depth_.assign(pixels, 0);
    count_.assign(pixels, 0);
}

void BackgroundModel::Remove(const uint16_t* raw, uint16_t* depth, size_t pixels) const {
    if (depth_.size() != pixels) return;
    for (size_t p = 0; p < pixels; ++p) {
        if (count_[p] < kSettled || !raw[p]) continue;
        const float z = raw[p];
        if (std::fabs(z - static_cast<float>(depth_[p])) < BackgroundTolerance(z)) depth[p] = 0;
    }
}

void BackgroundModel::Learn(const uint16_t* raw, const uint8_t* person, size_t pixels) {
    if (depth_.size() != pixels) return;
    for (size_t p = 0; p < pixels; ++p) {
        if (person[p] || !raw[p]) continue;
        const int z = raw[p];
        uint8_t& count = count_[p];
        if (count == 0) {
            depth_[p] = static_cast<uint16_t>(z);
            count = 1;
        } else if (std::fabs(static_cast<float>(z - depth_[p])) < BackgroundTolerance(static_cast<float>(z))) {
            depth_[p] = static_cast<uint16_t>((depth_[p] * 7 + z + 4) / 8);
            if (count < 255) ++count;
        } else if (z > depth_[p]) {
            // Something farther shows: what stood there has gone.
            depth_[p] = static_cast<uint16_t>(z);
            count = 1;
        } else {
            // Something nearer, not a person: it becomes background once it
            // has stayed as long as the old background had.
            count = static_cast<uint8_t>(count > 2 ? count - 2 : 0);
        }
    }
}

}  // namespace vtu_seg
