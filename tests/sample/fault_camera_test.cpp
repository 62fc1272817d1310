// The fault camera, seen through the library as a host sees it: each scripted
// failure gives the events and log lines a host must handle, in order.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "sample_support.h"

namespace sample {
namespace {

using FaultCamera = SampleTest;

const char kPrecondition[] = "!m_pPXCSenseManager || !m_pCallback";

// An event as a letter: F frame, N no image, E camera error.
char Letter(int32_t code) {
    switch (code) {
        case EVENT_FRAME: return 'F';
        case EVENT_NO_IMAGE: return 'N';
        case EVENT_CAMERA_ERROR: return 'E';
        default: return '?';
    }
}

std::string Letters(const std::vector<Event>& events, size_t count) {
    std::string letters;
    for (size_t i = 0; i < events.size() && i < count; ++i) letters += Letter(events[i].code);
    return letters;
}

// A small scene, so that each step is quick.
class SmallScene {
public:
    SmallScene() : width_("VANTU_SIM_WIDTH", "32"), height_("VANTU_SIM_HEIGHT", "24") {}

private:
    ScopedEnv width_, height_;
};

// Waits until at least `count` lines were logged; false after kWaitLimit.
bool WaitForLogLines(size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    while (LogLines().size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct SetupCase {
    const char* script;
    const char* line;
};

TEST_F(FaultCamera, EachSetupStageFailsWithItsEventAndThenItsLine) {
    SmallScene scene;
    const SetupCase cases[] = {
        {"fail session", "PXCSession::CreateInstance failed"},
        {"fail sense_manager", "PXCSession::CreateSenseManager failed"},
        {"fail enable", "PXCSession::Enable3DSeg failed"},
        {"fail init", "PXCSession::Init failed"},
    };
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(c.script);
        ScopedEnv script("VANTU_FAULT_SCRIPT", c.script);
        ClearLogLines();
        RunningCamera camera;
        ASSERT_TRUE(camera.sink().WaitFor(1));
        // The setup line, then the frame step's precondition line at every step.
        ASSERT_TRUE(WaitForLogLines(3));
        camera.Stop();
        const std::vector<Event> events = camera.sink().Events();
        ASSERT_EQ(events.size(), 1u) << Letters(events, 99);
        EXPECT_EQ(events[0].code, EVENT_CAMERA_ERROR);
        const std::vector<std::string> lines = LogLines();
        EXPECT_EQ(lines[0], c.line);
        for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i], kPrecondition) << i;
    }
}

struct FrameCase {
    const char* script;
    const char* events;  // the first events, as letters
};

TEST_F(FaultCamera, FrameFaultsComeAtTheStepsTheScriptNames) {
    SmallScene scene;
    const FrameCase cases[] = {
        {"", "FFF"},
        {"fail wait at 3", "FFEFF"},
        {"fail wait every 2", "FEFEFE"},
        {"fail wait from 3", "FFEEEE"},
        {"no module at 1", "NFF"},
        {"no image every 2", "FNFNF"},
        {"refuse access every 3", "FFNFFN"},
        {"delay 150ms every 2", "FFFF"},
        {"fail wait every 3; refuse access every 2", "FNENFE"},
        {"fail wait every x", "FFF"},  // a mistake: no faults at all
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.script);
        ScopedEnv script("VANTU_FAULT_SCRIPT", c.script);
        ClearLogLines();
        const size_t count = std::char_traits<char>::length(c.events);
        RunningCamera camera;
        ASSERT_TRUE(camera.sink().WaitFor(count));
        camera.Stop();
        const std::vector<Event> events = camera.sink().Events();
        EXPECT_EQ(Letters(events, count), c.events);
        // The frames that come are whole frames of the scene.
        for (const Event& e : events) {
            if (e.code != EVENT_FRAME) continue;
            EXPECT_EQ(e.info.width, 32);
            EXPECT_EQ(e.info.height, 24);
            EXPECT_EQ(e.mask.size(), 32u * 24u);
        }
        // Frame faults are events only: nothing is logged for them.
        EXPECT_TRUE(LogLines().empty()) << LogLines()[0];
    }
}

TEST_F(FaultCamera, TheSameScriptGivesTheSameEventsAndFrames) {
    SmallScene scene;
    ScopedEnv script("VANTU_FAULT_SCRIPT", "no image every 2; fail wait at 3; delay 20ms from 4");
    std::vector<std::vector<Event>> runs;
    for (int run = 0; run < 2; ++run) {
        RunningCamera camera;
        ASSERT_TRUE(camera.sink().WaitFor(7));
        camera.Stop();
        std::vector<Event> events = camera.sink().Events();
        events.resize(7);
        runs.push_back(std::move(events));
    }
    EXPECT_EQ(Letters(runs[0], 7), "FNENFNF");
    EXPECT_EQ(Letters(runs[0], 7), Letters(runs[1], 7));
    for (size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(FirstDifference(runs[0][i].pixels, runs[1][i].pixels), -1) << i;
        EXPECT_EQ(FirstDifference(runs[0][i].mask, runs[1][i].mask), -1) << i;
    }
}

}  // namespace
}  // namespace sample
