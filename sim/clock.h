// The camera's frame clock: it ticks `fps` times a second from the moment the
// pipeline starts, and a frame can be had only on a tick.
#ifndef VANTU_SIM_CLOCK_H
#define VANTU_SIM_CLOCK_H

#include <chrono>
#include <cstdint>

namespace vsim {

class FrameClock {
public:
    explicit FrameClock(int32_t fps);

    // Starts counting: the first tick comes one period from now.
    void Start();

    // Waits for a frame: returns at once when a tick has come since the one
    // last returned (a camera keeps its newest frame ready; the ticks missed
    // in between are dropped), otherwise waits for the next tick. `timeoutMs`
    // < 0 waits without limit; otherwise returns false, having waited at most
    // that long, when no tick came.
    bool WaitForFrame(int32_t timeoutMs);

private:
    using Clock = std::chrono::steady_clock;
    Clock::duration period_;
    Clock::time_point start_;
    int64_t lastTick_ = 0;
};

}  // namespace vsim

#endif  // VANTU_SIM_CLOCK_H
