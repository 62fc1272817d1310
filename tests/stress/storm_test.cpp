// Start/stop storms: one camera object after another is started, restarted,
// stopped, started again and destroyed (running or stopped), thousands of
// times, against the simulated camera and against the fault runtime. No
// sink call or log line may come after Stop or VTU_DestroyInstance
// returned, IsRunning must hold between a successful Start and the next
// Stop, and the process must end the loop with the threads, descriptors,
// handles and memory it had at its start.
#include <cstdio>

#include "stress_support.h"

namespace stress {
namespace {

using host::Host;

// One cycle in this many lets the worker deliver after the start and after
// the restart, so that Stop also meets a worker in the middle of its loop;
// the other cycles stop it at once.
constexpr int kDeliverEvery = 25;

// The simulated camera's frame size for the storm: small, so that the cost
// of a cycle is the life cycle itself.
constexpr int32_t kSimWidth = 16;
constexpr int32_t kSimHeight = 16;

class Storm {
public:
    explicit Storm(GuardedSink* sink) : m_sink(sink) {}

    // Worker starts so far: each successful Start makes one worker.
    int Starts() const { return m_starts; }

    // From now on, every Stop and VTU_DestroyInstance must leave the
    // process with this many threads when it returns: the worker has ended.
    void ExpectIdleThreads(long threads) { m_idleThreads = threads; }

    // One cycle; false with a reason at the first thing that is wrong.
    bool Cycle(int index, bool deliver, std::string* why) {
        IVantu* camera = Host().vantu.createInstance(m_sink);
        if (!camera) return Fail(why, "VTU_CreateInstance gave null");
        m_sink->Expect(camera);
        bool ok = Start(camera, why) && (!deliver || Delivered(camera, why)) &&  //
                  Start(camera, why) && (!deliver || Delivered(camera, why)) &&  // a restart
                  Stop(camera, why) &&                                           //
                  Start(camera, why);
        // Destroyed while running every other cycle, else stopped first.
        m_sink->Disarm();
        if (ok && index % 2 == 1) ok = Stop(camera, why);
        Host().vantu.destroyInstance(camera);
        Closed();
        if (ok) ok = Ended("VTU_DestroyInstance", why);
        if (ok && !m_sink->Problems().empty()) ok = Fail(why, m_sink->Problems());
        if (ok && log_hook::Late() != 0) {
            ok = Fail(why, "a log line after Stop or VTU_DestroyInstance returned");
        }
        return ok;
    }

private:
    bool Start(IVantu* camera, std::string* why) {
        m_sink->Disarm();
        m_sink->Open();
        log_hook::Open();
        m_callsBeforeStart = m_sink->Calls();
        if (camera->Start() != 1) return Fail(why, "Start did not answer 1");
        ++m_starts;
        if (!camera->IsRunning()) return Fail(why, "IsRunning false after a successful Start");
        m_sink->Arm();
        return true;
    }

    // The worker of the last Start has made a call (a failed setup makes
    // only one, which may already have come), and the object still runs.
    bool Delivered(IVantu* camera, std::string* why) {
        if (!m_sink->WaitForCallsAbove(m_callsBeforeStart)) {
            return Fail(why, "no event within the wait limit");
        }
        if (!camera->IsRunning()) return Fail(why, "IsRunning false while the worker delivers");
        return true;
    }

    bool Stop(IVantu* camera, std::string* why) {
        if (!camera->IsRunning()) return Fail(why, "IsRunning false before Stop");
        m_sink->Disarm();
        camera->Stop();
        Closed();
        if (camera->IsRunning()) return Fail(why, "IsRunning true after Stop");
        return Ended("Stop", why);
    }

    // What holds once `what` returned: no call in progress, the worker gone,
    // and (fault runtime) everything the session had given back.
    bool Ended(const char* what, std::string* why) {
        const std::string after = std::string(" after ") + what + " returned";
        if (m_sink->InCall() != 0) return Fail(why, "a sink call still running" + after);
        if (log_hook::InCall() != 0) return Fail(why, "a log line still running" + after);
        const long threads = m_idleThreads >= 0 ? ThreadsOnceAt(m_idleThreads) : -1;
        if (threads != m_idleThreads) {
            return Fail(why,
                        std::to_string(threads) + " threads, not " + std::to_string(m_idleThreads) + after);
        }
        if (Host().hasFault && !Balanced(host::ReadFaultCounters(), why)) {
            *why += after;
            return false;
        }
        return true;
    }

    void Closed() {
        m_sink->Close();
        log_hook::Close();
    }

    static bool Fail(std::string* why, const std::string& what) {
        *why = what;
        return false;
    }

    GuardedSink* const m_sink;
    int m_starts = 0;
    long m_idleThreads = -1;
    uint64_t m_callsBeforeStart = 0;
};

// Runs `cycles` cycles, every kDeliverEvery-th one delivering; false with
// the failing cycle's number and reason.
bool RunCycles(Storm& storm, int first, int cycles, std::string* why) {
    for (int i = first; i < first + cycles; ++i) {
        if (!storm.Cycle(i, i % kDeliverEvery == 0, why)) {
            *why = "cycle " + std::to_string(i) + ": " + *why;
            return false;
        }
    }
    return true;
}

void Report(const char* what, int cycles, std::chrono::steady_clock::time_point since) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    std::printf("[  stress  ] %s: %d cycles in %.1f s under %s (divisor %d)\n", what, cycles, seconds,
                CurrentLoad().runner.c_str(), CurrentLoad().divisor);
    std::fflush(stdout);
}

// No count above the baseline (taken after a warm-up, so that what is made
// once per process does not count) once the loop is over.
void ExpectNoGrowth(const Resources& baseline, const Resources& end) {
    EXPECT_LE(end.descriptors, baseline.descriptors)
        << Describe(end) << "; at the start " << Describe(baseline);
    EXPECT_LE(end.handles, baseline.handles) << Describe(end) << "; at the start " << Describe(baseline);
    EXPECT_LE(end.threads, baseline.threads) << Describe(end) << "; at the start " << Describe(baseline);
}

// Heap: what the second half of the loop left allocated, compared with the
// first half, beyond this allowance for allocator bookkeeping. A camera
// object left behind every tenth cycle is some 30 KiB a thousand cycles.
constexpr long long kHeapAllowance = 4 * 1024;

using StormOnSimulator = ::testing::Test;

TEST_F(StormOnSimulator, EveryCycleEndsCleanAndNothingGrows) {
    SetEnvironment("VANTU_SIM_WIDTH", std::to_string(kSimWidth));
    SetEnvironment("VANTU_SIM_HEIGHT", std::to_string(kSimHeight));
    GuardedSink sink;
    sink.ExpectSize(kSimWidth, kSimHeight);
    Storm storm(&sink);
    std::string why;

    // Warm-up: the runtime is loaded and every lazily made thing exists.
    ASSERT_TRUE(RunCycles(storm, 0, 2 * kDeliverEvery, &why)) << why;
    const Resources baseline = SettleTo(CountResources());
    storm.ExpectIdleThreads(baseline.threads);

    const int half = Scaled(1000, 10);
    const auto since = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunCycles(storm, 0, half, &why)) << why;
    const Resources middle = SettleTo(baseline);
    ASSERT_TRUE(RunCycles(storm, half, half, &why)) << why;
    const Resources end = SettleTo(baseline);
    Report("storm on the simulated camera", 2 * half, since);
    std::printf(
        "[  stress  ] at the start: %s\n[  stress  ] half-way:     %s\n[  stress  ] at the end:   %s\n",
        Describe(baseline).c_str(), Describe(middle).c_str(), Describe(end).c_str());

    ExpectNoGrowth(baseline, middle);
    ExpectNoGrowth(baseline, end);
    if (end.heapBytes >= 0) {
        EXPECT_LE(end.heapBytes - middle.heapBytes, kHeapAllowance)
            << "heap bytes: " << baseline.heapBytes << " at the start, " << middle.heapBytes << " after "
            << half << " cycles, " << end.heapBytes << " after " << 2 * half;
    }
    EXPECT_GT(sink.Frames(), 0u);
    EXPECT_EQ(sink.NoImages(), 0u);
    EXPECT_EQ(sink.CameraErrors(), 0u);
    EXPECT_EQ(log_hook::Lines(), 0u);
    EXPECT_EQ(sink.Problems(), "");
}

// A script of the fault runtime and what each worker start must bring.
struct Segment {
    const char* script;
    int32_t onlyCode;        // the one event code allowed
    bool errorPerStart;      // exactly one EVENT_CAMERA_ERROR per worker start
    const host::Line* line;  // the setup line logged once per worker start, or null
};

const Segment kSegments[] = {
    {"", EVENT_FRAME, false, nullptr},
    {"init=fail", EVENT_CAMERA_ERROR, true, &host::kInitFailed},
    {"image=none", EVENT_NO_IMAGE, false, nullptr},
    {"session=none", EVENT_CAMERA_ERROR, true, &host::kCreateInstanceFailed},
    {"acquire=fail", EVENT_CAMERA_ERROR, false, nullptr},
    {"width=3 height=2 fill=zero_alpha", EVENT_FRAME, false, nullptr},
};
constexpr int kSegmentCount = sizeof kSegments / sizeof kSegments[0];

class StormOnFaultRuntime : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Host().hasFault) << "needs the fault runtime beside the library"; }

    // Runs one segment of `cycles` cycles under its script and checks what
    // the runtime and the host saw during it.
    void RunSegment(const Segment& s, Storm& storm, GuardedSink& sink, int first, int cycles) {
        // No SCOPED_TRACE here: Google Test on Windows starts a thread of its
        // own for it, which the thread count would take for a leak.
        const std::string script = std::string(" [script \"") + s.script + "\"]";
        ASSERT_EQ(Host().fault.configure(s.script), 1) << script;
        const int starts = storm.Starts();
        const uint64_t frames = sink.Frames(), noImages = sink.NoImages(), errors = sink.CameraErrors();
        const uint64_t lines = log_hook::Lines();
        const uint64_t setupLines = s.line ? log_hook::LinesOf(*s.line) : 0;
        std::string why;
        ASSERT_TRUE(RunCycles(storm, first, cycles, &why)) << why << script;

        const int32_t workers = storm.Starts() - starts;
        const VtuFaultCounters c = host::ReadFaultCounters();
        EXPECT_TRUE(Balanced(c, &why)) << why << script;
        EXPECT_EQ(c.sessionRequests, workers) << script;
        const uint64_t got[3] = {sink.Frames() - frames, sink.NoImages() - noImages,
                                 sink.CameraErrors() - errors};
        const int32_t codes[3] = {EVENT_FRAME, EVENT_NO_IMAGE, EVENT_CAMERA_ERROR};
        for (int k = 0; k < 3; ++k) {
            if (codes[k] != s.onlyCode) {
                EXPECT_EQ(got[k], 0u) << "events of code " << codes[k] << script;
            }
        }
        // Every delivering cycle waited for two events.
        int delivering = 0;
        for (int i = first; i < first + cycles; ++i) delivering += i % kDeliverEvery == 0 ? 1 : 0;
        const uint64_t allowed = got[s.onlyCode - EVENT_FRAME];
        EXPECT_GE(allowed, 2u * static_cast<uint64_t>(delivering)) << script;
        if (s.errorPerStart) {
            EXPECT_EQ(allowed, static_cast<uint64_t>(workers)) << script;
            EXPECT_EQ(log_hook::LinesOf(*s.line) - setupLines, static_cast<uint64_t>(workers)) << script;
        } else {
            EXPECT_EQ(log_hook::Lines(), lines) << "no line when the session is set up" << script;
        }
        EXPECT_EQ(log_hook::Unknown(), 0u) << script;
    }
};

// No heap check here: the fault runtime keeps the shell of every object it
// gave out for good (so that a late call is told from a use of freed
// memory), so its heap grows by design. Its counters, balanced after every
// Stop and every VTU_DestroyInstance, stand in for it.
TEST_F(StormOnFaultRuntime, EveryCycleGivesEverythingBackUnderEachScript) {
    GuardedSink sink;
    Storm storm(&sink);
    std::string why;
    ASSERT_EQ(Host().fault.configure(""), 1);
    ASSERT_TRUE(RunCycles(storm, 0, 2 * kDeliverEvery, &why)) << why;
    const Resources baseline = SettleTo(CountResources());
    storm.ExpectIdleThreads(baseline.threads);

    const int perSegment = Scaled(400, 2 * kDeliverEvery / 5);
    const auto since = std::chrono::steady_clock::now();
    int first = 0;
    for (const Segment& s : kSegments) {
        RunSegment(s, storm, sink, first, perSegment);
        if (HasFatalFailure()) return;
        first += perSegment;
    }
    const Resources end = SettleTo(baseline);
    Report("storm on the fault runtime", kSegmentCount * perSegment, since);
    std::printf("[  stress  ] at the start: %s\n[  stress  ] at the end:   %s\n", Describe(baseline).c_str(),
                Describe(end).c_str());
    ExpectNoGrowth(baseline, end);
    EXPECT_EQ(sink.Problems(), "");
}

}  // namespace
}  // namespace stress
