// A slow host: an OnEvent that lasts longer than the 100 ms pacing, a log
// hook that blocks. The worker keeps going through them, and Stop or
// VTU_DestroyInstance, called while such a call is in progress, returns
// only once it is over, the session is down and the worker has ended.
#include "stress_support.h"

namespace stress {
namespace {

using host::Host;

constexpr std::chrono::milliseconds kSlowCall{250};
// After Stop returned: long enough for a worker that was left running to
// finish its call and its 100 ms pause and make another.
constexpr std::chrono::milliseconds kQuiet{400};

class SlowHost : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Host().hasFault) << "needs the fault runtime beside the library";
        ASSERT_EQ(Host().fault.configure(""), 1);
        log_hook::SetDelay(std::chrono::milliseconds(0));
        log_hook::Open();
        // One start and stop first, so that whatever the process makes on
        // its first thread start (a sanitizer's own thread) is already there.
        IVantu* warmUp = Host().vantu.createInstance(nullptr);
        ASSERT_TRUE(warmUp);
        EXPECT_EQ(warmUp->Start(), 1);
        Host().vantu.destroyInstance(warmUp);
        threadsBefore_ = CountResources().threads;
        linesBefore_ = log_hook::Lines();
    }
    void TearDown() override { log_hook::SetDelay(std::chrono::milliseconds(0)); }

    // What must hold once Stop or VTU_DestroyInstance has returned in the
    // middle of a slow call: the call is over, the worker and its session
    // are gone, and nothing more arrives.
    void ExpectEnded(const GuardedSink* sink, const std::string& where) {
        if (sink) {
            EXPECT_EQ(sink->InCall(), 0) << "a sink call outlived Stop" << where;
        }
        EXPECT_EQ(log_hook::InCall(), 0) << "a log hook call outlived Stop" << where;
        std::string why;
        EXPECT_TRUE(Balanced(host::ReadFaultCounters(), &why)) << why << where;
        EXPECT_EQ(ThreadsOnceAt(threadsBefore_), threadsBefore_) << "the worker is still there" << where;
        const uint64_t calls = sink ? sink->Calls() : 0;
        const uint64_t lines = log_hook::Lines();
        Pause(kQuiet);
        if (sink) {
            EXPECT_EQ(sink->Calls(), calls) << where;
            EXPECT_EQ(sink->Problems(), "") << where;
        }
        EXPECT_EQ(log_hook::Lines(), lines) << where;
        EXPECT_EQ(log_hook::Late(), 0u) << where;
    }

    long threadsBefore_ = -1;
    uint64_t linesBefore_ = 0;
};

// Destroys what a test left behind when it ends early, before its sink goes.
struct Leftovers {
    std::vector<IVantu**> objects;
    ~Leftovers() {
        for (IVantu** object : objects) {
            if (*object) Host().vantu.destroyInstance(*object);
        }
    }
};

TEST_F(SlowHost, AnOnEventLongerThanThePacingHoldsUpStopAndDestroy) {
    GuardedSink sink;
    sink.SetDelay(kSlowCall);
    IVantu* camera = Host().vantu.createInstance(&sink);
    Leftovers leftovers{{&camera}};
    ASSERT_TRUE(camera);
    sink.Expect(camera);
    const int rounds = 2;
    for (int round = 0; round < rounds; ++round) {
        // No SCOPED_TRACE in these tests: Google Test on Windows starts a
        // thread of its own for it, which would spoil the thread count.
        const std::string where = round == 0 ? " [Stop]" : " [VTU_DestroyInstance]";
        sink.Open();
        log_hook::Open();
        ASSERT_EQ(camera->Start(), 1) << where;
        sink.Arm();
        // Slow call after slow call, the worker goes on.
        const uint64_t before = sink.Calls();
        for (uint64_t n = before; n < before + 3; ++n) ASSERT_TRUE(sink.WaitForCallsAbove(n)) << where;
        ASSERT_TRUE(sink.WaitUntilInCall()) << where;
        sink.Disarm();
        if (round == 0) {
            camera->Stop();
        } else {
            Host().vantu.destroyInstance(camera);
            camera = nullptr;
        }
        sink.Close();
        log_hook::Close();
        if (round == 0) {
            EXPECT_FALSE(camera->IsRunning()) << where;
        }
        ExpectEnded(&sink, where);
    }
    EXPECT_EQ(sink.Frames(), sink.Calls());
    EXPECT_EQ(log_hook::Lines(), linesBefore_);
}

TEST_F(SlowHost, ABlockingLogHookHoldsUpStopAndDestroy) {
    // No session: one EVENT_CAMERA_ERROR and the setup line, then a line
    // from every step.
    ASSERT_EQ(Host().fault.configure("session=none"), 1);
    log_hook::SetDelay(kSlowCall);
    GuardedSink sink;
    IVantu* camera = Host().vantu.createInstance(&sink);
    IVantu* silent = Host().vantu.createInstance(nullptr);
    Leftovers leftovers{{&camera, &silent}};
    ASSERT_TRUE(camera && silent);
    sink.Expect(camera);
    const struct {
        IVantu** object;
        bool destroy;
        const char* what;
    } rounds[] = {{&camera, false, "Stop, with a sink"},
                  {&silent, false, "Stop, null sink"},
                  {&camera, true, "VTU_DestroyInstance, with a sink"},
                  {&silent, true, "VTU_DestroyInstance, null sink"}};
    for (const auto& round : rounds) {
        const std::string where = std::string(" [") + round.what + "]";
        const bool withSink = round.object == &camera;
        IVantu* const object = *round.object;
        const uint64_t errors = sink.CameraErrors();
        const uint64_t setupLines = log_hook::LinesOf(host::kCreateInstanceFailed);
        sink.Open();
        log_hook::Open();
        ASSERT_EQ(object->Start(), 1) << where;
        if (withSink) sink.Arm();
        const uint64_t before = log_hook::Lines();
        for (uint64_t n = before; n < before + 3; ++n) {
            ASSERT_TRUE(log_hook::WaitForLinesAbove(n)) << where;
        }
        ASSERT_TRUE(log_hook::WaitUntilInCall()) << where;
        sink.Disarm();
        if (round.destroy) {
            Host().vantu.destroyInstance(object);
            *round.object = nullptr;
        } else {
            object->Stop();
        }
        sink.Close();
        log_hook::Close();
        ExpectEnded(withSink ? &sink : nullptr, where);
        // The setup failure was reported once, the worker ran on regardless.
        EXPECT_EQ(sink.CameraErrors() - errors, withSink ? 1u : 0u) << where;
        EXPECT_EQ(log_hook::LinesOf(host::kCreateInstanceFailed) - setupLines, withSink ? 1u : 0u)
            << where;
    }
    EXPECT_EQ(sink.Calls(), sink.CameraErrors());
    EXPECT_EQ(log_hook::Unknown(), 0u);
}

}  // namespace
}  // namespace stress
