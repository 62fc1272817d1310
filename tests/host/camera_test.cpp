// The camera object as a host drives it: fixed answers, start, restart, stop
// and destruction.
#include <atomic>
#include <climits>

#include "host_support.h"

namespace host {
namespace {

void ExpectFixedAnswers(IVantu* camera) {
    EXPECT_EQ(camera->GetKind(), 8);
    for (int32_t a : {0, 1, -1, 101, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(camera->SetOption(a, ~a), 0);
        std::vector<int32_t> info = {-1, -2, -3, -4, -5, -6, -7};
        EXPECT_EQ(camera->FillInfo(a, info.data()), 1);
        EXPECT_EQ(info, (std::vector<int32_t>{-1, -2, -3, -4, 101, -6, -7})) << "a = " << a;
    }
    camera->GetValue(nullptr);
    int32_t value = 0x5A5A5A5A;
    camera->GetValue(&value);
    EXPECT_EQ(value, 0);
}

using FixedAnswers = HostTest;

TEST_F(FixedAnswers, AreTheSameInEveryState) {
    RecordingSink sink;
    Camera camera = MakeCamera(&sink);
    Camera silent = MakeCamera(nullptr);
    ASSERT_TRUE(camera && silent);
    for (IVantu* object : {camera.get(), silent.get()}) {
        SCOPED_TRACE(object == silent.get() ? "null sink" : "with a sink");
        {
            SCOPED_TRACE("never started");
            ExpectFixedAnswers(object);
        }
        ASSERT_EQ(object->Start(), 1);
        if (object == camera.get()) {
            ASSERT_TRUE(sink.WaitForCount(1));  // the worker is at work
        }
        {
            SCOPED_TRACE("running");
            ExpectFixedAnswers(object);
        }
        object->Stop();
        {
            SCOPED_TRACE("stopped");
            ExpectFixedAnswers(object);
        }
    }
}

using Lifecycle = FaultTest;

TEST_F(Lifecycle, StopOnANeverStartedObjectDoesNothing) {
    RecordingSink sink;
    Camera camera = MakeCamera(&sink);
    ASSERT_TRUE(camera);
    EXPECT_FALSE(camera->IsRunning());
    camera->Stop();
    EXPECT_FALSE(camera->IsRunning());
    camera->Stop();
    EXPECT_FALSE(camera->IsRunning());
    camera.reset();
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_EQ(ReadFaultCounters().sessionRequests, 0);
    EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(Lifecycle, StartingARunningObjectRestartsItWithAFreshSession) {
    RecordingSink sink;
    Camera camera = MakeCamera(&sink);
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(sink.WaitForCount(1));

    ASSERT_EQ(camera->Start(), 1);
    // The first worker has been stopped and has ended: its session is gone.
    const VtuFaultCounters atRestart = ReadFaultCounters();
    const size_t before = sink.Count();
    EXPECT_EQ(atRestart.sessionsReleased, 1);
    EXPECT_EQ(atRestart.senseManagersReleased, 1);
    EXPECT_TRUE(camera->IsRunning());

    ASSERT_TRUE(sink.WaitForCount(before + 2));
    EXPECT_TRUE(camera->IsRunning());
    camera->Stop();
    EXPECT_FALSE(camera->IsRunning());

    const std::vector<Event> events = sink.Events();
    for (size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].code, EVENT_FRAME);
        EXPECT_EQ(events[i].sender, camera.get());
        // Frames after the restart come from the second session only.
        if (i >= before) {
            EXPECT_EQ(events[i].counters.sessionsCreated, 2) << "event " << i;
        }
    }
    const VtuFaultCounters c = ReadFaultCounters();
    EXPECT_EQ(c.sessionsCreated, 2);
    ExpectAllReleased(c);
}

TEST_F(Lifecycle, StopEndsDeliveriesAndStartResumesThem) {
    RecordingSink sink;
    Camera camera = MakeCamera(&sink);
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->Start(), 1);
    EXPECT_TRUE(camera->IsRunning());
    ASSERT_TRUE(sink.WaitForCount(2));
    camera->Stop();
    EXPECT_FALSE(camera->IsRunning());
    // The session was taken down before Stop returned.
    ExpectAllReleased(ReadFaultCounters());

    const size_t stopped = sink.Count();
    Pause(std::chrono::milliseconds(350));
    EXPECT_EQ(sink.Count(), stopped);

    ASSERT_EQ(camera->Start(), 1);
    EXPECT_TRUE(camera->IsRunning());
    ASSERT_TRUE(sink.WaitForCount(stopped + 1));
    camera->Stop();
    const VtuFaultCounters c = ReadFaultCounters();
    EXPECT_EQ(c.sessionsCreated, 2);
    ExpectAllReleased(c);
}

TEST_F(Lifecycle, DestroyingARunningObjectStopsItFirst) {
    RecordingSink sink;
    IVantu* camera = Host().vantu.createInstance(&sink);
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(sink.WaitForCount(2));
    Host().vantu.destroyInstance(camera);

    ExpectAllReleased(ReadFaultCounters());
    const size_t destroyed = sink.Count();
    Pause(std::chrono::milliseconds(350));
    EXPECT_EQ(sink.Count(), destroyed);
    for (const Event& event : sink.Events()) EXPECT_EQ(event.sender, camera);

    Host().vantu.destroyInstance(nullptr);
}

// A sink that, in its first callback, tries everything on its own camera,
// from the camera's own worker: destruction and Start are refused, Stop asks
// the worker to end after this callback.
class SelfStoppingSink : public RecordingSink {
public:
    void OnEvent(IVantu* sender, int32_t code, int64_t param1, int64_t param2) override {
        RecordingSink::OnEvent(sender, code, param1, param2);
        if (tried.exchange(true)) return;
        Host().vantu.destroyInstance(sender);
        started = sender->Start();
        sender->Stop();
        returned = true;
    }
    std::atomic<bool> tried{false}, returned{false};
    std::atomic<int32_t> started{-1};
};

TEST_F(Lifecycle, ItsOwnWorkerCanStopTheObjectButNotStartOrDestroyIt) {
    SelfStoppingSink sink;
    Camera camera = MakeCamera(&sink);
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(sink.WaitForCount(1));
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (!sink.returned && std::chrono::steady_clock::now() < deadline) Pause(std::chrono::milliseconds(10));
    ASSERT_TRUE(sink.returned) << "a call from the worker waits for the worker";
    EXPECT_EQ(sink.started.load(), 0);
    // IsRunning is asked from the host's thread only: the worker's first
    // callback may come before Start has stored the thread's handle.
    Pause(std::chrono::milliseconds(350));
    EXPECT_EQ(sink.Count(), 1u) << "the worker went on after its own Stop";
    EXPECT_TRUE(camera->IsRunning());  // until a host thread joins it
    camera->Stop();
    EXPECT_FALSE(camera->IsRunning());
    ExpectAllReleased(ReadFaultCounters());
}

TEST_F(Lifecycle, NullSinkObjectRunsWithoutASession) {
    Camera camera = MakeCamera(nullptr);
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->Start(), 1);
    EXPECT_TRUE(camera->IsRunning());
    // Each step finds no sink and says so; setup is skipped without a word.
    ASSERT_TRUE(log_.WaitForCount(kNoSessionOrSink, 2));
    camera->Stop();
    EXPECT_FALSE(camera->IsRunning());

    EXPECT_EQ(ReadFaultCounters().sessionRequests, 0);
    const std::vector<LogLine> lines = log_.Lines();
    EXPECT_EQ(CountLines(lines, kNoSessionOrSink), lines.size());
}

}  // namespace
}  // namespace host
