// The OpenNI2 camera's choice of modes among those a device offers, and its
// mapping of depth onto the colour picture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "segmented_frame.h"
#include "stream_modes.h"

namespace {

using vtu_oni::VideoMode;

constexpr int kMm = vtu_oni::kPixelDepth1mm;
constexpr int kTenths = vtu_oni::kPixelDepth100um;
constexpr int kRgb = vtu_oni::kPixelRgb888;
// ChooseModes is expected to pass over these two formats, so a sensor that offers only them has no
// usable mode.
constexpr int kShift = 102;  // SHIFT_9_2
constexpr int kYuv = 201;    // YUV422

// The picks are compared only when `ok` is true and `error` only when it is false, so each row
// leaves the other half empty.
struct ModeCase {
    const char* what;
    std::vector<VideoMode> depth, colour;
    bool ok;
    VideoMode depthPick, colourPick;  // when ok
    const char* error;                // a part of the message when not
};

// The SensorInfo points into `modes` and copies nothing, so the vector must outlive it and must
// not be resized meanwhile.
vtu_oni::SensorInfo Sensor(int type, std::vector<VideoMode>& modes) {
    return {type, int(modes.size()), modes.data()};
}

TEST(StreamModes, PicksVgaAt30WhereOfferedAndTheNearestOtherwise) {
    // A size shared by both streams outranks VGA: in the second row colour gets 320x240, the only
    // depth size, although 640x480 is offered. With no shared size, 800x600 beats 1280x1024
    // because it is nearer 640x480. For the rate, 25 is 5 away from 30 and 60 is 30 away, so 25
    // wins. In the last row the format is accepted, but a width of 0 rules the mode out.
    std::vector<ModeCase> cases = {
        {"VGA at 30 among others",
         {{kMm, 320, 240, 30}, {kMm, 640, 480, 30}, {kMm, 640, 480, 60}, {kTenths, 640, 480, 30}},
         {{kRgb, 1280, 1024, 15}, {kRgb, 640, 480, 30}, {kYuv, 640, 480, 30}},
         true, {kMm, 640, 480, 30}, {kRgb, 640, 480, 30}, ""},
        {"one size for both rather than VGA colour",
         {{kMm, 320, 240, 30}},
         {{kRgb, 640, 480, 30}, {kRgb, 320, 240, 30}},
         true, {kMm, 320, 240, 30}, {kRgb, 320, 240, 30}, ""},
        {"sizes differ when they must; the colour nearest VGA",
         {{kMm, 320, 240, 30}},
         {{kRgb, 1280, 1024, 30}, {kRgb, 800, 600, 30}},
         true, {kMm, 320, 240, 30}, {kRgb, 800, 600, 30}, ""},
        {"the rate nearest 30",
         {{kMm, 640, 480, 60}, {kMm, 640, 480, 25}},
         {{kRgb, 640, 480, 60}, {kRgb, 640, 480, 25}},
         true, {kMm, 640, 480, 25}, {kRgb, 640, 480, 25}, ""},
        {"tenths of millimetres when that is all",
         {{kTenths, 640, 480, 30}, {kShift, 640, 480, 30}},
         {{kRgb, 640, 480, 30}},
         true, {kTenths, 640, 480, 30}, {kRgb, 640, 480, 30}, ""},
        {"no depth format it takes", {{kShift, 640, 480, 30}}, {{kRgb, 640, 480, 30}}, false, {}, {},
         "no depth mode the camera can serve"},
        {"no colour format it takes", {{kMm, 640, 480, 30}}, {{kYuv, 640, 480, 30}}, false, {}, {},
         "no colour mode the camera can serve"},
        {"modes of no size", {{kMm, 0, 480, 30}}, {{kRgb, 640, 480, 30}}, false, {}, {},
         "no depth mode"},
    };
    for (ModeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const vtu_oni::SensorInfo depth = Sensor(vtu_oni::kSensorDepth, c.depth);
        const vtu_oni::SensorInfo colour = Sensor(vtu_oni::kSensorColor, c.colour);
        vtu_oni::ModeChoice choice;
        std::string error;
        ASSERT_EQ(vtu_oni::ChooseModes(&depth, &colour, &choice, &error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(vtu_oni::Describe(choice.depth), vtu_oni::Describe(c.depthPick));
            EXPECT_EQ(vtu_oni::Describe(choice.colour), vtu_oni::Describe(c.colourPick));
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

TEST(StreamModes, ADeviceWithoutOneOfTheStreamsIsNamed) {
    std::vector<VideoMode> modes = {{kMm, 640, 480, 30}};
    const vtu_oni::SensorInfo depth = Sensor(vtu_oni::kSensorDepth, modes);
    vtu_oni::ModeChoice choice;
    std::string error;
    EXPECT_FALSE(vtu_oni::ChooseModes(&depth, nullptr, &choice, &error));
    EXPECT_NE(error.find("no colour stream (depth only)"), std::string::npos) << error;
    // The depth sensor now fills the colour slot, yet the null pointer has to decide the message,
    // not the formats in the other slot.
    EXPECT_FALSE(vtu_oni::ChooseModes(nullptr, &depth, &choice, &error));
    EXPECT_NE(error.find("no depth stream (colour only)"), std::string::npos) << error;
}

// A depth frame of `width` x `height` whose pixel (x, y) is 100 * y + x,
// rows `stride` bytes apart.
struct DepthFrame {
    // `frame.data` points into this vector, so the DepthFrame must stay alive while its frame is
    // used.
    std::vector<uint8_t> bytes;
    vtu_oni::Frame frame{};
    DepthFrame(int width, int height, int stride, int format) {
        // The filler makes a misread of the padding visible. With 3 pixels in a stride of 8, row 1
        // starts at byte 8; a reader that ignored the stride would take bytes 6 and 7 and get
        // 0xEEEE, 61166, instead of 100.
        bytes.assign(size_t(stride) * height, 0xEE);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint16_t value = uint16_t(100 * y + x);
                std::memcpy(&bytes[size_t(y) * stride + 2 * x], &value, 2);
            }
        }
        frame.dataSize = int(bytes.size());
        frame.data = bytes.data();
        frame.sensorType = vtu_oni::kSensorDepth;
        frame.width = width;
        frame.height = height;
        frame.videoMode = {format, width, height, 30};
        frame.stride = stride;
    }
};

TEST(DepthMapping, ScalesToTheColourSizeAndTakesMillimetres) {
    struct Case {
        const char* what;
        int width, height, stride, format, toWidth, toHeight;
        std::vector<uint16_t> expected;
    };
    // Scaling picks a source pixel rather than averaging: halving 4x2 to 2x1 takes columns 0 and 2
    // of row 0. Tenths are divided by ten, so 0, 1 and 2 all give 0, and 100 and 101 both give 10.
    const Case cases[] = {
        {"same size, rows padded", 3, 2, 8, kMm, 3, 2, {0, 1, 2, 100, 101, 102}},
        {"half size doubled", 2, 2, 4, kMm, 4, 4, {0, 0, 1, 1, 0, 0, 1, 1, 100, 100, 101, 101, 100, 100, 101, 101}},
        {"double size halved", 4, 2, 8, kMm, 2, 1, {0, 2}},
        {"tenths to millimetres", 3, 1, 6, kTenths, 3, 1, {0, 0, 0}},
        {"tenths, further in", 2, 2, 4, kTenths, 2, 2, {0, 0, 10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DepthFrame depth(c.width, c.height, c.stride, c.format);
        std::string error;
        ASSERT_TRUE(vtu_oni::CheckFrame(depth.frame, &error)) << error;
        // No expected value is 0xFFFF, so a pixel that MapDepth left unwritten fails the
        // comparison.
        std::vector<uint16_t> out(size_t(c.toWidth) * c.toHeight, 0xFFFF);
        vtu_oni::MapDepth(depth.frame, c.toWidth, c.toHeight, out.data());
        EXPECT_EQ(out, c.expected);
    }
}

TEST(DepthMapping, AFrameThatDoesNotHoldItsPixelsIsRefused) {
    struct Case {
        const char* what;
        int width, height, stride, dataSize;
    };
    // A 4x4 frame with a stride of 8 needs 32 bytes, so 31 is one short; a stride of 6 cannot hold
    // four 2-byte pixels however much data follows. The last row's sizes agree with one another,
    // so only an upper limit on the dimensions can refuse it.
    const Case cases[] = {
        {"data short by a byte", 4, 4, 8, 31},
        {"stride below a row", 4, 4, 6, 64},
        {"no width", 0, 4, 8, 64},
        {"beyond any sensor", 100000, 1, 200000, 200000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the header is altered below; the buffer keeps its 32 bytes. CheckFrame has to
        // decide from the fields, as reading the pixels they claim could run past the end.
        DepthFrame depth(4, 4, 8, kMm);
        depth.frame.width = c.width;
        depth.frame.height = c.height;
        depth.frame.stride = c.stride;
        depth.frame.dataSize = c.dataSize;
        std::string error;
        EXPECT_FALSE(vtu_oni::CheckFrame(depth.frame, &error));
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
