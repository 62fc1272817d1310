// A scripted, in-process SDK for unit tests, installed through the engine's
// test install point. Each test says which stage fails and which image the
// segmentation module serves; the fake records every call, every event and
// every log line in one ordered journal, and counts what is alive. Its entry
// points are exempt from the test allocator (alloc_fault.h): what the fake
// allocates is not the library's.
#ifndef VANTU_TESTS_FAKE_SDK_H
#define VANTU_TESTS_FAKE_SDK_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "vantu.h"

namespace fake {

enum class Fail {
    kNothing,
    kNoSession,
    kNoSenseManager,
    kEnableModule,
    kInit,
    kAcquireFrame,
    kNoModule,
    kNoSegmentation,
    kNoImage,
    kAccess,
};

// The segmented image the fake serves: `width` x `height` reported by
// QueryInfo, plane 0 with rows `pitch` bytes apart. `bytes` is the plane;
// `nullPlane` grants access with no plane.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
    std::vector<uint8_t> bytes;
    size_t offset = 0;  // plane 0 starts this many bytes into `bytes`
    bool nullPlane = false;
};

// An image whose byte i of row y is (y * 131 + i * 7 + 1) & 0xFF, with the
// fourth byte of each pixel replaced by `alpha(x, y)`; padding bytes are 0xEE.
template <class AlphaFn>
Image PatternImage(int32_t width, int32_t height, int32_t pitch, AlphaFn alpha, size_t offset = 0) {
    Image image;
    image.width = width;
    image.height = height;
    image.pitch = pitch;
    image.offset = offset;
    image.bytes.assign(offset + size_t(pitch) * size_t(height), 0xEE);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = image.bytes.data() + offset + size_t(y) * size_t(pitch);
        for (int32_t i = 0; i < width * 4; ++i) row[i] = uint8_t(y * 131 + i * 7 + 1);
        for (int32_t x = 0; x < width; ++x) row[4 * x + 3] = alpha(x, y);
    }
    return image;
}

// What is alive in the fake at a given moment.
struct Live {
    int sessions = 0;
    int senseManagers = 0;
    int images = 0;
    int heldFrames = 0;
    int openAccesses = 0;
    bool operator==(const Live& o) const {
        return sessions == o.sessions && senseManagers == o.senseManagers && images == o.images &&
               heldFrames == o.heldFrames && openAccesses == o.openAccesses;
    }
};

// The fake SDK of the current test. Construct one per test: it installs
// itself and uninstalls on destruction.
class Sdk {
public:
    Sdk();
    ~Sdk();
    Sdk(const Sdk&) = delete;
    Sdk& operator=(const Sdk&) = delete;

    void FailAt(Fail stage) { fail_ = stage; }
    void Serve(Image image) { image_ = std::move(image); }

    // Journal entries: SDK calls ("AcquireFrame(0,-1)", "ReleaseFrame", ...),
    // events ("event 0x1003") and log lines ("log <text>").
    void Record(const std::string& entry);
    std::vector<std::string> Journal();
    Live Alive();

    // Calls that are part of the SDK surface; used by the fake's objects.
    Fail failure() const { return fail_; }
    const Image& image() const { return image_; }
    void Count(int Live::*field, int delta);

    static Sdk* Current();

private:
    Fail fail_ = Fail::kNothing;
    Image image_;
    std::mutex mutex_;
    std::vector<std::string> journal_;
    Live live_;
};

// A sink that writes its events into the current fake's journal and keeps a
// copy of each frame.
struct Frame {
    IVantu* sender = nullptr;
    FrameInfo info{};
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> mask;
};

class Sink : public IEventCallback {
public:
    void OnEvent(IVantu* sender, int32_t code, int64_t param1, int64_t param2) override;
    // Snapshots, safe while a worker delivers.
    std::vector<int32_t> Codes();
    std::vector<Frame> Frames();

private:
    std::mutex mutex_;
    std::vector<int32_t> codes_;
    std::vector<Frame> frames_;
};

// Installs (once per process) a log hook that writes into the journal.
void InstallJournalLogHook();

// UTF-16 log line as a narrow string (the lines are ASCII).
std::string Narrow(const vtu_char16* line);

}  // namespace fake

#endif  // VANTU_TESTS_FAKE_SDK_H
