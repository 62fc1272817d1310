/*
 * Tick numbers are time since the start divided by the period; each successful wait records its
 * tick so that none is returned twice.
 */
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

bool FrameClock::WaitForFrame(int32_t timeoutMs) {
    const Clock::time_point now = Clock::now();
    // At 30 fps, 100 ms after the start gives tick 3; if tick 1 was returned last, tick 2 is
    // skipped.
    const int64_t newest = (now - start_) / period_;  // the last tick that has come
    if (newest > lastTick_) {
        lastTick_ = newest;
        return true;
    }
    const Clock::time_point due = start_ + period_ * (lastTick_ + 1);
    if (timeoutMs >= 0 && due > now + std::chrono::milliseconds(timeoutMs)) {
        std::this_thread::sleep_until(now + std::chrono::milliseconds(timeoutMs));
        return false;
    }
    std::this_thread::sleep_until(due);
    ++lastTick_;
    return true;
}

}  // namespace vsim
