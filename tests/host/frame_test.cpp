// The frame step as a host sees it, one scripted image after another: what
// each frame delivers, and that every frame, image and access the runtime
// handed out came back.
#include "host_support.h"

namespace host {
namespace {

using vtu_fault::Fill;

struct FrameCase {
    const char* name;
    const char* script;
    int32_t code;  // the event every step raises
    // EVENT_FRAME: the image the runtime serves.
    int32_t width;
    int32_t height;
    Fill fill;
    int64_t single;
    // Whether each step gets an image from the runtime.
    bool servesImage;
};

const FrameCase kFrameCases[] = {
    {"Pattern", "width=7 height=5", EVENT_FRAME, 7, 5, Fill::kPattern, 0, true},
    {"NoFourthByteSet", "width=6 height=4 fill=zero_alpha", EVENT_FRAME, 6, 4, Fill::kZeroAlpha, 0, true},
    {"OneFourthByteSet", "width=5 height=4 fill=single single=19", EVENT_FRAME, 5, 4, Fill::kSingle, 19, true},
    {"WidePitch", "width=5 height=3 pitch=28", EVENT_FRAME, 5, 3, Fill::kPattern, 0, true},
    {"WidePitchNoFourthByteSet", "width=3 height=4 pitch=20 fill=zero_alpha", EVENT_FRAME, 3, 4,
     Fill::kZeroAlpha, 0, true},
    {"Vga", "width=640 height=480", EVENT_FRAME, 640, 480, Fill::kPattern, 0, true},
    {"ZeroWidth", "width=0 height=4", EVENT_FRAME, 0, 4, Fill::kPattern, 0, true},
    {"ZeroHeight", "width=4 height=0", EVENT_FRAME, 4, 0, Fill::kPattern, 0, true},

    {"NoModule", "module=none", EVENT_NO_IMAGE, 0, 0, Fill::kPattern, 0, false},
    {"NoSegmentationInterface", "seg=none", EVENT_NO_IMAGE, 0, 0, Fill::kPattern, 0, false},
    {"NoImage", "image=none", EVENT_NO_IMAGE, 0, 0, Fill::kPattern, 0, false},
    {"AccessRefused", "access=refuse", EVENT_NO_IMAGE, 0, 0, Fill::kPattern, 0, true},
    {"NegativeWidth", "width=-3 height=4", EVENT_NO_IMAGE, 0, 0, Fill::kPattern, 0, true},
    {"NegativeHeight", "width=4 height=-1", EVENT_NO_IMAGE, 0, 0, Fill::kPattern, 0, true},
    {"ByteSizeOverflows", "width=40000 height=20000", EVENT_NO_IMAGE, 0, 0, Fill::kPattern, 0, true},
    {"PixelCountWraps", "width=65536 height=65536", EVENT_NO_IMAGE, 0, 0, Fill::kPattern, 0, true},
#if defined(__i386__) || defined(_M_IX86)
    // Representable (2,116,000,000 bytes) but more than a 32-bit process can
    // allocate: the buffers cannot be had, and the step refuses the image.
    {"BuffersCannotBeAllocated", "width=23000 height=23000", EVENT_NO_IMAGE, 0, 0, Fill::kPattern, 0, true},
#endif
    {"NullPlane", "width=4 height=2 plane=null", EVENT_NO_IMAGE, 0, 0, Fill::kPattern, 0, true},
    {"PitchShorterThanARow", "width=4 height=2 pitch=12", EVENT_NO_IMAGE, 0, 0, Fill::kPattern, 0, true},

    {"FrameWaitFails", "acquire=fail", EVENT_CAMERA_ERROR, 0, 0, Fill::kPattern, 0, false},
};

// The packed pixels and the mask a frame of this case must carry.
void ExpectedFrame(const FrameCase& p, std::vector<uint8_t>* pixels, std::vector<uint8_t>* mask) {
    pixels->clear();
    mask->clear();
    bool anySegmented = false;
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                pixels->push_back(vtu_fault::FaultPixelByte(p.fill, p.single, p.width, x, y, c));
            }
            mask->push_back(pixels->back());
            anySegmented = anySegmented || pixels->back() != 0;
        }
    }
    if (!anySegmented) mask->assign(mask->size(), 255);
}

// The index of the first byte where `actual` and `expected` differ, or -1.
int64_t FirstDifference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
    if (actual.size() != expected.size()) return static_cast<int64_t>(std::min(actual.size(), expected.size()));
    for (size_t i = 0; i < actual.size(); ++i) {
        if (actual[i] != expected[i]) return static_cast<int64_t>(i);
    }
    return -1;
}

class FrameStep : public FaultTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameStep, EveryStepRaisesItsEventAndGivesEverythingBack) {
    const FrameCase& p = GetParam();
    Configure(p.script);
    RecordingSink sink;
    Camera camera = MakeCamera(&sink);
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(sink.WaitForCount(3));
    camera->Stop();

    const VtuFaultCounters c = ReadFaultCounters();
    const std::vector<Event> events = sink.Events();
    // One event for every frame step, whatever it found.
    EXPECT_EQ(events.size(), static_cast<size_t>(c.acquireFrameCalls));
    EXPECT_EQ(c.sessionsCreated, 1);
    ExpectAllReleased(c);
    const int32_t steps = static_cast<int32_t>(events.size());
    EXPECT_EQ(c.framesAcquired, p.code == EVENT_CAMERA_ERROR ? 0 : steps);
    EXPECT_EQ(c.imagesCreated, p.servesImage ? steps : 0);
    // Nothing of this is ever logged.
    EXPECT_TRUE(log_.Lines().empty());

    std::vector<uint8_t> pixels, mask;
    ExpectedFrame(p, &pixels, &mask);
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        const Event& e = events[i];
        EXPECT_EQ(e.sender, camera.get());
        EXPECT_NE(e.thread, std::this_thread::get_id());
        ASSERT_EQ(e.code, p.code);
        if (p.code != EVENT_FRAME) {
            EXPECT_EQ(e.param1, 0);
            EXPECT_EQ(e.param2, 0);
            continue;
        }
        ASSERT_NE(e.param1, 0);
        ASSERT_FALSE(e.maskNull);
        EXPECT_EQ(e.kind, 8);
        EXPECT_EQ(e.width, p.width);
        EXPECT_EQ(e.height, p.height);
        EXPECT_EQ(e.size, p.width * p.height * 4);
        if (e.size > 0) {
            EXPECT_FALSE(e.pixelsNull);
        }
        EXPECT_EQ(FirstDifference(e.pixels, pixels), -1);
        EXPECT_EQ(FirstDifference(e.mask, mask), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, FrameStep, ::testing::ValuesIn(kFrameCases),
                         [](const ::testing::TestParamInfo<FrameCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace host
