// What the stress tests share on top of the host tests' support: how heavy
// the counts may be where the program runs, the process's resource counts, a
// sink that checks every call it gets against what the test allows at that
// moment, and the process's log hook with the same checks.
#ifndef VANTU_TESTS_STRESS_SUPPORT_H
#define VANTU_TESTS_STRESS_SUPPORT_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "host_support.h"

namespace stress {

// Every wait in the stress tests gives up after this long; nothing is timed.
constexpr std::chrono::seconds kWaitLimit{30};

// Where this program runs, and by how much its heavy counts are divided
// there. Chosen once per process: from VANTU_STRESS_DIVISOR when it is set to
// a whole number of at least 1, otherwise from what the program finds
// itself under (valgrind, Wine, a sanitizer, or nothing).
struct Load {
    std::string runner;  // "native", "asan", "tsan", "valgrind", "wine", "windows"
    int divisor = 1;
    bool underValgrind = false;
    bool underWine = false;
};
const Load& CurrentLoad();

// `full` divided by the divisor, never less than `floor` (at least 1).
int Scaled(int full, int floor = 1);

// The process's own resources now. A field is -1 where it cannot be counted.
struct Resources {
    long descriptors = -1;     // open file descriptors (/proc/self/fd), POSIX
    long handles = -1;         // kernel handles, Windows
    long threads = -1;         // threads of this process
    long long heapBytes = -1;  // bytes allocated and not yet freed
};
Resources CountResources();
std::string Describe(const Resources& r);
// Only the threads (the cheapest count), or -1.
long CountThreads();

// The thread count once it is `expected`, or after `grace` whatever it is
// then. Linux lists a thread in /proc/self/task for a moment after a join
// on it has returned (the kernel reaps it just after it wakes the joiner),
// so a count taken right after Stop needs this moment; it is far shorter
// than a worker's step and pause.
constexpr std::chrono::milliseconds kReapGrace{50};
long ThreadsOnceAt(long expected, std::chrono::milliseconds grace = kReapGrace);

// Waits until no count in `now` is above `baseline`'s (threads that have
// ended may take a moment to leave the process's list on some systems);
// returns the last counts taken.
Resources SettleTo(const Resources& baseline);

// Sets an environment variable for this process and for the runtime modules
// in it (on Windows the process environment, which the simulator reads).
void SetEnvironment(const char* name, const std::string& value);

// Sleeps on the test's thread.
void Pause(std::chrono::milliseconds duration);

// A sink that checks every call while it runs and keeps only counts.
//
// The test says what holds at each moment: whether calls are allowed
// (Open/Close: a call while closed is late), whether the camera object must
// report IsRunning (Arm/Disarm: the test arms it after a successful Start
// returned and disarms it before it calls Stop, Start or destroy), and
// which sender to expect. Each EVENT_FRAME's payload is checked against the
// frame step's rules (kind, size, mask from the fourth bytes); the other
// events must carry no parameters. An optional delay makes each call last
// that long. Thread-safe.
class GuardedSink : public IEventCallback {
public:
    void OnEvent(IVantu* sender, int32_t code, int64_t param1, int64_t param2) override;

    void Expect(IVantu* sender) { m_sender.store(sender); }
    void Open() { m_open.store(true); }
    void Close() { m_open.store(false); }
    void Arm() { m_armed.store(true); }
    void Disarm() { m_armed.store(false); }
    // Each call lasts at least this long from now on.
    void SetDelay(std::chrono::milliseconds delay) { m_delayMs.store(static_cast<int>(delay.count())); }
    // Only frames of this size are right (both 0: any size).
    void ExpectSize(int32_t width, int32_t height);

    uint64_t Calls() const { return m_calls.load(); }
    uint64_t Frames() const { return m_codes[0].load(); }
    uint64_t NoImages() const { return m_codes[1].load(); }
    uint64_t CameraErrors() const { return m_codes[2].load(); }
    // Calls that have begun and not yet returned.
    int InCall() const { return m_inCall.load(); }
    // Waits until more than `calls` calls have returned; false after kWaitLimit.
    bool WaitForCallsAbove(uint64_t calls);
    // Waits until a call is in progress; false after kWaitLimit.
    bool WaitUntilInCall();

    // Every rule broken so far, described; empty when none.
    std::string Problems() const;

private:
    void Problem(const std::string& what);

    std::atomic<IVantu*> m_sender{nullptr};
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_armed{false};
    std::atomic<int> m_delayMs{0};
    std::atomic<int32_t> m_width{0};
    std::atomic<int32_t> m_height{0};
    std::atomic<uint64_t> m_calls{0};  // returned calls
    std::atomic<uint64_t> m_codes[3] = {};
    std::atomic<int> m_inCall{0};

    mutable std::mutex m_mutex;   // only taken to note a problem
    uint64_t m_problemCount = 0;  // guarded by m_mutex
    std::string m_firstProblems;  // guarded by m_mutex
};

// The log hook of the stress processes that install one: counts lines,
// tells the known ones from others, flags lines while closed (late) and can
// block each call for a while. Process-wide, as the hook is.
namespace log_hook {
void Hook(const vtu_char16* line);
void Open();
void Close();
void SetDelay(std::chrono::milliseconds delay);
uint64_t Lines();                          // calls that have returned
uint64_t LinesOf(const host::Line& text);  // one of the five known lines
uint64_t Late();                           // calls that began while closed
uint64_t Unknown();                        // lines that are none of the five
int InCall();
bool WaitForLinesAbove(uint64_t lines);
bool WaitUntilInCall();
}  // namespace log_hook

// True when every object the fault runtime gave out came back and no rule
// was broken; otherwise false with the first difference in `why`.
bool Balanced(const VtuFaultCounters& c, std::string* why);

}  // namespace stress

#endif  // VANTU_TESTS_STRESS_SUPPORT_H
