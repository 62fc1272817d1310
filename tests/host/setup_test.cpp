// Session setup failures as a host sees them: one EVENT_CAMERA_ERROR, then
// the stage's log line, then a line from every frame step that finds no
// session.
#include "host_support.h"

namespace host {
namespace {

// The first line is `setupLine`, logged after `error`; every later line is
// the frame step's precondition line, at least three of them.
void ExpectSetupFailureLines(const std::vector<LogLine>& lines, const Line& setupLine,
                             const Event& error) {
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(Narrow(lines[0].text), Narrow(setupLine));
    EXPECT_GT(lines[0].sequence, error.sequence) << "the sink hears first";
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(Narrow(lines[i].text), Narrow(kNoSessionOrSink)) << "line " << i;
    }
    for (const LogLine& line : lines) EXPECT_NE(line.thread, std::this_thread::get_id());
}

void ExpectOneCameraError(const std::vector<Event>& events, IVantu* camera) {
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, EVENT_CAMERA_ERROR);
    EXPECT_EQ(events[0].param1, 0);
    EXPECT_EQ(events[0].param2, 0);
    EXPECT_EQ(events[0].sender, camera);
    EXPECT_NE(events[0].thread, std::this_thread::get_id());
}

using NoRuntime = HostTest;

TEST_F(NoRuntime, SetupFailureIsReportedOnceThenEveryStepLogs) {
    RecordingSink sink;
    Camera camera = MakeCamera(&sink);
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(log_.WaitForCount(kNoSessionOrSink, 3));
    EXPECT_TRUE(camera->IsRunning());
    camera->Stop();

    const std::vector<Event> events = sink.Events();
    ExpectOneCameraError(events, camera.get());
    if (!events.empty()) ExpectSetupFailureLines(log_.Lines(), kCreateInstanceFailed, events[0]);
}

TEST_F(NoRuntime, ProbesAnswerFalse) {
    EXPECT_FALSE(Host().vantu.hasRSSDK());
    EXPECT_FALSE(Host().vantu.checkEnv());
    EXPECT_TRUE(Host().vantu.resetCheckState());
    EXPECT_FALSE(Host().vantu.hasRSSDK());
    EXPECT_FALSE(Host().vantu.checkEnv());
    EXPECT_TRUE(log_.Lines().empty());
}

struct SetupCase {
    const char* name;
    const char* script;
    const Line* line;
    // What the runtime should have been asked for before the failure.
    int32_t sessions;
    int32_t senseManagers;
    int32_t enableCalls;
    int32_t initCalls;
};

const SetupCase kSetupCases[] = {
    {"NoSession", "session=none", &kCreateInstanceFailed, 0, 0, 0, 0},
    {"NoSenseManager", "sense_manager=none", &kCreateSenseManagerFailed, 1, 0, 0, 0},
    {"EnableModuleFails", "enable=fail", &kEnable3DSegFailed, 1, 1, 1, 0},
    {"InitFails", "init=fail", &kInitFailed, 1, 1, 1, 1},
};

class SessionSetup : public FaultTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(SessionSetup, FailingStageIsReportedOnceAndUnwound) {
    const SetupCase& p = GetParam();
    Configure(p.script);
    RecordingSink sink;
    Camera camera = MakeCamera(&sink);
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->Start(), 1);
    ASSERT_TRUE(log_.WaitForCount(kNoSessionOrSink, 3));
    camera->Stop();

    const VtuFaultCounters c = ReadFaultCounters();
    EXPECT_EQ(c.sessionRequests, 1);
    EXPECT_EQ(c.sessionsCreated, p.sessions);
    EXPECT_EQ(c.senseManagersCreated, p.senseManagers);
    EXPECT_EQ(c.enableModuleCalls, p.enableCalls);
    EXPECT_EQ(c.initCalls, p.initCalls);
    EXPECT_EQ(c.acquireFrameCalls, 0);
    ExpectAllReleased(c);

    const std::vector<Event> events = sink.Events();
    ExpectOneCameraError(events, camera.get());
    if (events.empty()) return;
    // The sink hears while everything is still held ...
    EXPECT_EQ(events[0].counters.sessionsCreated, p.sessions);
    EXPECT_EQ(events[0].counters.sessionsReleased, 0);
    EXPECT_EQ(events[0].counters.senseManagersReleased, 0);
    // ... and the line comes when all has been given back.
    const std::vector<LogLine> lines = log_.Lines();
    ExpectSetupFailureLines(lines, *p.line, events[0]);
    if (lines.empty()) return;
    EXPECT_EQ(lines[0].counters.sessionsReleased, p.sessions);
    EXPECT_EQ(lines[0].counters.senseManagersClosed, p.senseManagers);
    EXPECT_EQ(lines[0].counters.senseManagersReleased, p.senseManagers);
}

INSTANTIATE_TEST_SUITE_P(Stages, SessionSetup, ::testing::ValuesIn(kSetupCases),
                         [](const ::testing::TestParamInfo<SetupCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace host
