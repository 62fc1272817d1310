// The synthetic scene: a head-and-shoulders figure walking across a lit brick
// wall above a wooden floor. A frame depends on its number and the image size
// only, so the same number always gives the same bytes.
//
// The walk repeats every 30 frames. Frame 0 has the figure in the middle; it
// walks to the right and leaves the view, frames 13 to 17 of every cycle show
// the empty room (nothing segmented), and from frame 18 it comes in again from
// the left. The fourth byte of a pixel is the figure's coverage: 255 inside,
// 0 on the background, values between on a soft edge a few pixels wide.
#ifndef VANTU_SIM_SCENE_H
#define VANTU_SIM_SCENE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "frame_source.h"

namespace vsim {

class SceneSource final : public FrameSource {
public:
    SceneSource(int32_t width, int32_t height);
    ~SceneSource() override;

    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    bool Render(uint32_t number, uint8_t* plane, int32_t pitch) override;

    // Whether frame `number` shows any part of the figure.
    static bool FigureInView(uint32_t number);

    struct Sprite;

private:
    // The empty room, packed B, G, R, 0; drawn on first use, then shared.
    const std::vector<uint8_t>& Background();

    // The figure, drawn on first use, then placed in every frame.
    const Sprite& FigureSprite();

    const int32_t width_;
    const int32_t height_;
    std::once_flag backgroundOnce_;
    std::vector<uint8_t> background_;
    std::once_flag spriteOnce_;
    std::unique_ptr<const Sprite> sprite_;
};

}  // namespace vsim

#endif  // VANTU_SIM_SCENE_H
