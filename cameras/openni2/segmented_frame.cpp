/*
 * Turns a depth frame and a colour frame into one B, G, R, mask image. Build checks both frames
 * first, since MapDepth and PackPixels read the pixels without checks of their own. Depth is then
 * brought to the colour size, the segmenter writes the mask into alpha_, and PackPixels joins it
 * to the colours. The depth and mask buffers are kept between calls.
 */
#include "segmented_frame.h"

#include <cstring>

#include "stream_modes.h"

namespace vtu_oni {
namespace {

constexpr int kMaxSide = 8192;

// A stride of zero or less is taken to mean rows without padding. Checking, mapping and packing
// share this rule, so they agree on where each row starts.
int RowStride(const Frame& frame, int bytesPerPixel) {
    return frame.stride > 0 ? frame.stride : frame.width * bytesPerPixel;
}

}  // namespace

bool CheckFrame(const Frame& frame, std::string* error) {
    const bool depth = frame.sensorType == kSensorDepth;
    const char* what = depth ? "depth" : "colour";
    if ((depth && !IsDepthFormat(frame.videoMode.pixelFormat)) ||
        (!depth && (frame.sensorType != kSensorColor || !IsColourFormat(frame.videoMode.pixelFormat)))) {
        *error = std::string("a ") + what + " frame came in another format than asked for (" +
                 Describe(frame.videoMode) + ")";
        return false;
    }
    // Bounding both sides keeps the later size arithmetic small.
    if (frame.width <= 0 || frame.height <= 0 || frame.width > kMaxSide || frame.height > kMaxSide) {
        *error = std::string("a ") + what + " frame of " + std::to_string(frame.width) + "x" +
                 std::to_string(frame.height) + " pixels";
        return false;
    }
    const int bytesPerPixel = depth ? 2 : 3;
    const int64_t stride = RowStride(frame, bytesPerPixel);
    // The last row needs no padding after it: 640x480 colour with a stride of 2048 needs 2048 *
    // 479 + 1920 = 982912 bytes. 64-bit arithmetic keeps a large stride from overflowing.
    const int64_t needed = stride * (frame.height - 1) + int64_t(frame.width) * bytesPerPixel;
    if (!frame.data || stride < int64_t(frame.width) * bytesPerPixel || frame.dataSize < needed) {
        *error = std::string("a ") + what + " frame holds fewer bytes than its size needs";
        return false;
    }
    return true;
}

void MapDepth(const Frame& depth, int width, int height, uint16_t* out) {
    const int stride = RowStride(depth, 2);
    const auto* base = static_cast<const uint8_t*>(depth.data);
    const bool tenths = depth.videoMode.pixelFormat == kPixelDepth100um;
    // Same size and already in millimetres: rows are copied as they are, one by one because the
    // source may be padded while the target is packed.
    if (depth.width == width && depth.height == height && !tenths) {
        for (int y = 0; y < height; ++y) {
            std::memcpy(out + size_t(y) * size_t(width), base + size_t(y) * size_t(stride), size_t(width) * 2);
        }
        return;
    }
    // The source column of each target column, worked out once.
    std::vector<int> columns(static_cast<size_t>(width));
    // Rounding down keeps the column inside the source: from 320 to 640 wide, x = 5 reads column 2
    // and x = 639 reads column 319.
    for (int x = 0; x < width; ++x) columns[size_t(x)] = int(int64_t(x) * depth.width / width);
    for (int y = 0; y < height; ++y) {
        const int sy = int(int64_t(y) * depth.height / height);
        const auto* row = reinterpret_cast<const uint16_t*>(base + size_t(sy) * size_t(stride));
        uint16_t* target = out + size_t(y) * size_t(width);
        if (tenths) {
            // Tenths are cut, not rounded: 12345 becomes 1234 mm. A reading of 0 stays 0.
            for (int x = 0; x < width; ++x) target[x] = uint16_t(row[columns[size_t(x)]] / 10);
        } else {
            for (int x = 0; x < width; ++x) target[x] = row[columns[size_t(x)]];
        }
    }
}

// The mask is packed at the colour width, while source rows follow the frame's stride and target
// rows `pitch`.
void PackPixels(const Frame& colour, const uint8_t* alpha, uint8_t* out, size_t pitch) {
    const int stride = RowStride(colour, 3);
    const auto* base = static_cast<const uint8_t*>(colour.data);
    for (int y = 0; y < colour.height; ++y) {
        const uint8_t* rgb = base + size_t(y) * size_t(stride);
        const uint8_t* a = alpha + size_t(y) * size_t(colour.width);
        uint8_t* target = out + size_t(y) * pitch;
        for (int x = 0; x < colour.width; ++x) {
            target[4 * x + 0] = rgb[3 * x + 2];
            target[4 * x + 1] = rgb[3 * x + 1];
            target[4 * x + 2] = rgb[3 * x + 0];
            target[4 * x + 3] = a[x];
        }
    }
}

bool SegmentedFrameBuilder::Build(const Frame& depth, const Frame& colour, std::vector<uint8_t>* pixels,
                                  std::string* error) noexcept {
    try {
        // Stops at the first unusable frame, before *pixels is touched.
        if (!CheckFrame(depth, error) || !CheckFrame(colour, error)) return false;
        const int width = colour.width;
        const int height = colour.height;
        const size_t count = size_t(width) * size_t(height);
        depth_.resize(count);
        alpha_.resize(count);
        pixels->resize(count * 4);
        MapDepth(depth, width, height, depth_.data());
        vtu_seg::Input input;
        input.width = width;
        input.height = height;
        input.depth = depth_.data();
        input.depthStride = size_t(width) * 2;
        input.color = static_cast<const uint8_t*>(colour.data);
        input.colorStride = size_t(RowStride(colour, 3));
        // The return value is not needed: without a person the mask is all 0, and the colours are
        // still delivered.
        segmenter_.Segment(input, alpha_.data(), size_t(width));
        PackPixels(colour, alpha_.data(), pixels->data(), size_t(width) * 4);
        return true;
    } catch (...) {
        *error = "no memory for a frame";
        return false;
    }
}

}  // namespace vtu_oni
