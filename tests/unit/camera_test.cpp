// The camera object's life cycle with its worker thread, against the fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../../src/capture/camera.h"
#include "fake_sdk.h"

namespace {

using Journal = std::vector<std::string>;

// Waits (bounded, so that a fault cannot hang the test) until `done` holds.
bool WaitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

long CountOf(const Journal& journal, const std::string& entry) {
    return std::count(journal.begin(), journal.end(), entry);
}

void ExpectFixedAnswers(IVantu* camera) {
    EXPECT_EQ(camera->GetKind(), 8);
    EXPECT_EQ(camera->SetOption(7, -3), 0);
    int32_t value = 42;
    camera->GetValue(&value);
    EXPECT_EQ(value, 0);
    camera->GetValue(nullptr);
    int32_t info[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(camera->FillInfo(99, info), 1);
    const int32_t expected[6] = {1, 2, 3, 4, 101, 6};
    EXPECT_TRUE(std::equal(info, info + 6, expected));
}

class Worker : public ::testing::Test {
protected:
    void SetUp() override {
        fake::InstallJournalLogHook();
        sdk.Serve(fake::PatternImage(8, 4, 32, [](int x, int) { return uint8_t(x * 30); }));
        invalidHandleUses_ = vtu::platform::InvalidHandleUsesForTesting();
    }
    // No handle is used once closed (or before it was made): on Windows its
    // value may name another object by then, another camera's stop event.
    void TearDown() override {
        EXPECT_EQ(vtu::platform::InvalidHandleUsesForTesting(), invalidHandleUses_)
            << "a closed or never-made handle was used";
    }
    size_t FrameCount() { return sink.Frames().size(); }
    fake::Sdk sdk;
    fake::Sink sink;

private:
    size_t invalidHandleUses_ = 0;
};

TEST_F(Worker, RunsSetupFramesAndTeardownAndAnswersInEveryState) {
    IVantu* camera = VTU_CreateInstance(&sink);
    ASSERT_NE(camera, nullptr);
    ExpectFixedAnswers(camera);
    camera->Stop();  // never started: nothing happens
    EXPECT_FALSE(camera->IsRunning());

    ASSERT_EQ(camera->Start(), 1);
    EXPECT_TRUE(camera->IsRunning());
    ExpectFixedAnswers(camera);
    ASSERT_TRUE(WaitFor([&] { return FrameCount() >= 2; }));
    camera->Stop();
    EXPECT_FALSE(camera->IsRunning());
    ExpectFixedAnswers(camera);

    const size_t events = sink.Codes().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(sink.Codes().size(), events) << "an event arrived after Stop returned";
    EXPECT_EQ(sdk.Alive(), fake::Live{});
    const Journal journal = sdk.Journal();
    EXPECT_EQ(journal.front(), "CreateInstance");
    EXPECT_EQ(Journal(journal.end() - 3, journal.end()),
              (Journal{"SenseManager::Close", "SenseManager::Release", "Session::Release"}));
    for (const auto& frame : sink.Frames()) EXPECT_EQ(frame.sender, camera);
    VTU_DestroyInstance(camera);
}

TEST_F(Worker, StartingTwiceStopsTheFirstWorkerAndRunsASecond) {
    IVantu* camera = VTU_CreateInstance(&sink);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(WaitFor([&] { return FrameCount() >= 1; }));
    ASSERT_EQ(camera->Start(), 1);
    EXPECT_TRUE(camera->IsRunning());
    ASSERT_TRUE(WaitFor([&] { return CountOf(sdk.Journal(), "CreateInstance") == 2; }));
    // The first session was fully taken down before the second was made.
    const Journal journal = sdk.Journal();
    const auto second = std::find(journal.begin() + 1, journal.end(), "CreateInstance");
    EXPECT_EQ(CountOf(Journal(journal.begin(), second), "Session::Release"), 1);
    const size_t before = FrameCount();
    ASSERT_TRUE(WaitFor([&] { return FrameCount() > before; }));
    VTU_DestroyInstance(camera);  // running: stops the worker first
    const size_t events = sink.Codes().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(sink.Codes().size(), events) << "an event arrived after VTU_DestroyInstance returned";
    EXPECT_EQ(sdk.Alive(), fake::Live{});
}

TEST_F(Worker, NullSinkRunsWithoutASession) {
    IVantu* camera = VTU_CreateInstance(nullptr);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(WaitFor([&] { return CountOf(sdk.Journal(), "log !m_pPXCSenseManager || !m_pCallback") >= 2; }));
    camera->Stop();
    EXPECT_EQ(CountOf(sdk.Journal(), "CreateInstance"), 0);
    VTU_DestroyInstance(camera);
    VTU_DestroyInstance(nullptr);
}

TEST_F(Worker, AFailedSetupIsReportedOnceAndTheLoopGoesOn) {
    sdk.FailAt(fake::Fail::kInit);
    IVantu* camera = VTU_CreateInstance(&sink);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(WaitFor([&] { return CountOf(sdk.Journal(), "log !m_pPXCSenseManager || !m_pCallback") >= 3; }));
    EXPECT_TRUE(camera->IsRunning());
    VTU_DestroyInstance(camera);
    EXPECT_EQ(sink.Codes(), std::vector<int32_t>{EVENT_CAMERA_ERROR});
    EXPECT_EQ(CountOf(sdk.Journal(), "log PXCSession::Init failed"), 1);
    EXPECT_EQ(sdk.Alive(), fake::Live{});
}

// A sink that takes longer than the pacing: the worker waits for it, and
// Stop returns only after the step in progress has ended.
class SlowSink : public IEventCallback {
public:
    void OnEvent(IVantu*, int32_t, int64_t, int64_t) override {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        inside = false;
        ++calls;
    }
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
};

TEST_F(Worker, StopWaitsForASlowSink) {
    SlowSink slow;
    IVantu* camera = VTU_CreateInstance(&slow);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(WaitFor([&] { return slow.inside.load(); }));
    camera->Stop();
    EXPECT_FALSE(slow.inside.load());
    const int calls = slow.calls.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(slow.calls.load(), calls);
    VTU_DestroyInstance(camera);
    EXPECT_EQ(sdk.Alive(), fake::Live{});
}

// A sink that, on its first event, calls `act` on the object that sent it:
// from the object's own worker. The setup fails, so that the first event
// comes at once, while the host's Start may still be storing the worker.
struct OwnWorkerCall {
    const char* name;
    int32_t (*act)(IVantu* camera);
    int32_t result;     // what `act` returns
    bool workerGoesOn;  // whether the worker runs on after the callback
};

class CallingSink : public IEventCallback {
public:
    explicit CallingSink(int32_t (*act)(IVantu*)) : act_(act) {}
    void OnEvent(IVantu* sender, int32_t, int64_t, int64_t) override {
        if (calls_++ > 0) return;
        result = act_(sender);
        returned = true;
    }
    std::atomic<bool> returned{false};
    std::atomic<int32_t> result{-1};

private:
    int32_t (*const act_)(IVantu*);
    int calls_ = 0;  // on the worker only
};

class FromOwnWorker : public Worker, public ::testing::WithParamInterface<OwnWorkerCall> {};

TEST_P(FromOwnWorker, ACallDoesNotWaitForItselfAndTheHostJoinsLater) {
    sdk.FailAt(fake::Fail::kInit);
    const std::string idle = "log !m_pPXCSenseManager || !m_pCallback";
    CallingSink calling(GetParam().act);
    IVantu* camera = VTU_CreateInstance(&calling);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(WaitFor([&] { return calling.returned.load(); })) << "the call waits for itself";
    EXPECT_EQ(calling.result.load(), GetParam().result);
    if (GetParam().workerGoesOn) {
        EXPECT_TRUE(WaitFor([&] { return CountOf(sdk.Journal(), idle) >= 2; }));
    } else {
        // The setup's own teardown and line come first, then the loop ends
        // before its first step.
        EXPECT_TRUE(WaitFor([&] { return CountOf(sdk.Journal(), "log PXCSession::Init failed") == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(CountOf(sdk.Journal(), idle), 0) << "the worker went on after it was stopped";
    }
    // The object still counts as running until a host thread joins it.
    EXPECT_TRUE(camera->IsRunning());
    camera->Stop();
    EXPECT_FALSE(camera->IsRunning());
    VTU_DestroyInstance(camera);
    EXPECT_EQ(sdk.Alive(), fake::Live{});
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, FromOwnWorker,
    ::testing::Values(
        // Stop asks the worker to end after this callback and returns.
        OwnWorkerCall{"Stop", [](IVantu* c) { c->Stop(); return int32_t{1}; }, 1, false},
        // Start and destroy are refused: nothing changes.
        OwnWorkerCall{"Start", [](IVantu* c) { return c->Start(); }, 0, true},
        OwnWorkerCall{"Destroy", [](IVantu* c) { VTU_DestroyInstance(c); return int32_t{1}; }, 1, true}),
    [](const ::testing::TestParamInfo<OwnWorkerCall>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The stand-in refuses thread creation for as long as this lives.
struct NoThreads {
    NoThreads() { vtu::platform::RefuseThreadsForTesting(true); }
    ~NoThreads() { vtu::platform::RefuseThreadsForTesting(false); }
};

TEST_F(Worker, AThreadThatCannotBeCreatedLeavesAnIdleObjectThatStartsLater) {
    for (const bool runningBefore : {false, true}) {
        SCOPED_TRACE(runningBefore ? "restarting a running object" : "starting an idle object");
        Vantu camera(&sink);
        if (runningBefore) {
            ASSERT_EQ(camera.Start(), 1);
            ASSERT_NE(camera.ThreadIdForTesting(), 0u);
            ASSERT_TRUE(WaitFor([&] { return FrameCount() >= 1; }));
        }
        const std::vector<std::string> before = sdk.Journal();
        const size_t handles = vtu::platform::OpenHandlesForTesting();
        {
            NoThreads refused;
            EXPECT_EQ(camera.Start(), 0);
        }
        EXPECT_FALSE(camera.IsRunning());
        // The refused thread's handle is gone again; a restart also closed
        // the old worker's.
        EXPECT_EQ(vtu::platform::OpenHandlesForTesting(), handles - (runningBefore ? 1 : 0));
        // A restart stops the old worker before it tries the new one, which
        // clears the identifier; the failed start leaves it so.
        EXPECT_EQ(camera.ThreadIdForTesting(), 0u);
        const std::vector<std::string> after = sdk.Journal();
        if (runningBefore) {
            EXPECT_EQ(after.back(), "Session::Release") << "the old worker's session was not taken down";
        } else {
            EXPECT_EQ(after, before);
        }
        const size_t events = sink.Codes().size();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(sink.Codes().size(), events) << "a failed Start reported something";
        EXPECT_EQ(sdk.Journal(), after) << "a failed Start reached the SDK or the log";
        EXPECT_EQ(sdk.Alive(), fake::Live{});
        camera.Stop();  // nothing to stop

        ASSERT_EQ(camera.Start(), 1);
        EXPECT_TRUE(camera.IsRunning());
        EXPECT_NE(camera.ThreadIdForTesting(), 0u);
        ASSERT_TRUE(WaitFor([&] { return sink.Codes().size() > events; }));
        camera.Stop();
        EXPECT_EQ(sdk.Alive(), fake::Live{});
    }
}

TEST_F(Worker, ThreadProcWithoutAnObjectDoesNothing) {
    EXPECT_EQ(Vantu::ThreadProc(nullptr), 0u);
    EXPECT_TRUE(sdk.Journal().empty());
    EXPECT_TRUE(sink.Codes().empty());
}

// Other threads ask IsRunning while the controlling thread starts, restarts
// and stops: the answer is read under the lock that Start and Stop write it
// under (ThreadSanitizer checks that here).
TEST_F(Worker, IsRunningMayBeAskedFromOtherThreadsWhileTheObjectIsDriven) {
    IVantu* camera = VTU_CreateInstance(&sink);
    ASSERT_NE(camera, nullptr);
    std::atomic<bool> done{false};
    std::atomic<long> asked{0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 2; ++i) {
        askers.emplace_back([&] {
            while (!done.load()) {
                camera->IsRunning();
                ++asked;
            }
        });
    }
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(camera->Start(), 1);
        ASSERT_EQ(camera->Start(), 1);  // a restart
        EXPECT_TRUE(camera->IsRunning());
        camera->Stop();
        EXPECT_FALSE(camera->IsRunning());
    }
    done = true;
    for (auto& asker : askers) asker.join();
    EXPECT_GT(asked.load(), 0);
    VTU_DestroyInstance(camera);
    EXPECT_EQ(sdk.Alive(), fake::Live{});
}

}  // namespace
