// The frame step: SDK call order on every path, and the conversion of every
// image geometry into packed pixels and a mask (or EVENT_NO_IMAGE).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../src/capture/camera.h"
#include "fake_sdk.h"

namespace {

using Journal = std::vector<std::string>;

// Opens a session before each test and notes the journal's length in mark, so that Step returns
// just the entries added since. A test that runs several steps moves mark itself.
class FrameStep : public ::testing::Test {
protected:
    void SetUp() override {
        fake::InstallJournalLogHook();
        ASSERT_TRUE(camera.InitSession());
        mark = sdk.Journal().size();
    }
    // What the frame step did, after the session setup.
    Journal Step() {
        const Journal all = sdk.Journal();
        return Journal(all.begin() + long(mark), all.end());
    }
    void TearDown() override {
        // The session and its sense manager are rightly alive until this call, so the leak check
        // has to follow it.
        camera.CloseSession();
        EXPECT_EQ(sdk.Alive(), fake::Live{}) << "an SDK object was not given back";
    }
    fake::Sdk sdk;
    fake::Sink sink;
    // Declared after sdk and sink, so it is destroyed before them and can still reach both while
    // it goes.
    Vantu camera{&sink};
    size_t mark = 0;
};

// These entries follow the fake's own format, in which flags, timeouts and access modes are
// decimal and identifiers and formats are hexadecimal. A change in either place must be made in
// both.
const std::string kAcquire = "AcquireFrame(0,-1)";
const std::string kModule = "QueryModule(0x31494753)";
const std::string kInterface = "QueryInterface(0x31494753)";
const std::string kAccess = "AcquireAccess(3,0x10002,0)";

TEST_F(FrameStep, EachFailureReleasesWhatItHoldsBeforeTheEvent) {
    // Each row fails one stage later than the row before. The frame is given back as soon as the
    // image has been asked for, before QueryInfo, and a refused access is still followed by
    // ReleaseAccess. The event comes last in every row, when nothing is held any more.
    const struct {
        fake::Fail fail;
        Journal journal;
    } cases[] = {
        {fake::Fail::kAcquireFrame, {kAcquire, "event 0x1003 (0,0)"}},
        {fake::Fail::kNoModule, {kAcquire, kModule, "ReleaseFrame", "event 0x1002 (0,0)"}},
        {fake::Fail::kNoSegmentation,
         {kAcquire, kModule, kInterface, "ReleaseFrame", "event 0x1002 (0,0)"}},
        {fake::Fail::kNoImage,
         {kAcquire, kModule, kInterface, "AcquireSegmentedImage", "ReleaseFrame", "event 0x1002 (0,0)"}},
        {fake::Fail::kAccess,
         {kAcquire, kModule, kInterface, "AcquireSegmentedImage", "ReleaseFrame", "QueryInfo", kAccess,
          "ReleaseAccess", "Image::Release", "event 0x1002 (0,0)"}},
    };
    sdk.Serve(fake::PatternImage(4, 2, 16, [](int, int) { return uint8_t(9); }));
    for (const auto& c : cases) {
        sdk.FailAt(c.fail);
        // Every row runs in the same session, so the mark moves on to leave out the entries of
        // earlier rows.
        mark = sdk.Journal().size();
        EXPECT_FALSE(camera.CaptureFrame());
        EXPECT_EQ(Step(), c.journal);
        fake::Live live = sdk.Alive();
        EXPECT_EQ(live.heldFrames, 0);
        EXPECT_EQ(live.images, 0);
        EXPECT_EQ(live.openAccesses, 0);
    }
}

TEST_F(FrameStep, DeliversAfterGivingTheImageBackAndFreesNothingEarly) {
    sdk.Serve(fake::PatternImage(3, 2, 12, [](int x, int y) { return uint8_t(x + y); }));
    EXPECT_TRUE(camera.CaptureFrame());
    // The event is the last entry, after Image::Release, so what it delivers must not depend on
    // the image still being held. It lacks "(0,0)" because its parameters carry pointers.
    EXPECT_EQ(Step(), (Journal{kAcquire, kModule, kInterface, "AcquireSegmentedImage", "ReleaseFrame",
                               "QueryInfo", kAccess, "ReleaseAccess", "Image::Release", "event 0x1001"}));
    const auto frames = sink.Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].sender, static_cast<IVantu*>(&camera));
    EXPECT_EQ(frames[0].info.kind, 8);
}

struct Geometry {
    const char* name;
    fake::Image image;
    bool delivered;
};

// Changes the description after PatternImage has built the bytes. This allows sizes that could not
// be built directly: a real image of 46341 x 46341 pixels would need about 8.6 GB.
fake::Image With(fake::Image image, void (*change)(fake::Image&)) {
    change(image);
    return image;
}

uint8_t Zero(int, int) { return 0; }
// Zero at the first pixel, so the 1 x 1 image made with it has nothing segmented and expects a
// mask of 255. The largest result in the table is 63 * 3 + 8 * 5 = 229, so no value wraps.
uint8_t Ramp(int x, int y) { return uint8_t(x * 3 + y * 5); }
uint8_t OnlyOne(int x, int y) { return x == 2 && y == 1 ? 200 : 0; }

class FrameGeometry : public ::testing::TestWithParam<Geometry> {};

// Works out the expected pixels and mask from the served image by plain loops, then compares byte
// by byte. The session is closed first, so the leak check covers refused images as well.
TEST_P(FrameGeometry, PacksPixelsAndBuildsTheMask) {
    fake::InstallJournalLogHook();
    fake::Sdk sdk;
    fake::Sink sink;
    Vantu camera(&sink);
    ASSERT_TRUE(camera.InitSession());
    const fake::Image& image = GetParam().image;
    sdk.Serve(image);

    EXPECT_EQ(camera.CaptureFrame(), GetParam().delivered);
    camera.CloseSession();
    EXPECT_EQ(sdk.Alive(), fake::Live{});
    // A refused image gives one EVENT_NO_IMAGE and no frame. The return also keeps the loops below
    // from indexing the small buffer with the false sizes.
    if (!GetParam().delivered) {
        EXPECT_EQ(sink.Codes(), std::vector<int32_t>{EVENT_NO_IMAGE});
        return;
    }
    ASSERT_EQ(sink.Codes(), std::vector<int32_t>{EVENT_FRAME});
    const fake::Frame frame = sink.Frames().at(0);
    const int32_t w = image.width, h = image.height;
    EXPECT_EQ(frame.info.kind, 8);
    EXPECT_EQ(frame.info.width, w);
    EXPECT_EQ(frame.info.height, h);
    EXPECT_EQ(frame.info.size, w * h * 4);
    ASSERT_EQ(frame.pixels.size(), size_t(w) * size_t(h) * 4);
    ASSERT_EQ(frame.mask.size(), size_t(w) * size_t(h));

    bool anySegmented = false;
    // Needs a pass of its own, because a single non-zero fourth byte anywhere changes the expected
    // mask of every pixel, including earlier ones.
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = image.bytes.data() + image.offset + size_t(y) * size_t(image.pitch);
        for (int32_t x = 0; x < w; ++x) anySegmented |= row[4 * x + 3] != 0;
    }
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = image.bytes.data() + image.offset + size_t(y) * size_t(image.pitch);
        for (int32_t x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                // The delivered rows are packed while the source rows are pitch bytes apart. In
                // the 15-wide image with pitch 64, pixel (2,1) is at byte (15 + 2) * 4 = 68 here
                // and at 64 + 8 = 72 in the source.
                ASSERT_EQ(frame.pixels[(size_t(y) * w + x) * 4 + c], row[4 * x + c])
                    << "pixel " << x << "," << y << " byte " << c;
            }
            // With something segmented the mask repeats the fourth byte, zeros included; with
            // nothing segmented it is 255 throughout. The OnlyOne image thus expects one 200 and
            // eleven zeros.
            ASSERT_EQ(frame.mask[size_t(y) * w + x], anySegmented ? row[4 * x + 3] : 255)
                << "mask " << x << "," << y;
        }
    }
}

// The zero-sized images have no bytes, so they too are served with a null plane and must still be
// delivered, whereas the 2 x 2 image with a null plane is refused. 46341 is the smallest side
// whose square exceeds INT32_MAX. With both sides at INT32_MAX, width * height * 4 exceeds even a
// signed 64-bit integer. A pitch of 15 is one byte short of the 4 * 4 = 16 that a row needs.
INSTANTIATE_TEST_SUITE_P(
    Images, FrameGeometry,
    ::testing::Values(
        Geometry{"OneByOne", fake::PatternImage(1, 1, 4, Ramp), true},
        Geometry{"Width3Packed", fake::PatternImage(3, 4, 12, Ramp), true},
        Geometry{"Width15Padded", fake::PatternImage(15, 3, 64, Ramp), true},
        Geometry{"Width17Padded", fake::PatternImage(17, 5, 17 * 4 + 12, Ramp), true},
        Geometry{"Width33OddPitch", fake::PatternImage(33, 3, 33 * 4 + 3, Ramp), true},
        Geometry{"Width1MisalignedPlane", fake::PatternImage(1, 7, 5, Ramp, 1), true},
        Geometry{"Width64MisalignedPlane", fake::PatternImage(64, 9, 64 * 4 + 16, Ramp, 3), true},
        Geometry{"NothingSegmentedGivesAll255", fake::PatternImage(5, 3, 32, Zero), true},
        Geometry{"SingleNonZeroKeepsZeros", fake::PatternImage(4, 3, 16, OnlyOne), true},
        Geometry{"WidthZero", fake::PatternImage(0, 5, 0, Zero), true},
        Geometry{"HeightZero", fake::PatternImage(6, 0, 24, Zero), true},
        Geometry{"NegativeWidth", With(fake::PatternImage(2, 2, 8, Ramp), [](fake::Image& i) { i.width = -2; }),
                 false},
        Geometry{"NegativeHeight",
                 With(fake::PatternImage(2, 2, 8, Ramp), [](fake::Image& i) { i.height = -1; }), false},
        Geometry{"SizeOverflowsInt32",
                 With(fake::PatternImage(1, 1, 4, Ramp),
                      [](fake::Image& i) { i.width = i.height = 46341; i.pitch = 46341 * 4; }),
                 false},
        Geometry{"SidesAtInt32Max",
                 With(fake::PatternImage(1, 1, 4, Ramp),
                      [](fake::Image& i) { i.width = i.height = i.pitch = INT32_MAX; }),
                 false},
        Geometry{"NullPlane", With(fake::PatternImage(2, 2, 8, Ramp), [](fake::Image& i) { i.nullPlane = true; }),
                 false},
        Geometry{"PitchShorterThanRow",
                 With(fake::PatternImage(4, 2, 16, Ramp), [](fake::Image& i) { i.pitch = 15; }), false},
        Geometry{"NegativePitch",
                 With(fake::PatternImage(4, 2, 16, Ramp), [](fake::Image& i) { i.pitch = -16; }), false}),
    [](const ::testing::TestParamInfo<Geometry>& info) { return std::string(info.param.name); });

TEST(FrameStepZeroSize, StillDeliversWithAnEmptyMask) {
    fake::InstallJournalLogHook();
    fake::Sdk sdk;
    fake::Sink sink;
    Vantu camera(&sink);
    ASSERT_TRUE(camera.InitSession());
    sdk.Serve(fake::PatternImage(0, 0, 0, Zero));
    EXPECT_TRUE(camera.CaptureFrame());
    camera.CloseSession();
    const fake::Frame frame = sink.Frames().at(0);
    EXPECT_EQ(frame.info.size, 0);
    EXPECT_TRUE(frame.mask.empty());
    // Even with size 0 the receiver gets a non-null pixel pointer, so it can form an empty range
    // without a special case.
    EXPECT_NE(frame.info.pixels, nullptr);
}

}  // namespace
