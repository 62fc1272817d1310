// Fuzz target for the frame step. The input chooses the image geometry
// (width, height, pitch, plane present or not) and its bytes; the fake SDK
// serves that image, and every run checks the frame step's own contract:
// what cannot be represented or read is refused with EVENT_NO_IMAGE, anything
// else arrives as one EVENT_FRAME with the packed pixels, the size field and
// the mask rule (fourth bytes, or all 255 when none is non-zero), and every
// SDK object is given back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../src/capture/camera.h"
#include "../unit/fake_sdk.h"

namespace {

// Planes larger than this are not built: such inputs only test refusals.
constexpr int64_t kMaxPlaneBytes = 4 << 20;

struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t Byte() {
        if (!size) return 0;
        --size;
        return *data++;
    }
    int32_t Int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | Byte();
        return static_cast<int32_t>(v);
    }
};

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "frame step contract broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const uint8_t mode = in.Byte();
    fake::Image image;
    if (mode & 1) {
        // Any 32-bit geometry, to reach negative sides and overflowing sizes.
        image.width = in.Int32();
        image.height = in.Int32();
        image.pitch = in.Int32();
    } else {
        image.width = int32_t(in.Byte() % 70) - 3;
        image.height = int32_t(in.Byte() % 40) - 3;
        image.pitch = image.width * 4 + int32_t(in.Byte() % 24) - 4;
    }
    image.nullPlane = (mode & 2) != 0;
    image.offset = (mode >> 2) & 3;

    const int64_t w = image.width, h = image.height, pitch = image.pitch;
    const bool empty = w == 0 || h == 0;
    const bool representable = w >= 0 && h >= 0 && w * h <= INT32_MAX / 4 &&
                               (empty || (!image.nullPlane && pitch >= w * 4));
    if (representable && !empty) {
        const int64_t planeBytes = pitch * (h - 1) + w * 4;
        if (planeBytes > kMaxPlaneBytes) return 0;
        // Exactly the bytes the geometry covers, so that ASan sees any read
        // beyond the last row.
        image.bytes.resize(image.offset + size_t(planeBytes));
        for (size_t i = 0; i < image.bytes.size(); ++i) {
            image.bytes[i] = in.size ? in.Byte() : uint8_t(i * 37);
        }
    }

    fake::Sdk sdk;
    fake::Sink sink;
    {
        Vantu camera(&sink);
        if (!camera.InitSession()) Fail("session setup");
        sdk.Serve(image);
        const bool delivered = camera.CaptureFrame();
        camera.CloseSession();
        if (delivered != representable) Fail("delivered a frame it cannot represent, or refused one it can");
    }
    if (!(sdk.Alive() == fake::Live{})) Fail("an SDK object was not given back");

    const std::vector<int32_t> codes = sink.Codes();
    if (codes.size() != 1) Fail("not exactly one event");
    if (!representable) {
        if (codes[0] != EVENT_NO_IMAGE) Fail("refusal without EVENT_NO_IMAGE");
        return 0;
    }
    if (codes[0] != EVENT_FRAME) Fail("no EVENT_FRAME");
    const fake::Frame frame = sink.Frames().at(0);
    if (frame.info.kind != 8 || frame.info.width != w || frame.info.height != h ||
        frame.info.size != w * h * 4) {
        Fail("FrameInfo fields");
    }
    if (frame.mask.size() != size_t(w * h)) Fail("mask length");
    bool anySegmented = false;
    for (int64_t y = 0; y < h; ++y) {
        for (int64_t x = 0; x < w; ++x) {
            anySegmented |= image.bytes[image.offset + size_t(y * pitch + x * 4 + 3)] != 0;
        }
    }
    for (int64_t y = 0; y < h && w > 0; ++y) {
        const uint8_t* row = image.bytes.data() + image.offset + size_t(y * pitch);
        if (std::memcmp(frame.pixels.data() + size_t(y * w * 4), row, size_t(w * 4)) != 0) {
            Fail("packed pixels");
        }
        for (int64_t x = 0; x < w; ++x) {
            const uint8_t expected = anySegmented ? row[x * 4 + 3] : 255;
            if (frame.mask[size_t(y * w + x)] != expected) Fail("mask rule");
        }
    }
    return 0;
}
