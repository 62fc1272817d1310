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

    // Waits for the next tick that is both later than now and later than the
    // tick last returned; a caller that comes late misses the ticks in
    // between, as with a real camera. `timeoutMs` < 0 waits without limit;
    // otherwise returns false, having waited at most that long, when no tick
    // came.
    bool WaitForNextTick(int32_t timeoutMs);

private:
    using Clock = std::chrono::steady_clock;
    Clock::duration period_;
    Clock::time_point start_;
    int64_t lastTick_ = 0;
};

}  // namespace vsim

#endif  // VANTU_SIM_CLOCK_H
