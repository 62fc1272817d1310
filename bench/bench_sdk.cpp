/*
 * Stands in for the camera SDK with objects nested in one static session: the sense manager, the
 * module, the segmentation and the image, so the pointers handed out stay valid until exit. The
 * engine reaches them through the factory that InstallSdk registers, and the image object answers
 * from whatever Serve last put in g_image. Serve must come before the first frame, as g_image
 * starts null and is read without a test. AcquireFrame and Sink::OnEvent share one timestamp, from
 * which the sink works out the latency.
 */
#include "bench_sdk.h"

#include "vantu_sdk_runtime.h"
#include "../src/sdk/runtime_loader.h"

namespace bench {
namespace {

std::atomic<const Image*> g_image{nullptr};
Image g_served;
std::atomic<Clock::rep> g_acquireReturned{0};

class BenchImage final : public PXCImage {
public:
    void QueryInfo(PXCImageInfo* info) override {
        const Image* image = g_image.load();
        info->width = image->width;
        info->height = image->height;
    }
    pxcStatus AcquireAccess(int32_t, int32_t format, int32_t, PXCImageData* data) override {
        const Image* image = g_image.load();
        data->format = format;
        data->pitches[0] = image->pitch;
        data->planes[0] = const_cast<uint8_t*>(image->plane);
        return 0;
    }
    void ReleaseAccess(PXCImageData*) override {}
    void Release() override {}  // one image, served again and again
};

class BenchSeg final : public PXC3DSeg {
public:
    PXCImage* AcquireSegmentedImage() override { return &image_; }

private:
    BenchImage image_;
};

class BenchModule final : public PXCSegModule {
public:
    PXC3DSeg* QueryInterface(pxcUID) override { return &seg_; }

private:
    BenchSeg seg_;
};

class BenchSenseManager final : public PXCSenseManager {
public:
    pxcStatus EnableModule(pxcUID, const PXCModuleDesc*) override { return 0; }
    pxcStatus Init(PXCSenseHandler*) override { return 0; }
    pxcStatus AcquireFrame(bool, int32_t) override {
        // Stamped last, so that the measured time starts as close to the return as it can.
        g_acquireReturned.store(Clock::now().time_since_epoch().count());
        return 0;
    }
    PXCSegModule* QueryModule(pxcUID) override { return &module_; }
    void ReleaseFrame() override {}
    void Close() override {}
    void Release() override {}

private:
    BenchModule module_;
};

class BenchSession final : public PXCSession {
public:
    pxcStatus CreateSenseManager(const PXCImplDesc*, pxcUID, int32_t, PXCSenseManager** out) override {
        *out = &senseManager_;
        return 0;
    }
    void Release() override {}

private:
    BenchSenseManager senseManager_;
};

PXCSession* CreateSession() {
    static BenchSession session;
    return &session;
}

}  // namespace

void InstallSdk() { vtu::sdk::InstallSessionFactoryForTesting(&CreateSession); }

void Serve(const Image& image) {
    // Copies the description, not the pixels: the caller's plane must outlive the frames served
    // from it.
    g_served = image;
    g_image.store(&g_served);
}

Clock::time_point LastAcquireReturned() {
    return Clock::time_point(Clock::duration(g_acquireReturned.load()));
}

void Sink::OnEvent(IVantu*, int32_t code, int64_t, int64_t) {
    // Read before the lock is taken, so that waiting for the mutex does not count as latency.
    const Clock::time_point entered = Clock::now();
    if (code != EVENT_FRAME) return;
    const double latency = std::chrono::duration<double>(entered - LastAcquireReturned()).count();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++frames_;
        lastLatency_ = latency;
    }
    delivered_.notify_all();
}

double Sink::WaitForFrame(uint64_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The total never goes back, so a frame that came before the call counts: asking for 3 after 5
    // returns at once, with the fifth's latency.
    delivered_.wait(lock, [&] { return frames_ >= count; });
    return lastLatency_;
}

uint64_t Sink::Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

}  // namespace bench
