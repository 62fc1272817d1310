/*
 * Converts frames to packed 8-bit images and gathers shrunken ones from a run into a single sheet.
 * ContactSheet::Offer turns chosen frames into rows through MakeRow and stores them in exact_ or
 * sampled_, while last_ and offered_ follow the newest frame. Compose then takes the indices from
 * Shown, looks up their rows with Find and pastes them. Offer needs indices that rise from 1
 * without gaps, because the sampling goes by the index itself.
 */
#include "pictures.h"

#include <algorithm>
#include <cmath>

#include "files.h"

namespace demo {
namespace {

constexpr int kThumbnailWidth = 160;  // at most, for the contact sheet
constexpr int kGap = 4;               // between cells of the contact sheet
constexpr uint8_t kSheetGrey = 40;
// A run of unknown length keeps at most this many sampled rows per row shown.
constexpr int kSamplesPerRow = 4;

float Clamp01(float v) { return v < 0.f ? 0.f : (v > 1.f ? 1.f : v); }

// Limits come before the cast, since converting a float outside the range of uint8_t is undefined.
// In between it rounds to nearest: 99.6 gives 100.
uint8_t ToByte(float v) {
    if (v <= 0.f) return 0;
    if (v >= 255.f) return 255;
    return uint8_t(v + 0.5f);
}

struct Rgb {
    float r, g, b;
};

Rgb Mix(Rgb a, Rgb b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Each factor x factor block becomes one pixel, the average of the block.
Image Shrink(const Image& image, int factor) {
    Image out;
    // Columns and rows beyond the last full block are dropped: width 1000 with factor 7 gives 142
    // and leaves out 6 columns. A side shorter than the factor still yields one pixel, averaged
    // over what exists.
    out.width = std::max(1, image.width / factor);
    out.height = std::max(1, image.height / factor);
    out.channels = image.channels;
    out.bytes.assign(size_t(out.width) * out.height * out.channels, 0);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < image.channels; ++c) {
                unsigned sum = 0, count = 0;
                for (int dy = 0; dy < factor && y * factor + dy < image.height; ++dy) {
                    for (int dx = 0; dx < factor && x * factor + dx < image.width; ++dx) {
                        sum += image.bytes[(size_t(y * factor + dy) * image.width + x * factor + dx) *
                                               image.channels +
                                           c];
                        ++count;
                    }
                }
                // Adding half the count rounds to nearest. A count of 0 comes from an image with
                // an empty side, whose single output pixel is 0.
                out.bytes[(size_t(y) * out.width + x) * out.channels + c] =
                    uint8_t(count ? (sum + count / 2) / count : 0);
            }
        }
    }
    return out;
}

Image GreyToRgb(const Image& grey) {
    Image out;
    out.width = grey.width;
    out.height = grey.height;
    out.channels = 3;
    out.bytes.resize(grey.bytes.size() * 3);
    for (size_t i = 0; i < grey.bytes.size(); ++i) {
        out.bytes[3 * i] = out.bytes[3 * i + 1] = out.bytes[3 * i + 2] = grey.bytes[i];
    }
    return out;
}

// Both images must have 3 channels. Clipping covers only the right and bottom edges, so left and
// top must not be negative.
void Paste(const Image& source, int left, int top, Image* target) {
    for (int y = 0; y < source.height && top + y < target->height; ++y) {
        for (int x = 0; x < source.width && left + x < target->width; ++x) {
            const uint8_t* from = &source.bytes[(size_t(y) * source.width + x) * 3];
            uint8_t* to = &target->bytes[(size_t(top + y) * target->width + left + x) * 3];
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
}

}  // namespace

Image PictureOf(const Frame& frame) {
    Image out;
    out.width = frame.width;
    out.height = frame.height;
    out.channels = 3;
    const size_t count = size_t(frame.width) * frame.height;
    out.bytes.resize(count * 3);
    for (size_t i = 0; i < count; ++i) {
        out.bytes[3 * i + 0] = frame.pixels[4 * i + 2];
        out.bytes[3 * i + 1] = frame.pixels[4 * i + 1];
        out.bytes[3 * i + 2] = frame.pixels[4 * i + 0];
    }
    return out;
}

Image MaskOf(const Frame& frame) {
    Image out;
    out.width = frame.width;
    out.height = frame.height;
    out.channels = 1;
    out.bytes = frame.mask;
    return out;
}

// The background must be RGB with the frame's own width and height, since one pixel index serves
// both images.
Image CompositeOf(const Frame& frame, const Image& background) {
    Image out = PictureOf(frame);
    const size_t count = size_t(frame.width) * frame.height;
    for (size_t i = 0; i < count; ++i) {
        const unsigned m = frame.mask[i];
        for (int c = 0; c < 3; ++c) {
            const unsigned fg = out.bytes[3 * i + c];
            const unsigned bg = background.bytes[3 * i + c];
            // Adding 127 rounds to nearest. With fg 200, bg 100 and m 128 the sum is 38300, and
            // 38427 / 255 gives 150. Masks of 0 and 255 return bg and fg unchanged.
            out.bytes[3 * i + c] = uint8_t((fg * m + bg * (255 - m) + 127) / 255);
        }
    }
    return out;
}

Image VirtualBackground(int width, int height) {
    Image out;
    out.width = width;
    out.height = height;
    out.channels = 3;
    out.bytes.resize(size_t(width) * height * 3);
    const float h = float(std::max(height, 1));
    // The layout is in fractions of the size, so the scene scales. The sun's lower edge, at 0.56 +
    // 0.07 = 0.63 of the height, lies just below the horizon and is cut off by the sea.
    const float horizon = 0.62f * h;
    const float sunX = 0.68f * width;
    const float sunY = 0.56f * h;
    const float sunR = 0.07f * h;
    for (int py = 0; py < height; ++py) {
        for (int px = 0; px < width; ++px) {
            const float x = px + 0.5f;
            const float y = py + 0.5f;
            Rgb c;
            if (y < horizon) {
                const float t = y / horizon;
                c = Mix(Rgb{28, 40, 112}, Rgb{196, 92, 122}, std::pow(t, 1.5f));
                // Orange enters only in the lowest 35% of the sky and is complete at the horizon.
                c = Mix(c, Rgb{255, 168, 84}, Clamp01((t - 0.65f) / 0.35f));
                const float d = std::hypot(x - sunX, y - sunY);
                const float glow = 0.55f * std::exp(-d / (0.22f * h));
                c = Mix(c, Rgb{255, 206, 128}, glow);
                // The disc fades in over its outer 1.5 pixels, which smooths the edge.
                if (d < sunR) c = Mix(c, Rgb{255, 238, 178}, Clamp01((sunR - d) / 1.5f));
            } else {
                const float t = (y - horizon) / (h - horizon);
                c = Mix(Rgb{52, 72, 124}, Rgb{12, 26, 62}, t);
                // The reflection widens from 4% of the width at the horizon to about 20% at the
                // bottom.
                const float spread = 0.04f * width * (1.f + 4.f * t);
                const float column = std::exp(-((x - sunX) * (x - sunX)) / (spread * spread));
                // The factor 480 / h keeps the number of ripples down the picture the same at any
                // height. The sine is mapped to 0..1 to serve as a weight.
                const float waves = 0.5f + 0.5f * std::sin(y * 0.9f * 480.f / h + std::sin(x * 0.05f) * 2.f);
                c = Mix(c, Rgb{255, 180, 96}, Clamp01(column * waves * (1.f - 0.6f * t)));
            }
            uint8_t* p = &out.bytes[(size_t(py) * width + px) * 3];
            p[0] = ToByte(c.r);
            p[1] = ToByte(c.g);
            p[2] = ToByte(c.b);
        }
    }
    return out;
}

bool NothingSegmented(const Frame& frame) {
    for (size_t i = 3; i < frame.pixels.size(); i += 4) {
        if (frame.pixels[i] != 0) return false;
    }
    return true;
}

bool WritePng(const std::string& path, const Image& image, std::string* error) {
    return WritePngFile(path, image.width, image.height, image.channels, image.bytes.data(),
                        image.width * image.channels, error);
}

std::vector<int> EvenlySpaced(int frames, int rows) {
    std::vector<int> picks;
    const int k = std::min(frames, rows);
    // With no expected length the constructor gets an empty list here, and Offer then relies on
    // sampling alone.
    if (k <= 0) return picks;
    // One pick would make the divisor k - 1 zero below.
    if (k == 1) return {1};
    // 1 + i * (frames - 1) / (k - 1), rounded to the nearest frame.
    for (int i = 0; i < k; ++i) {
        // Numerator and divisor are doubled so that integers can round. For 30 frames and 10 rows,
        // i = 3 gives (174 + 9) / 18 = 10, so frame 11. As k never exceeds frames, the picks rise
        // strictly, which the binary search in Offer needs.
        const int64_t twice = 2 * int64_t(i) * (frames - 1) + (k - 1);
        picks.push_back(1 + int(twice / (2 * int64_t(k - 1))));
    }
    return picks;
}

ContactSheet::ContactSheet(int maxRows, int expected)
    : maxRows_(maxRows), exactPicks_(EvenlySpaced(expected, maxRows)) {}

ContactSheet::Row ContactSheet::MakeRow(int index, const Frame& frame, const Image& background) {
    // Rounded up, so that no thumbnail exceeds the limit: 1280 gives 8 and 160 pixels, 1000 gives
    // 7 and 142. All three images share the factor and so match in size.
    const int factor = std::max(1, (frame.width + kThumbnailWidth - 1) / kThumbnailWidth);
    Row row;
    row.index = index;
    row.picture = Shrink(PictureOf(frame), factor);
    row.mask = GreyToRgb(Shrink(MaskOf(frame), factor));
    row.composite = Shrink(CompositeOf(frame, background), factor);
    return row;
}

void ContactSheet::Offer(int index, const Frame& frame, const Image& background) {
    // An empty frame leaves offered_ and last_ alone, so it cannot become the sheet's last row.
    if (frame.width <= 0 || frame.height <= 0) return;
    offered_ = index;
    last_ = frame;
    if (std::binary_search(exactPicks_.begin(), exactPicks_.end(), index)) {
        exact_.push_back(MakeRow(index, frame, background));
    }
    // A stride of 4 lets frames 1, 5, 9, ... through. A frame may also be in exact_, where Find
    // looks first.
    if ((index - 1) % stride_ != 0) return;
    sampled_.push_back(MakeRow(index, frame, background));
    if (sampled_.size() > size_t(kSamplesPerRow * maxRows_)) {
        // Keep every second row: frames 1, 1 + 2s, 1 + 4s, ...
        std::vector<Row> kept;
        // With 10 rows, frame 41 brings the 41st sample: 21 rows stay (1, 3, ..., 41) and the
        // stride becomes 2. The survivors fit the new stride, so later samples continue the same
        // series.
        for (size_t i = 0; i < sampled_.size(); i += 2) kept.push_back(std::move(sampled_[i]));
        sampled_.swap(kept);
        stride_ *= 2;
    }
}

const ContactSheet::Row* ContactSheet::Find(int index) const {
    for (const std::vector<Row>* rows : {&exact_, &sampled_}) {
        for (const Row& row : *rows) {
            if (row.index == index) return &row;
        }
    }
    return nullptr;
}

std::vector<int> ContactSheet::Shown() const {
    // What is at hand: the exact picks that came, the sample, the last frame.
    std::vector<int> kept;
    for (const Row& row : exact_) kept.push_back(row.index);
    for (const Row& row : sampled_) kept.push_back(row.index);
    // Puts the last frame within reach of the last pick, and makes sure kept is not empty whenever
    // there are picks to match.
    if (offered_ > 0) kept.push_back(offered_);
    std::sort(kept.begin(), kept.end());
    std::vector<int> shown;
    for (int pick : EvenlySpaced(offered_, maxRows_)) {
        // The nearest frame at hand, the earlier one on a tie.
        const auto after = std::lower_bound(kept.begin(), kept.end(), pick);
        int nearest = after == kept.end() ? kept.back() : *after;
        // After 100 frames sampled at stride 4, pick 12 lies between 9 and 13 and takes 13; pick
        // 23 is 2 away from both 21 and 25 and takes 21.
        if (after != kept.begin() && (after == kept.end() || pick - *(after - 1) <= *after - pick)) {
            nearest = *(after - 1);
        }
        // Neighbouring picks can land on the same frame; it is shown once, so the sheet may have
        // fewer rows than picks.
        if (shown.empty() || shown.back() < nearest) shown.push_back(nearest);
    }
    return shown;
}

Image ContactSheet::Compose() const {
    std::vector<Row> made;  // the last frame's row, made only now
    // rows points into made, so made must not reallocate. One slot is enough: only the last frame
    // can lack a stored row.
    made.reserve(1);
    std::vector<const Row*> rows;
    for (int index : Shown()) {
        const Row* row = Find(index);
        if (!row) {
            // Offer keeps no background, so one is drawn again at the last frame's size.
            made.push_back(MakeRow(index, last_, VirtualBackground(last_.width, last_.height)));
            row = &made.back();
        }
        rows.push_back(row);
    }
    Image sheet;
    if (rows.empty()) return sheet;
    // Cells take the largest thumbnail, so frames of different sizes fit; the uncovered part stays
    // grey.
    int cellW = 0, cellH = 0;
    for (const Row* row : rows) {
        cellW = std::max(cellW, row->picture.width);
        cellH = std::max(cellH, row->picture.height);
    }
    // Three cells with a gap on every side: 160 pixel cells give 480 + 16 = 496.
    sheet.width = 3 * cellW + 4 * kGap;
    sheet.height = int(rows.size()) * cellH + int(rows.size() + 1) * kGap;
    sheet.channels = 3;
    sheet.bytes.assign(size_t(sheet.width) * sheet.height * 3, kSheetGrey);
    int top = kGap;
    for (const Row* row : rows) {
        Paste(row->picture, kGap, top, &sheet);
        Paste(row->mask, 2 * kGap + cellW, top, &sheet);
        Paste(row->composite, 3 * kGap + 2 * cellW, top, &sheet);
        top += cellH + kGap;
    }
    return sheet;
}

}  // namespace demo
