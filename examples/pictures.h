// Turning received frames into pictures a person can look at: the camera
// picture, the mask, and a composite that puts the segmented foreground over
// a replacement background (a virtual background), plus a contact sheet with
// picture | mask | composite rows for a sequence of frames.
#ifndef VANTU_DEMO_PICTURES_H
#define VANTU_DEMO_PICTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "mailbox.h"

namespace demo {

// 8-bit pixels, `channels` bytes each (1 grey, 3 RGB), rows packed.
struct Image {
    int width = 0;
    int height = 0;
    int channels = 3;
    std::vector<uint8_t> bytes;
};

// The frame's picture as RGB: the library's pixels are B, G, R, segmentation.
Image PictureOf(const Frame& frame);
// The mask as a grey image: 255 foreground, 0 background.
Image MaskOf(const Frame& frame);
// picture * mask + background * (1 - mask), per pixel.
Image CompositeOf(const Frame& frame, const Image& background);
// The replacement background: a sunset over the sea, drawn for any size.
Image VirtualBackground(int width, int height);
// True when no pixel's fourth byte is set (the library then sends an all-255
// mask: the whole frame counts as foreground).
bool NothingSegmented(const Frame& frame);

bool WritePng(const std::string& path, const Image& image);

// Collects thumbnails of picture, mask and composite over a run of unknown
// length, keeping a bounded, evenly spaced sample (every frame at first,
// every second, fourth, ... as the run grows).
class ContactSheet {
public:
    explicit ContactSheet(int maxRows = 10) : maxRows_(maxRows) {}
    // `index` counts frames from 1.
    void Offer(int index, const Frame& frame, const Image& background);
    // Up to maxRows rows, spread evenly over the frames kept, first and last
    // included. Empty when nothing was offered.
    Image Compose() const;
    // The frame indices Compose() shows.
    std::vector<int> Shown() const;

private:
    struct Row {
        int index;
        Image picture, mask, composite;
    };
    std::vector<size_t> Chosen() const;

    const int maxRows_;
    int stride_ = 1;
    std::vector<Row> rows_;
};

}  // namespace demo

#endif  // VANTU_DEMO_PICTURES_H
