// A lean SDK for the benchmark, installed through the engine's test install
// point: every call succeeds at once and the segmentation module serves the
// one image given to Serve. Unlike the unit tests' fake it records nothing
// and allocates nothing per frame, so that a frame step costs only what the
// engine itself does. It notes when AcquireFrame returns, and the sink notes
// when OnEvent is entered: the two make the delivery latency.
#ifndef VANTU_BENCH_BENCH_SDK_H
#define VANTU_BENCH_BENCH_SDK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "vantu.h"

namespace bench {

using Clock = std::chrono::steady_clock;

// The image the fake serves: `width` x `height` pixels, rows `pitch` bytes
// apart from `plane`.
struct Image {
    const uint8_t* plane = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pitch = 0;
};

// Installs the fake for the benchmark's whole run (once per process).
void InstallSdk();
// The image every following frame is served from; call while no worker runs.
void Serve(const Image& image);
// When AcquireFrame last returned.
Clock::time_point LastAcquireReturned();

// The sink: does nothing with a frame but note when OnEvent was entered and
// how long after AcquireFrame's return that was.
class Sink : public IEventCallback {
public:
    void OnEvent(IVantu* sender, int32_t code, int64_t param1, int64_t param2) override;
    // Waits until `count` frames have been delivered in all; returns the
    // delivery latency of the last one, in seconds.
    double WaitForFrame(uint64_t count);
    uint64_t Frames();

private:
    std::mutex mutex_;
    std::condition_variable delivered_;
    uint64_t frames_ = 0;
    double lastLatency_ = 0;
};

}  // namespace bench

#endif  // VANTU_BENCH_BENCH_SDK_H
