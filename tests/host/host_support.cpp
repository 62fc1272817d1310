/*
 * Records what the library reports from its threads, so that a test can wait for it and inspect it
 * later. Events go into a sink and log lines into the current collector. Both stamp entries from
 * one shared sequence and attach the fault counters read at that moment. The hook finds its
 * collector through a global pointer, and the mutex around that pointer also keeps the collector
 * alive during a call. Waiting tests are woken through condition variables.
 */
#include "host_support.h"

#include <atomic>

namespace host {
namespace {

std::atomic<uint64_t> g_sequence{0};

std::mutex g_collectorMutex;
LogCollector* g_collector = nullptr;  // guarded by g_collectorMutex

}  // namespace

Context& Host() {
    static Context context;
    return context;
}

// Pre-increment makes 1 the first number handed out, so the 0 in a fresh record means it was not
// stamped yet.
uint64_t NextSequence() { return ++g_sequence; }

VtuFaultCounters ReadFaultCounters() {
    VtuFaultCounters counters{};
    // Without the runtime its function pointers may be null, so the flag is tested before the call
    // and the zeroed struct is returned as it is.
    if (Host().hasFault) Host().fault.readCounters(&counters);
    return counters;
}

std::string FirstViolation() {
    if (!Host().hasFault) return std::string();
    char buffer[256];
    Host().fault.firstViolation(buffer, sizeof buffer);
    return buffer;
}

void RecordingSink::OnEvent(IVantu* sender, int32_t code, int64_t param1, int64_t param2) {
    Event event;
    event.sender = sender;
    event.code = code;
    event.param1 = param1;
    event.param2 = param2;
    event.thread = std::this_thread::get_id();
    // Read before the sink's lock is taken, so the call into the runtime never runs while a test
    // is blocked on that lock.
    event.counters = ReadFaultCounters();
    if (code == EVENT_FRAME) {
        // Both addresses are valid only during this call: copy now.
        const auto* info = reinterpret_cast<const FrameInfo*>(static_cast<intptr_t>(param1));
        const auto* mask = reinterpret_cast<const VtuMask*>(static_cast<intptr_t>(param2));
        if (info) {
            event.kind = info->kind;
            event.size = info->size;
            event.width = info->width;
            event.height = info->height;
            event.pixelsNull = info->pixels == nullptr;
            // The size is the byte count of the pixel buffer. A null pointer or a size of zero or
            // less leaves the copy empty, while the recorded size still shows what was sent.
            if (info->pixels && info->size > 0) event.pixels.assign(info->pixels, info->pixels + info->size);
        }
        event.maskNull = mask == nullptr;
        if (mask) event.mask = *mask;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    // Taken under the lock, so that the order in the vector agrees with the numbers. Stamped
    // outside it, two threads could store 8 before 7.
    event.sequence = NextSequence();
    m_events.push_back(std::move(event));
    m_changed.notify_all();
}

bool RecordingSink::WaitForCount(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The predicate is tested before sleeping and after each wake-up, so events that came earlier
    // count and spurious wake-ups do no harm.
    return m_changed.wait_for(lock, kWaitLimit, [&] { return m_events.size() >= count; });
}

std::vector<Event> RecordingSink::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy, which the test can walk while the worker goes on adding events.
    return m_events;
}

size_t RecordingSink::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}

LogCollector::LogCollector() {
    std::lock_guard<std::mutex> lock(g_collectorMutex);
    g_collector = this;
}

LogCollector::~LogCollector() {
    std::lock_guard<std::mutex> lock(g_collectorMutex);
    // A collector created later may have taken the pointer, and must not be disconnected when this
    // one goes. Taking the mutex also waits for a DispatchLogLine call in progress, so none is
    // still inside Add once the members are destroyed.
    if (g_collector == this) g_collector = nullptr;
}

void LogCollector::Add(const vtu_char16* text) {
    LogLine line;
    line.text = text ? Line(text) : Line();
    line.thread = std::this_thread::get_id();
    line.counters = ReadFaultCounters();
    std::lock_guard<std::mutex> lock(m_mutex);
    line.sequence = NextSequence();
    m_lines.push_back(std::move(line));
    m_changed.notify_all();
}

std::vector<LogLine> LogCollector::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool LogCollector::WaitUntil(const std::function<bool(const std::vector<LogLine>&)>& done) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The callback runs with the collector's mutex held, so it must work on the lines it is given.
    // Calling Lines() from it would lock the same mutex twice.
    return m_changed.wait_for(lock, kWaitLimit, [&] { return done(m_lines); });
}

bool LogCollector::WaitForCount(const Line& text, size_t count) {
    return WaitUntil([&](const std::vector<LogLine>& lines) { return CountLines(lines, text) >= count; });
}

void DispatchLogLine(const vtu_char16* line) {
    // Held across Add, which takes the collector's own mutex second. Code that holds a collector's
    // mutex must therefore not ask for this one, or the two could deadlock. A line that arrives
    // with no collector is dropped.
    std::lock_guard<std::mutex> lock(g_collectorMutex);
    if (g_collector) g_collector->Add(line);
}

std::string Narrow(const Line& line) {
    std::string narrow;
    for (vtu_char16 c : line) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return narrow;
}

size_t CountLines(const std::vector<LogLine>& lines, const Line& text) {
    size_t count = 0;
    for (const LogLine& line : lines) count += line.text == text ? 1 : 0;
    return count;
}

// A null result gives an empty Camera, whose deleter is not run, so tests can check it before use.
Camera MakeCamera(IEventCallback* sink) { return Camera(Host().vantu.createInstance(sink)); }

void Pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

void FaultTest::SetUp() {
    // A fatal failure in SetUp makes the framework skip the test body, so no test goes on to call
    // a missing runtime.
    ASSERT_TRUE(Host().hasFault) << "this test needs the fault runtime beside the library";
    Configure("");
}

void FaultTest::Configure(const std::string& script) {
    // The assertion leaves only this function. A caller in a test body continues unless it checks
    // for the fatal failure itself.
    ASSERT_EQ(Host().fault.configure(script.c_str()), 1) << "script: " << script;
}

void ExpectAllReleased(const VtuFaultCounters& c) {
    // Equality catches both directions: 2 released of 3 is a leak, 4 of 3 is a double release.
    // These checks are non-fatal, so one run reports every pair that differs.
    EXPECT_EQ(c.sessionsReleased, c.sessionsCreated);
    EXPECT_EQ(c.senseManagersClosed, c.senseManagersCreated);
    EXPECT_EQ(c.senseManagersReleased, c.senseManagersCreated);
    EXPECT_EQ(c.framesReleased, c.framesAcquired);
    EXPECT_EQ(c.imagesReleased, c.imagesCreated);
    EXPECT_EQ(c.accessesReleased, c.accessesOpened);
    EXPECT_EQ(c.violations, 0) << FirstViolation();
}

}  // namespace host
