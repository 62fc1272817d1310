// The fault camera, seen through the library as a host sees it: each scripted
// failure gives the events and log lines a host must handle, in order.
#include <algorithm>
#include <csignal>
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

TEST_F(FaultCamera, ADelayedStepComesLate) {
    SmallScene scene;
    ScopedEnv script("VANTU_FAULT_SCRIPT", "delay 150ms every 2");
    RunningCamera camera;
    ASSERT_TRUE(camera.sink().WaitFor(5));
    camera.Stop();
    const std::vector<Event> events = camera.sink().Events();
    EXPECT_EQ(Letters(events, 5), "FFFFF");
    // Steps 2 and 4 follow the step before them by the library's 100 ms pause
    // plus the 150 ms delay; a step without a delay follows by the pause alone.
    for (size_t step : {2u, 4u}) {
        const auto gap = events[step - 1].at - events[step - 2].at;
        EXPECT_GE(gap, std::chrono::milliseconds(200)) << "step " << step;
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

// Where each of `parts` is found in `text`, in order; fails the test at the
// first that is missing or out of order.
void ExpectInOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t from = 0;
    for (const std::string& part : parts) {
        const size_t at = text.find(part, from);
        ASSERT_NE(at, std::string::npos) << "\"" << part << "\" missing after byte " << from << " of:\n" << text;
        from = at + part.size();
    }
}

struct HostCase {
    const char* script;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> out;  // in this order on standard output
    std::vector<std::string> err;  // on standard error
};

TEST_F(FaultCamera, TheSampleHostShowsEachFailureAsItComes) {
    SmallScene scene;
    const HostCase cases[] = {
        {"no image every 2", {"--frames", "3", "--events"}, 0,
         {"EVENT_FRAME (0x1001) frame 1", "EVENT_NO_IMAGE (0x1002)", "EVENT_FRAME (0x1001) frame 2",
          "EVENT_NO_IMAGE (0x1002)", "EVENT_FRAME (0x1001) frame 3", "frames received: 3 (32x24)",
          "events: EVENT_FRAME 3, EVENT_NO_IMAGE 2, EVENT_CAMERA_ERROR 0"},
         {}},
        {"fail wait at 2; refuse access at 3", {"--frames", "2"}, 0,
         {"EVENT_CAMERA_ERROR (0x1003)", "EVENT_NO_IMAGE (0x1002)",
          "events: EVENT_FRAME 2, EVENT_NO_IMAGE 1, EVENT_CAMERA_ERROR 1", "log lines: 0"},
         {"vantu fault camera: following VANTU_FAULT_SCRIPT=\"fail wait at 2; refuse access at 3\""}},
        {"fail sense_manager", {"--frames", "2"}, 1,
         {"VTU_HasRSSDK: no", "EVENT_CAMERA_ERROR (0x1003)", "log \"PXCSession::CreateSenseManager failed\"",
          "frames received: 0"},
         {"vantu: PXCSession::CreateSenseManager failed", "the SDK runtime gave no sense manager"}},
        {"fail session", {"--frames", "2"}, 1,
         {"VTU_HasRSSDK: no", "EVENT_CAMERA_ERROR (0x1003)", "log \"PXCSession::CreateInstance failed\"",
          "frames received: 0"},
         {"had no camera to offer (VANTU_FAULT_SCRIPT is set: the fault camera offers none when its script says "
          "\"fail session\")"}},
        {"fail init", {"--frames", "2"}, 1,
         {"VTU_HasRSSDK: yes", "EVENT_CAMERA_ERROR (0x1003)", "log \"PXCSession::Init failed\""},
         {"the camera pipeline could not be started"}},
        {"fail wait every x", {"--frames", "2"}, 0,
         {"frames received: 2"},
         {"vantu fault camera: VANTU_FAULT_SCRIPT, line 1, column 17: \"every\" wants a frame step",
          "vantu fault camera:   fail wait every x",
          "vantu fault camera: the script is ignored: the camera works without faults"}},
    };
    for (const HostCase& c : cases) {
        SCOPED_TRACE(c.script);
        ScopedEnv script("VANTU_FAULT_SCRIPT", c.script);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", WorkFolder() + "out"});
        const Outcome run = RunProgram(Demo(), args, WorkFolder());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        ExpectInOrder(run.out, c.out);
        for (const std::string& part : c.err) {
            EXPECT_NE(run.err.find(part), std::string::npos) << part << " missing from:\n" << run.err;
        }
    }
}

TEST_F(FaultCamera, TheSampleHostRecoversFromAnUnpluggedCamera) {
    SmallScene scene;
    // Three frames in every session, then the camera is gone: eight frames
    // take exactly two restarts.
    ScopedEnv script("VANTU_FAULT_SCRIPT", "fail wait from 4");
    const Outcome run =
        RunProgram(Demo(), {"--frames", "8", "--recover", "--out", WorkFolder() + "out"}, WorkFolder());
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    ExpectInOrder(run.out, {"EVENT_CAMERA_ERROR (0x1003)", "recover: stopping and starting the camera (restart 1)",
                            "recover: frames are back after restart 1 (frame 4)",
                            "recover: stopping and starting the camera (restart 2)",
                            "recover: frames are back after restart 2 (frame 7)", "frames received: 8 (32x24)",
                            "restarts: 2"});

    // Without a frame to come back, it gives up.
    ScopedEnv gone("VANTU_FAULT_SCRIPT", "fail wait");
    const Outcome lost =
        RunProgram(Demo(), {"--frames", "2", "--recover", "--out", WorkFolder() + "out"}, WorkFolder());
    EXPECT_EQ(lost.exitCode, 1) << lost.out << lost.err;
    ExpectInOrder(lost.out, {"restart 3)", "frames received: 0", "restarts: 3"});
    EXPECT_NE(lost.err.find("3 restarts in a row after EVENT_CAMERA_ERROR brought no frame back"), std::string::npos)
        << lost.err;
}

// A setup stage that always fails: each session reports one EVENT_CAMERA_ERROR
// and its line; the old session's line, coming after its restart, ends
// nothing. Three restarts, four events, every one printed and counted.
TEST_F(FaultCamera, TheSampleHostTriesThreeTimesWhenSetupAlwaysFails) {
    SmallScene scene;
    for (const char* script : {"fail init", "fail session"}) {
        SCOPED_TRACE(script);
        ScopedEnv fault("VANTU_FAULT_SCRIPT", script);
        const Outcome run =
            RunProgram(Demo(), {"--frames", "2", "--recover", "--out", WorkFolder() + "out"}, WorkFolder());
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        ExpectInOrder(run.out, {"EVENT_CAMERA_ERROR (0x1003)", "(restart 1)", "EVENT_CAMERA_ERROR (0x1003)",
                                "(restart 2)", "EVENT_CAMERA_ERROR (0x1003)", "(restart 3)",
                                "EVENT_CAMERA_ERROR (0x1003)", "frames received: 0",
                                "events: EVENT_FRAME 0, EVENT_NO_IMAGE 0, EVENT_CAMERA_ERROR 4", "restarts: 3"});
        size_t errors = 0;
        for (size_t at = 0; (at = run.out.find("EVENT_CAMERA_ERROR (0x1003)", at)) != std::string::npos; ++at) {
            ++errors;
        }
        EXPECT_EQ(errors, 4u) << run.out;
        EXPECT_NE(run.err.find("3 restarts in a row after EVENT_CAMERA_ERROR brought no frame back; "),
                  std::string::npos)
            << run.err;
    }
}

// Stopped while the camera stalls in a frame step, the sample host says at
// once that it is stopping and waiting for the camera: long before the step
// ends (a minute).
TEST_F(FaultCamera, TheSampleHostSaysAtOnceThatItWaitsForAStalledCamera) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX signals";
#else
    SmallScene scene;
    ScopedEnv script("VANTU_FAULT_SCRIPT", "delay 60000ms from 3");
    for (const auto& [number, name] : {std::pair<int, const char*>{SIGINT, "Ctrl-C"}, {SIGTERM, "SIGTERM"}}) {
        SCOPED_TRACE(name);
        Child demo(Demo(), {"--frames", "100", "--events", "--out", WorkFolder() + "out"}, WorkFolder());
        ASSERT_TRUE(demo.Started());
        ASSERT_TRUE(demo.WaitForOut("EVENT_FRAME (0x1001) frame 2,")) << demo.Out() << demo.Err();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the long step
        demo.Signal(number);
        const std::string said = std::string("vantu_demo: ") + name + ": stopping, waiting for the camera";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (demo.Err().find(said) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_NE(demo.Err().find(said), std::string::npos) << demo.Err();
        EXPECT_TRUE(demo.Running()) << "the step should still be in progress";
    }
#endif
}

}  // namespace
}  // namespace sample
