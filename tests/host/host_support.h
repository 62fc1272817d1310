// What the host tests share: the loaded library, a recording event sink, the
// process's log hook with a per-test collector, and small helpers.
#ifndef VANTU_TESTS_HOST_SUPPORT_H
#define VANTU_TESTS_HOST_SUPPORT_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_library.h"

namespace host {

// Every wait in these tests gives up after this long; nothing is timed.
constexpr std::chrono::seconds kWaitLimit{10};

typedef std::basic_string<vtu_char16> Line;

// The lines the library logs.
inline const Line kCreateInstanceFailed = VTU_TEXT("PXCSession::CreateInstance failed");
inline const Line kCreateSenseManagerFailed = VTU_TEXT("PXCSession::CreateSenseManager failed");
inline const Line kEnable3DSegFailed = VTU_TEXT("PXCSession::Enable3DSeg failed");
inline const Line kInitFailed = VTU_TEXT("PXCSession::Init failed");
inline const Line kNoSessionOrSink = VTU_TEXT("!m_pPXCSenseManager || !m_pCallback");

// The process under test: which folder it loaded and what it found there.
struct Context {
    std::string scenario;
    VantuApi vantu;
    FaultApi fault;
    bool hasFault = false;
};
Context& Host();

// A number taken from one counter shared by sinks and log collectors, so
// that a test can tell the order of events and log lines.
uint64_t NextSequence();

// The fault runtime's counters now; all zero without the fault runtime.
VtuFaultCounters ReadFaultCounters();
// The first rule of the SDK the runtime saw broken, or empty.
std::string FirstViolation();

// One OnEvent call, copied while it lasted.
struct Event {
    IVantu* sender = nullptr;
    int32_t code = 0;
    int64_t param1 = 0;
    int64_t param2 = 0;
    std::thread::id thread;
    uint64_t sequence = 0;
    VtuFaultCounters counters{};  // the fault runtime's, at the time of the call
    // EVENT_FRAME only: the FrameInfo's fields and the buffers' contents.
    int32_t kind = 0;
    int32_t size = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool pixelsNull = false;
    bool maskNull = false;
    std::vector<uint8_t> pixels;
    std::vector<uint8_t> mask;
};

// A sink that records every call. Thread-safe; the test waits on it.
class RecordingSink : public IEventCallback {
public:
    void OnEvent(IVantu* sender, int32_t code, int64_t param1, int64_t param2) override;

    // Waits until at least `count` events arrived; false after kWaitLimit.
    bool WaitForCount(size_t count);
    std::vector<Event> Events() const;
    size_t Count() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
};

struct LogLine {
    Line text;
    std::thread::id thread;
    uint64_t sequence = 0;
    VtuFaultCounters counters{};  // the fault runtime's, at the time of the call
};

// Collects the log lines of one test: while it exists, the process's log
// hook (DispatchLogLine) hands every line to it.
class LogCollector {
public:
    LogCollector();
    ~LogCollector();
    LogCollector(const LogCollector&) = delete;
    LogCollector& operator=(const LogCollector&) = delete;

    void Add(const vtu_char16* line);
    std::vector<LogLine> Lines() const;
    // Waits until `done(lines)` holds; false after kWaitLimit.
    bool WaitUntil(const std::function<bool(const std::vector<LogLine>&)>& done);
    // Waits until at least `count` lines equal to `text` arrived.
    bool WaitForCount(const Line& text, size_t count);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<LogLine> m_lines;
};

// The log hook the process installs.
void DispatchLogLine(const vtu_char16* line);

// Printable form of a log line.
std::string Narrow(const Line& line);

// How many of `lines` equal `text`.
size_t CountLines(const std::vector<LogLine>& lines, const Line& text);

// A camera object destroyed through VTU_DestroyInstance when it goes.
struct CameraDeleter {
    void operator()(IVantu* camera) const { Host().vantu.destroyInstance(camera); }
};
typedef std::unique_ptr<IVantu, CameraDeleter> Camera;
Camera MakeCamera(IEventCallback* sink);

// Sleeps on the test's thread, to give a worker the chance to misbehave.
void Pause(std::chrono::milliseconds duration);

// Base of every host test: collects the test's log lines. The sinks a test
// uses must be declared before its cameras, so that cameras go first.
class HostTest : public ::testing::Test {
protected:
    LogCollector log_;
};

// Base of the tests that run on the fault runtime: it starts each test with
// a fresh script (everything working) and zeroed counters.
class FaultTest : public HostTest {
protected:
    void SetUp() override;
    // Replaces the runtime's script; fails the test if a word is unknown.
    void Configure(const std::string& script);
};

// Every object the runtime gave out was given back exactly once, every frame
// released, every access closed, and no rule broken.
void ExpectAllReleased(const VtuFaultCounters& c);

}  // namespace host

#endif  // VANTU_TESTS_HOST_SUPPORT_H
