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

// The image as a PNG file, written whole (files.h). False with the file and
// the system's reason in *error.
bool WritePng(const std::string& path, const Image& image, std::string* error);

// The frames a contact sheet of at most `rows` rows shows for a run of
// `frames` frames (counted from 1): evenly spaced, the first and the last
// always in.
std::vector<int> EvenlySpaced(int frames, int rows);

// Collects thumbnails of picture, mask and composite over a run, for a sheet
// of the frames EvenlySpaced picks. A run whose length is known in advance
// (`expected`) keeps exactly those frames; a run that ends at another count
// (timed, interrupted) gets, for each pick, the nearest of a bounded sample
// (every frame at first, every second, fourth, ... as the run grows), and
// its last frame.
class ContactSheet {
public:
    explicit ContactSheet(int maxRows = 10, int expected = 0);
    // `index` counts frames from 1, one call a frame.
    void Offer(int index, const Frame& frame, const Image& background);
    // The sheet, or an empty image when nothing was offered.
    Image Compose() const;
    // The frame indices Compose() shows.
    std::vector<int> Shown() const;

private:
    struct Row {
        int index;
        Image picture, mask, composite;
    };
    static Row MakeRow(int index, const Frame& frame, const Image& background);
    const Row* Find(int index) const;

    const int maxRows_;
    std::vector<int> exactPicks_;  // EvenlySpaced(expected, maxRows), when expected
    std::vector<Row> exact_;       // their rows, as they come
    int stride_ = 1;
    std::vector<Row> sampled_;     // frames 1, 1 + stride, 1 + 2 * stride, ...
    int offered_ = 0;              // the index of the last frame offered
    Frame last_;
};

}  // namespace demo

#endif  // VANTU_DEMO_PICTURES_H
