#include "clock.h"

#include <algorithm>
#include <thread>

namespace vsim {

FrameClock::FrameClock(int32_t fps)
    : period_(std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
          1000000000LL / std::max<int32_t>(fps, 1)))),
      start_(Clock::now()) {}

void FrameClock::Start() {
    start_ = Clock::now();
    lastTick_ = 0;
}

bool FrameClock::WaitForNextTick(int32_t timeoutMs) {
    const Clock::time_point now = Clock::now();
    const int64_t passed = (now - start_) / period_;  // whole periods since the start
    const int64_t tick = std::max(lastTick_ + 1, passed + 1);
    const Clock::time_point due = start_ + period_ * tick;
    if (timeoutMs >= 0 && due > now + std::chrono::milliseconds(timeoutMs)) {
        std::this_thread::sleep_until(now + std::chrono::milliseconds(timeoutMs));
        return false;
    }
    std::this_thread::sleep_until(due);
    lastTick_ = tick;
    return true;
}

}  // namespace vsim
