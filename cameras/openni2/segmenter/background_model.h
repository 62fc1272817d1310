// The background learned while the camera runs: for each pixel, the depth
// that has stayed there, still, while no person covered it. A reading that
// matches it is background whatever its depth, so the wall a person stands
// against, or a chair that was there first, is not taken for the person.
#ifndef VANTU_SEG_BACKGROUND_MODEL_H
#define VANTU_SEG_BACKGROUND_MODEL_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vtu_seg {

class BackgroundModel {
public:
    void Reset(size_t pixels);
    // Sets to 0 the readings of `depth` that match the learned background.
    void Remove(const uint16_t* raw, uint16_t* depth, size_t pixels) const;
    // Learns from one frame's readings where `person` is 0.
    void Learn(const uint16_t* raw, const uint8_t* person, size_t pixels);

private:
    static constexpr uint8_t kSettled = 8;  // frames a depth must stay to be background
    std::vector<uint16_t> depth_;
    std::vector<uint8_t> count_;
};

// How far a reading may stray from the background's and still be it.
inline float BackgroundTolerance(float z) { return 45.0f + 9e-6f * z * z; }

}  // namespace vtu_seg

#endif  // VANTU_SEG_BACKGROUND_MODEL_H
