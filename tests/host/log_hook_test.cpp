// The log hook's one life cycle in a process: no hook, a null install that
// changes nothing, the first real install, and later installs ignored.
// Runs in a process of its own, which installs no hook before this test.
#include "host_support.h"

namespace host {
namespace {

std::mutex g_hookMutex;
std::vector<Line> g_firstHookLines;   // guarded by g_hookMutex
std::vector<Line> g_secondHookLines;  // guarded by g_hookMutex

void FirstHook(const vtu_char16* line) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_firstHookLines.push_back(line);
}

void SecondHook(const vtu_char16* line) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_secondHookLines.push_back(line);
}

std::vector<Line> FirstHookLines() {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_firstHookLines;
}

std::vector<Line> SecondHookLines() {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    return g_secondHookLines;
}

// Waits until the first hook has `setupLines` setup lines and, after the
// last of them, at least two precondition lines.
bool WaitForFirstHook(size_t setupLines) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<Line> lines = FirstHookLines();
        size_t setups = 0, after = 0;
        for (const Line& line : lines) {
            if (line == kCreateInstanceFailed) {
                ++setups;
                after = 0;
            } else {
                ++after;
            }
        }
        if (setups >= setupLines && after >= 2) return true;
        Pause(std::chrono::milliseconds(10));
    }
    return false;
}

// Runs `camera` until its setup failure has been reported and a few steps
// have passed, then stops it.
void RunBriefly(IVantu* camera, RecordingSink& sink, size_t eventsBefore) {
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(sink.WaitForCount(eventsBefore + 1));
    Pause(std::chrono::milliseconds(250));
    camera->Stop();
}

using LogHookInstall = HostTest;

TEST_F(LogHookInstall, NullChangesNothingAndTheFirstHookStaysForGood) {
    const VantuApi& v = Host().vantu;
    RecordingSink sink;
    Camera camera = MakeCamera(&sink);
    ASSERT_TRUE(camera);

    // No hook: the failed setup still reaches the sink, once.
    RunBriefly(camera.get(), sink, 0);
    ASSERT_EQ(sink.Count(), 1u);
    EXPECT_EQ(sink.Events()[0].code, EVENT_CAMERA_ERROR);

    // A null install leaves the slot free for the first real one.
    v.setLogHook(nullptr);
    v.setLogHook(&FirstHook);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(WaitForFirstHook(1));
    camera->Stop();

    // Neither another hook nor null replaces it.
    v.setLogHook(&SecondHook);
    v.setLogHook(nullptr);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(WaitForFirstHook(2));
    camera->Stop();

    const std::vector<Line> lines = FirstHookLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(Narrow(lines[0]), Narrow(kCreateInstanceFailed));
    size_t setups = 0;
    for (const Line& line : lines) {
        if (line == kCreateInstanceFailed) {
            ++setups;
        } else {
            EXPECT_EQ(Narrow(line), Narrow(kNoSessionOrSink));
        }
    }
    EXPECT_EQ(setups, 2u);
    EXPECT_TRUE(SecondHookLines().empty());
    EXPECT_EQ(sink.Count(), 3u);
}

}  // namespace
}  // namespace host
