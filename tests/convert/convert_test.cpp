// The conversion kernel against a byte-by-byte expectation: every geometry of
// the table (widths around the 16-pixel block, padded and odd pitches,
// misaligned planes and destinations), at every height up to the table's,
// with fourth bytes that are mixed, all zero, or non-zero in one pixel only.
// Bytes around the destinations must stay untouched, and each source plane
// ends where its last row ends, so that an over-read shows under ASan. Then
// the block copy the frame step uses for the mask, on the same terms, and
// which of the kernel's paths the build compiled.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../../src/capture/frame_convert.h"

namespace {

using Kernel = bool (*)(const uint8_t*, size_t, size_t, size_t, uint8_t*, uint8_t*);

struct Geometry {
    size_t width;
    size_t maxHeight;
    size_t pitch;
    size_t planeOffset;   // the plane starts this many bytes past an aligned address
    size_t pixelsOffset;  // likewise the packed pixels
    size_t maskOffset;    // and the mask
};

const Geometry kGeometries[] = {
    {1, 3, 4, 0, 0, 0},
    {1, 4, 5, 1, 3, 1},
    {3, 4, 12, 0, 0, 0},
    {3, 3, 3 * 4 + 2, 2, 1, 7},
    {15, 3, 15 * 4 + 4, 1, 3, 2},
    {16, 3, 16 * 4, 0, 0, 0},
    {16, 2, 16 * 4 + 1, 3, 2, 5},
    {17, 3, 17 * 4 + 3, 2, 1, 0},
    {17, 2, 17 * 4 + 16, 0, 8, 15},
    {31, 2, 31 * 4 + 7, 5, 4, 3},
    {33, 5, 33 * 4, 0, 0, 0},
    {33, 3, 33 * 4 + 1, 3, 2, 9},
    {640, 2, 640 * 4, 0, 0, 0},
    {640, 3, 640 * 4 + 12, 1, 5, 1},
    {641, 2, 641 * 4 + 64, 3, 0, 6},
    {1283, 2, 1283 * 4 + 7, 7, 3, 11},
    {5, 3, 200, 0, 5, 0},
};

enum class Fourth { kMixed, kNone, kOnlyFirst, kOnlyLast, kOnlyEndOfFirstRow };

const char* Name(Fourth f) {
    switch (f) {
        case Fourth::kMixed: return "mixed";
        case Fourth::kNone: return "none";
        case Fourth::kOnlyFirst: return "only the first pixel";
        case Fourth::kOnlyLast: return "only the last pixel";
        case Fourth::kOnlyEndOfFirstRow: return "only the end of the first row";
    }
    return "?";
}

// Fourth byte of pixel (x, y) of a width x height image.
uint8_t FourthByte(Fourth f, size_t x, size_t y, size_t width, size_t height) {
    switch (f) {
        case Fourth::kMixed: return uint8_t((x * 37 + y * 101) % 7 == 0 ? 0 : x * 37 + y * 101);
        case Fourth::kNone: return 0;
        case Fourth::kOnlyFirst: return x == 0 && y == 0 ? 0x80 : 0;
        case Fourth::kOnlyLast: return x == width - 1 && y == height - 1 ? 1 : 0;
        case Fourth::kOnlyEndOfFirstRow: return x == width - 1 && y == 0 ? 0xFF : 0;
    }
    return 0;
}

constexpr uint8_t kPadding = 0xEE;  // row padding of the source: never copied or gathered
constexpr uint8_t kGuard = 0x5A;    // around the destinations: never written
constexpr size_t kGuardBytes = 64;

// A destination with guard bytes before and after the `bytes` the kernel may
// write, starting `offset` bytes past an aligned address.
struct Destination {
    Destination(size_t bytes, size_t offset)
        : storage(kGuardBytes + offset + bytes + kGuardBytes, kGuard),
          begin(kGuardBytes + offset),
          size(bytes) {}
    uint8_t* data() { return storage.data() + begin; }
    // Whether every byte outside the writable range still holds the guard.
    bool GuardsIntact() const {
        for (size_t i = 0; i < storage.size(); ++i) {
            if ((i < begin || i >= begin + size) && storage[i] != kGuard) return false;
        }
        return true;
    }
    std::vector<uint8_t> Written() const {
        return std::vector<uint8_t>(storage.begin() + long(begin), storage.begin() + long(begin + size));
    }
    std::vector<uint8_t> storage;
    size_t begin;
    size_t size;
};

void Check(Kernel kernel, const Geometry& g, size_t height, Fourth fourth) {
    const size_t width = g.width;
    // The plane ends exactly with the last row's pixels, without padding.
    std::vector<uint8_t> plane(g.planeOffset + (height - 1) * g.pitch + width * 4, kPadding);
    std::vector<uint8_t> pixels, mask;
    bool any = false;
    for (size_t y = 0; y < height; ++y) {
        uint8_t* row = plane.data() + g.planeOffset + y * g.pitch;
        for (size_t x = 0; x < width; ++x) {
            for (size_t c = 0; c < 3; ++c) row[4 * x + c] = uint8_t((x * 4 + c) * 73 + y * 29 + 0x91);
            row[4 * x + 3] = FourthByte(fourth, x, y, width, height);
            any |= row[4 * x + 3] != 0;
            pixels.insert(pixels.end(), row + 4 * x, row + 4 * x + 4);
            mask.push_back(row[4 * x + 3]);
        }
    }
    Destination pixelsOut(width * height * 4, g.pixelsOffset);
    Destination maskOut(width * height, g.maskOffset);

    const bool result = kernel(plane.data() + g.planeOffset, g.pitch, width, height,
                               pixelsOut.data(), maskOut.data());

    EXPECT_EQ(result, any);
    EXPECT_EQ(pixelsOut.Written(), pixels);
    EXPECT_EQ(maskOut.Written(), mask);
    EXPECT_TRUE(pixelsOut.GuardsIntact()) << "written outside the pixels";
    EXPECT_TRUE(maskOut.GuardsIntact()) << "written outside the mask";
}

class Convert : public ::testing::TestWithParam<Kernel> {};

TEST_P(Convert, MatchesTheByteByByteExpectation) {
    const Fourth patterns[] = {Fourth::kMixed, Fourth::kNone, Fourth::kOnlyFirst, Fourth::kOnlyLast,
                               Fourth::kOnlyEndOfFirstRow};
    for (const Geometry& g : kGeometries) {
        for (size_t height = 1; height <= g.maxHeight; ++height) {
            for (Fourth fourth : patterns) {
                SCOPED_TRACE("width " + std::to_string(g.width) + " height " + std::to_string(height) +
                             " pitch " + std::to_string(g.pitch) + " offsets " +
                             std::to_string(g.planeOffset) + "/" + std::to_string(g.pixelsOffset) + "/" +
                             std::to_string(g.maskOffset) + ", fourth bytes: " + Name(fourth));
                Check(GetParam(), g, height, fourth);
                if (HasFailure()) return;
            }
        }
    }
}

TEST_P(Convert, AnEmptyImageWritesNothing) {
    const uint8_t plane[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const struct {
        size_t width, height;
    } empty[] = {{0, 3}, {2, 0}, {0, 0}};
    for (const auto& e : empty) {
        Destination pixelsOut(0, 1), maskOut(0, 3);
        EXPECT_FALSE(GetParam()(plane, 8, e.width, e.height, pixelsOut.data(), maskOut.data()));
        EXPECT_TRUE(pixelsOut.GuardsIntact());
        EXPECT_TRUE(maskOut.GuardsIntact());
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, Convert,
                         ::testing::Values(&vtu::ConvertSegmentedImage, &vtu::ConvertSegmentedImagePortable),
                         [](const ::testing::TestParamInfo<Kernel>& info) {
                             return std::string(info.index == 0 ? "Shipped" : "Portable");
                         });

// On x86 the shipped kernel is the SSE2 one: SSE2 is the compiler's baseline
// on x86-64, and the build turns it on for the kernel on 32-bit x86.
TEST(ConvertKernel, IsBuiltWithSse2OnX86) {
#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
    EXPECT_TRUE(vtu::ConvertUsesSse2());
#else
    EXPECT_FALSE(vtu::ConvertUsesSse2());
#endif
}

TEST(CopyBytes, CopiesExactlyTheBytesAskedFor) {
    const struct {
        size_t bytes, sourceOffset, destinationOffset;
    } cases[] = {{0, 0, 0},   {1, 3, 5},    {15, 1, 0},   {16, 0, 0},  {17, 2, 9},       {63, 5, 1},
                 {64, 0, 16}, {65, 7, 3},   {100, 1, 14}, {127, 0, 1}, {4096 + 7, 3, 8}, {307200, 0, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bytes) + " bytes, offsets " + std::to_string(c.sourceOffset) + "/" +
                     std::to_string(c.destinationOffset));
        // The source ends with the bytes to copy.
        std::vector<uint8_t> source(c.sourceOffset + c.bytes);
        for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 151 + 7);
        Destination out(c.bytes, c.destinationOffset);
        vtu::CopyBytes(out.data(), source.data() + c.sourceOffset, c.bytes);
        EXPECT_EQ(out.Written(), std::vector<uint8_t>(source.begin() + long(c.sourceOffset), source.end()));
        EXPECT_TRUE(out.GuardsIntact());
    }
}

}  // namespace
